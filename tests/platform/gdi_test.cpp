// Bitmaps, memory contexts and presentation through the headless display.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/display.h"
#include "platform/win_api.h"
#include "test_window.h"

namespace vrel::test {
namespace {

namespace headless = platform::headless;

// Checks bitmap creation, selection into memory contexts and copies to a window, on the headless
// display so that the result can be read back as pixels. The tests describe their bitmaps with
// topDown and follow liveBitmaps to see what creation and deletion leave behind. The Presenting
// tests fill a bitmap with a numbered pattern, copy parts of it with blit and read the outcome
// through shown and lastPresentation. Order matters throughout: a bitmap must be selected into a
// memory context before it can be copied from, and the stock bitmap must be selected back before
// it can be deleted.
BITMAPINFO topDown(LONG width, LONG height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height means that the first row in memory is the top one. A negative argument
    // therefore gives the opposite layout: topDown(4, -4) stores +4, which is the bottom-up case
    // below.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

using Bitmaps = HeadlessTest;

TEST_F(Bitmaps, OnlyNonEmptyTopDown32BitBitmapsAreMade) {
    struct Case {
        const char* what;
        BITMAPINFO info;
    };
    std::vector<Case> cases = {
        {"zero width", topDown(0, 4)},
        {"zero height", topDown(4, 0)},
        {"bottom-up", topDown(4, -4)},
        {"more than 1 GiB", topDown(65535, 65535)},
    };
    // The remaining cases start from an acceptable 4 x 4 header and spoil one field each, so a
    // refusal can only come from that field.
    cases.push_back({"24 bits", topDown(4, 4)});
    cases.back().info.bmiHeader.biBitCount = 24;
    cases.push_back({"compressed", topDown(4, 4)});
    cases.back().info.bmiHeader.biCompression = 3;
    cases.push_back({"short header", topDown(4, 4)});
    cases.back().info.bmiHeader.biSize = 12;

    for (const Case& c : cases) {
        // Starts as a non-null value so that the null found afterwards proves the refused call
        // cleared it.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, &c.info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
            << c.what;
        EXPECT_EQ(bits, nullptr) << c.what;
    }
    EXPECT_EQ(platform::liveBitmaps(), 0);
}

TEST_F(Bitmaps, ABitmapIsWritableRowByRow) {
    const BITMAPINFO info = topDown(5, 3);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    // 32-bit rows need no padding, so 5 x 3 pixels are exactly 15 consecutive elements.
    for (int i = 0; i < 15; ++i) pixels[i] = 0x00FFFFFFu;  // all ours (the sanitizer checks)
    EXPECT_EQ(platform::liveBitmaps(), 1);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(platform::liveBitmaps(), 0);
}

TEST_F(Bitmaps, AnInjectedFailureRefusesOnlyTheNextBitmap) {
    const BITMAPINFO info = topDown(2, 2);
    void* bits = nullptr;
    // The armed failure is used up by the first creation, so the same arguments succeed on the
    // second.
    platform::failNext(platform::FailingCall::CreateDIBSection);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bitmap, nullptr);
    DeleteObject(bitmap);
}

TEST_F(Bitmaps, ASelectedBitmapIsNotDeletedUntilTheStockOneIsSelectedBack) {
    const BITMAPINFO info = topDown(2, 2);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    ASSERT_NE(first, nullptr);

    // SelectObject hands back the object it replaces. It has to be kept, because selecting it
    // again is how the bitmap is freed from the context.
    HGDIOBJ stock = SelectObject(first, bitmap);
    ASSERT_NE(stock, nullptr) << "a new memory context holds a stock bitmap";
    EXPECT_EQ(SelectObject(second, bitmap), nullptr) << "one context at a time";
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(platform::liveBitmaps(), 1);

    EXPECT_EQ(SelectObject(first, stock), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(first));
    EXPECT_TRUE(DeleteDC(second));
    EXPECT_EQ(platform::liveBitmaps(), 0);
}

// A window whose 224 x 161 client area is blitted from a bitmap of a known pattern.
class Presenting : public HeadlessTest {
protected:
    // Pixel (x, y) of the bitmap holds y * 300 + x + 1, so each value names its own position and
    // none is zero. The base SetUp comes first because it installs the fresh display on which the
    // window is made.
    void SetUp() override {
        HeadlessTest::SetUp();
        window = open();
        const BITMAPINFO info = topDown(kWidth, kHeight);
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<std::uint32_t*>(bits);
        for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = static_cast<std::uint32_t>(i + 1);
        memoryDC = CreateCompatibleDC(nullptr);
        stock = SelectObject(memoryDC, bitmap);
    }
    // The stock bitmap goes back first, since a selected bitmap refuses deletion. The memory
    // context must be gone before the base TearDown, which expects no live device contexts.
    void TearDown() override {
        SelectObject(memoryDC, stock);
        DeleteObject(bitmap);
        DeleteDC(memoryDC);
        HeadlessTest::TearDown();
    }
    // Takes and releases the window's context on each call, so a test can blit repeatedly without
    // leaving one for TearDown to find.
    BOOL blit(int x, int y, int width, int height, int sourceX, int sourceY) {
        HDC dc = GetDC(window);
        BOOL result = BitBlt(dc, x, y, width, height, memoryDC, sourceX, sourceY, SRCCOPY);
        ReleaseDC(window, dc);
        return result;
    }
    // Rows are indexed by the presented width, not by kWidth. There is no range check, so x and y
    // must lie inside the last presentation.
    std::uint32_t shown(int x, int y) const {
        const auto& last = headless::lastPresentation();
        return last.pixels[static_cast<std::size_t>(y) * last.width + x];
    }

