// DrawTextA into the bitmap of a memory context.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/display.h"
#include "platform/win_api.h"

namespace vrel::test {
namespace {

// The tests draw text into a 32-bit bitmap and read its pixels back directly from memory. The
// fixture builds a new bitmap and memory context for each of its tests and fills the pixels with a
// marker colour, so after a DrawTextA call a pixel still holding the marker was not painted, white
// is text background and dark grey is ink. The last test works without the fixture and checks only
// that unusable arguments make the call return 0.
constexpr std::uint32_t kUntouched = 0x00123456u;  // neither black, white nor grey

// A memory context holding a bitmap filled with kUntouched.
class TextTarget : public ::testing::Test {
protected:
    static constexpr int kWidth = 120;
    static constexpr int kHeight = 60;

    void SetUp() override {
        ASSERT_GT(platform::textLineHeight(), 0) << "the monospaced font is missing";
        BITMAPINFO info{};
        // The negative height makes the bitmap top-down, so row 0 is the top row, as at() assumes.
        // At 32 bits per pixel the rows have no padding, so y * kWidth + x is the exact index.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        pixels = static_cast<std::uint32_t*>(bits);
        std::fill(pixels, pixels + kWidth * kHeight, kUntouched);
        dc = CreateCompatibleDC(nullptr);
        stock = SelectObject(dc, bitmap);
    }
    void TearDown() override {
        // The bitmap must be selected out of the context before DeleteObject, because GDI does not
        // delete a bitmap that is still selected.
        SelectObject(dc, stock);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    std::uint32_t at(int x, int y) const { return pixels[y * kWidth + x]; }
    // Requires a zero top byte and three equal channels. The marker's channels 0x12, 0x34 and 0x56
    // differ, so an unpainted pixel is never grey.
    static bool grey(std::uint32_t p) {
        return (p >> 24) == 0 && ((p >> 16) & 0xFF) == ((p >> 8) & 0xFF) &&
               ((p >> 8) & 0xFF) == (p & 0xFF);
    }
    // The threshold leaves out lighter greys, such as smoothed glyph edges: 0x00303030 counts as
    // ink, 0x00404040 does not.
    static bool dark(std::uint32_t p) { return grey(p) && (p & 0xFF) < 0x40; }
    // Dark pixels in the rows [top, bottom).
    int inkInRows(int top, int bottom) const {
        int count = 0;
        for (int y = top; y < bottom && y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) count += dark(at(x, y)) ? 1 : 0;
        }
        return count;
    }

    HBITMAP bitmap = nullptr;
    std::uint32_t* pixels = nullptr;
    HDC dc = nullptr;
    HGDIOBJ stock = nullptr;
};

TEST_F(TextTarget, DrawsBlackOnOpaqueWhiteFromTheTopLeftCorner) {
    RECT rect{0, 0, kWidth, kHeight};
    EXPECT_GT(DrawTextA(dc, "Hello", -1, &rect, 0), 0);
    EXPECT_EQ(at(0, 0), 0x00FFFFFFu) << "the background of the text is white";
    int ink = 0, white = 0;
    for (int y = 0; y < platform::textLineHeight() - 2; ++y) {
        for (int x = 0; x < 20; ++x) {
            // This also proves the block is painted without gaps, since a leftover marker pixel is
            // not grey.
            ASSERT_TRUE(grey(at(x, y))) << x << "," << y;
            ink += dark(at(x, y)) ? 1 : 0;
            white += at(x, y) == 0x00FFFFFFu ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 5);
    EXPECT_GT(white, ink);
    EXPECT_EQ(at(kWidth - 1, 0), kUntouched) << "only the text's own cells are painted";
    EXPECT_EQ(at(0, kHeight - 1), kUntouched);
}

TEST_F(TextTarget, ANewlineStartsTheNextLineOneLineHeightDown) {
    const int line = platform::textLineHeight();
    RECT rect{0, 0, kWidth, kHeight};
    // The return value is the height of both lines together, for example 32 for a line height of
    // 16.
    EXPECT_EQ(DrawTextA(dc, "W\nW", -1, &rect, 0), 2 * line);
    EXPECT_GT(inkInRows(0, line), 0);
    EXPECT_GT(inkInRows(line, 2 * line), 0);
    EXPECT_EQ(inkInRows(line, 2 * line), inkInRows(0, line)) << "the same glyph twice";
}

TEST_F(TextTarget, OutputStaysInsideTheRectangle) {
    RECT rect{10, 5, 40, 12};
    DrawTextA(dc, "A text far too long for its rectangle\nand a second line", -1, &rect, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Right and bottom are exclusive: columns 10 to 39 and rows 5 to 11 may change.
            bool inside = x >= 10 && x < 40 && y >= 5 && y < 12;
            if (!inside) {
                ASSERT_EQ(at(x, y), kUntouched) << x << "," << y;
            }
        }
    }
    // Without this check the test would also pass if nothing were drawn.
    EXPECT_EQ(at(10, 5), 0x00FFFFFFu);
}

TEST_F(TextTarget, RectanglesReachingPastTheBitmapAreClippedToIt) {
    // The sanitizer build catches a write past the bitmap; these must also not crash.
    const RECT rects[] = {
        {-30, -7, 1000, 1000}, {kWidth - 3, kHeight - 3, 1000, 1000},
        {kWidth + 5, 0, kWidth + 50, kHeight}, {0, 0, -5, -5}};
    for (RECT rect : rects) DrawTextA(dc, "Clipped text\nline two\nline three", -1, &rect, 0);
    EXPECT_TRUE(grey(at(kWidth - 1, kHeight - 1)));
}

TEST_F(TextTarget, TheLengthLimitsTheText) {
    RECT rect{0, 0, kWidth, kHeight};
    DrawTextA(dc, "I", 1, &rect, 0);
    const int oneGlyph = inkInRows(0, kHeight);
    // Restores the marker so that ink from the first call is not counted again.
    std::fill(pixels, pixels + kWidth * kHeight, kUntouched);
    DrawTextA(dc, "IIIIII", 1, &rect, 0);
    EXPECT_EQ(inkInRows(0, kHeight), oneGlyph);
}

TEST(DrawText, NeedsAMemoryContextATextAndARectangle) {
    ASSERT_TRUE(platform::useHeadlessDisplay());
    RECT rect{0, 0, 10, 10};
    HDC windowDC = GetDC(nullptr);
    EXPECT_EQ(DrawTextA(windowDC, "x", -1, &rect, 0), 0);
    ReleaseDC(nullptr, windowDC);
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_EQ(DrawTextA(memory, nullptr, -1, &rect, 0), 0);
    EXPECT_EQ(DrawTextA(memory, "x", -1, nullptr, 0), 0);
    DeleteDC(memory);
    EXPECT_EQ(DrawTextA(nullptr, "x", -1, &rect, 0), 0);
}

}  // namespace
}  // namespace vrel::test