    static constexpr int kWidth = 300;  // wider and taller than the client area
    static constexpr int kHeight = 200;
    HWND window = nullptr;
    HBITMAP bitmap = nullptr;
    std::uint32_t* pixels = nullptr;
    HDC memoryDC = nullptr;
    HGDIOBJ stock = nullptr;
};

TEST_F(Presenting, CopiesTheRectangleClippedToTheClientArea) {
    ASSERT_TRUE(blit(0, 0, kWidth, kHeight, 0, 0));
    const auto& last = headless::lastPresentation();
    EXPECT_EQ(last.window, window);
    EXPECT_EQ(last.count, 1);
    ASSERT_EQ(last.width, 224);
    ASSERT_EQ(last.height, 161);
    EXPECT_EQ(shown(0, 0), 1u);
    // The last client pixel holds 160 * 300 + 223 + 1 = 48224.
    EXPECT_EQ(shown(223, 160), static_cast<std::uint32_t>(160 * kWidth + 223 + 1));
}

TEST_F(Presenting, OffsetsAndNegativeCornersAreClippedOnBothSides) {
    struct Case {
        int x, y, width, height, sourceX, sourceY;
        int probeX, probeY;        // a client pixel that must have been written
        int expectX, expectY;      // the bitmap pixel it must show
    };
    // Clipping one side must move the other by the same amount. With the destination at (-3, -2),
    // client pixel (0, 0) shows bitmap pixel (3, 2), which holds 2 * 300 + 3 + 1 = 604. With the
    // source at (-4, -1), bitmap pixel (0, 0) lands on client pixel (4, 1).
    const Case cases[] = {
        {10, 20, 5, 5, 0, 0, 10, 20, 0, 0},
        {0, 0, 5, 5, 7, 9, 4, 4, 11, 13},
        {-3, -2, 10, 10, 0, 0, 0, 0, 3, 2},      // destination corner off the window
        {0, 0, 10, 10, -4, -1, 4, 1, 0, 0},      // source corner off the bitmap
        {220, 158, 50, 50, 0, 0, 223, 160, 3, 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(blit(c.x, c.y, c.width, c.height, c.sourceX, c.sourceY));
        EXPECT_EQ(shown(c.probeX, c.probeY),
                  static_cast<std::uint32_t>(c.expectY * kWidth + c.expectX + 1))
            << "blit at " << c.x << "," << c.y << " from " << c.sourceX << "," << c.sourceY;
    }
}

// The hook sees the clipped rectangle exactly as it was copied, row by row from the bitmap.
TEST_F(Presenting, TheShownHookSeesEachCopyAsClippedUntilRemoved) {
    std::vector<platform::ShownPixels> seen;
    platform::onPixelsShown([&seen](const platform::ShownPixels& shown) { seen.push_back(shown); });
    // From (220, 158) only 224 - 220 = 4 columns and 161 - 158 = 3 rows fit in the client area.
    ASSERT_TRUE(blit(220, 158, 50, 50, 3, 2));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].window, window);
    EXPECT_EQ(seen[0].width, 4);
    EXPECT_EQ(seen[0].height, 3);
    EXPECT_EQ(seen[0].stride, kWidth);
    // The hook gets a pointer into the bitmap itself, at source pixel (3, 2), which is why the
    // stride is the full bitmap width in pixels.
    EXPECT_EQ(seen[0].pixels, pixels + 2 * kWidth + 3);

    EXPECT_FALSE(BitBlt(memoryDC, 0, 0, 4, 4, memoryDC, 0, 0, SRCCOPY));
    EXPECT_EQ(seen.size(), 1u) << "a refused copy shows nothing";
    // Removes the hook, which holds a reference to the local vector and must not outlive this
    // test.
    platform::onPixelsShown(nullptr);
    ASSERT_TRUE(blit(0, 0, 10, 10, 0, 0));
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Presenting, NothingIsWrittenOutsideAScreenThatShrankBeforeItsMessage) {
    headless::resize(window, 40, 30);  // the window system has not seen the WM_SIZE yet
    ASSERT_TRUE(blit(0, 0, kWidth, kHeight, 0, 0));
    const auto& last = headless::lastPresentation();
    EXPECT_EQ(last.width, 40);
    EXPECT_EQ(last.pixels.size(), 40u * 30u);
    pump();
}

TEST_F(Presenting, OnlyMemoryToWindowCopiesAreMade) {
    HDC windowDC = GetDC(window);
    EXPECT_FALSE(BitBlt(memoryDC, 0, 0, 4, 4, windowDC, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(windowDC, 0, 0, 4, 4, memoryDC, 0, 0, 0));
    DestroyWindow(window);
    // The window is already destroyed, so TearDown must not try it again.
    opened.clear();
    EXPECT_FALSE(BitBlt(windowDC, 0, 0, 4, 4, memoryDC, 0, 0, SRCCOPY)) << "window is gone";
    // The context outlives its window and still has to be released, here without a window handle.
    ReleaseDC(nullptr, windowDC);
    EXPECT_EQ(headless::lastPresentation().count, 0);
}

}  // namespace
}  // namespace vrel::test
