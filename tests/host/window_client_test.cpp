// The window registry, the window procedure and the framebuffer, on the headless display.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/node_pool.h"
#include "host/window_client.h"
#include "host_fixture.h"
#include "platform/display.h"
#include "platform/global_memory.h"
#include "platform/win_api.h"

namespace vrel::test {
namespace {

namespace headless = platform::headless;
using Log = std::vector<std::string>;

// Needs a client with a framebuffer: the size can be non-zero while the pixels are null, as after
// a failed bitmap. The rows are 32-bit pixels without padding, so one run of width * height covers
// them all.
bool allPixels(const WindowClient& client, std::uint32_t value) {
    const Size& size = *client.clientSize();
    const std::uint32_t* pixels = client.clientPixels();
    return std::all_of(pixels, pixels + size.width * size.height,
                       [value](std::uint32_t p) { return p == value; });
}

// Writes straight into the framebuffer, under the same precondition as allPixels. The window shows
// nothing of it until a paint or present copies it.
void fill(WindowClient& client, std::uint32_t value) {
    const Size& size = *client.clientSize();
    std::fill(client.clientPixels(), client.clientPixels() + size.width * size.height, value);
}

using Creation = HostTest;

TEST_F(Creation, MakesTheRecordThenABlackFramebufferThenCallsOnResize) {
    RecordingClient client;
    HWND window = openWindow(&client);
    ASSERT_NE(window, nullptr);
    // The client saw its record and its pixels already inside onResize.
    EXPECT_EQ(client.log, Log{"resize 224x161 pixels"});

    WindowRecord* record = findByClient(&client);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(findByWindow(window), record);
    EXPECT_EQ(countList(windowRegistry), 1);
    EXPECT_EQ(record->client, &client);
    // The outer size openWindow asks for is 240 x 200. The frame takes 16 columns and 39 rows,
    // which leaves a client area of 224 x 161.
    EXPECT_EQ(record->size.width, 224);
    EXPECT_EQ(record->size.height, 161);
    const BITMAPINFOHEADER& header = record->framebuffer.bitmapInfo.bmiHeader;
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 224);
    // A negative height puts the top row first in memory, so pixel (x, y) is at index y * width +
    // x, as the text test reads it.
    EXPECT_EQ(header.biHeight, -161) << "top-down";
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, BI_RGB);
    EXPECT_EQ(header.biXPelsPerMeter, 10000);
    EXPECT_EQ(header.biYPelsPerMeter, 10000);
    EXPECT_TRUE(allPixels(client, 0u));

    // UpdateWindow painted the framebuffer into the window.
    const auto& shown = headless::lastPresentation();
    EXPECT_EQ(shown.window, window);
    EXPECT_EQ(shown.count, 1);
    EXPECT_EQ(shown.width, 224);
    EXPECT_EQ(shown.height, 161);
    // The fixture's TearDown expects an empty registry and no live bitmaps or contexts, so the
    // window must go before the client does. Closing the last window posts a quit message, which
    // pump then takes off the queue.
    client.closeWindow();
    pump();
}

TEST_F(Creation, FailsCleanlyWithoutAClientOrAListNode) {
    EXPECT_EQ(openWindow(nullptr), nullptr) << "a window nobody owns is refused";

    // Take every free node, so the record's node needs a new pool block, and refuse that.
    std::vector<ListNode*> taken;
    while (nodePool.freeList != nullptr) taken.push_back(nodePool.allocate());
    // This works only because the free list was drained above. With a node left over, the record
    // would take it without a global allocation and the creation would succeed.
    platform::refuseGlobalAllocs(1);
    RecordingClient client;
    EXPECT_EQ(openWindow(&client), nullptr);
    EXPECT_EQ(windowRegistry, nullptr) << "no empty entry is left behind";
    EXPECT_FALSE(client.hasWindow());
    EXPECT_TRUE(client.log.empty());
    EXPECT_TRUE(platform::useHeadlessDisplay()) << "no window is left behind";
    // Lifts the refusal before the taken nodes go back, so neither an unused refusal nor an empty
    // free list carries over into a later test.
    platform::refuseGlobalAllocs(0);
    for (ListNode* node : taken) nodePool.release(node);
    EXPECT_FALSE(pump()) << "a failed creation posts no quit message";
}

using Resizing = HostTest;

TEST_F(Resizing, EveryResizeMakesANewBlackBitmapAndMinimisingMakesNone) {
    struct Step {
        int width, height;
        const char* expected;  // what onResize saw
        int liveBitmaps;
    };
    // The order matters, because each step starts from what the one before left: a bitmap replaced
    // by an equal one, a bitmap dropped, none to none, and none to a new one. The 300 x 0 step
    // shows that one zero side is enough to have no bitmap.
    const Step steps[] = {
        {100, 50, "resize 100x50 pixels", 1},
        {100, 50, "resize 100x50 pixels", 1},  // the same size: still a new, cleared bitmap
        {0, 0, "resize 0x0 no pixels", 0},     // minimised
        {300, 0, "resize 300x0 no pixels", 0},
        {224, 161, "resize 224x161 pixels", 1},  // restored
    };
    RecordingClient client;
    openWindow(&client);
    for (const Step& step : steps) {
        // Whitens the old bitmap so that the black check below can pass only on cleared pixels.
        // After a step without a bitmap there is nothing to fill.
        if (client.clientPixels() != nullptr) fill(client, 0x00FFFFFFu);
        client.log.clear();
        headless::resize(findByClient(&client)->window, step.width, step.height);
        pump();
        EXPECT_EQ(client.log, Log{step.expected});
        EXPECT_EQ(client.clientSize()->width, step.width);
        EXPECT_EQ(client.clientSize()->height, step.height);
        // A count of one after a resize also shows that the previous bitmap was deleted, not just
        // replaced in the record.
        EXPECT_EQ(platform::liveBitmaps(), step.liveBitmaps) << step.expected;
        if (step.liveBitmaps == 0) {
            EXPECT_EQ(client.clientPixels(), nullptr);
            EXPECT_EQ(findByClient(&client)->framebuffer.bitmap, nullptr);
        } else {
            EXPECT_TRUE(allPixels(client, 0u)) << step.expected;
            // The window was repainted from the new framebuffer.
            EXPECT_EQ(headless::lastPresentation().width, step.width);
            EXPECT_TRUE(std::all_of(headless::lastPresentation().pixels.begin(),
                                    headless::lastPresentation().pixels.end(),
                                    [](std::uint32_t p) { return p == 0u; }));
        }
    }
    client.closeWindow();
    pump();
}

TEST_F(Resizing, WithoutMemoryForTheBitmapTheSizeIsStillTakenAndNothingIsShown) {
    RecordingClient client;
    HWND window = openWindow(&client);
    const int shownBefore = headless::lastPresentation().count;
    client.log.clear();
    // Armed after the window is open, so the creation gets its bitmap and the failure falls on the
    // resize.
    platform::failNext(platform::FailingCall::CreateDIBSection);
    headless::resize(window, 120, 80);
    pump();
    EXPECT_EQ(client.log, Log{"resize 120x80 no pixels"});
    EXPECT_EQ(client.clientPixels(), nullptr);
    client.present();
    const Point origin{0, 0};
    client.drawText("no bitmap", &origin);
    EXPECT_EQ(headless::lastPresentation().count, shownBefore) << "nothing to copy";
    client.closeWindow();
    pump();
}

TEST_F(Resizing, WithoutAMemoryContextTheBitmapIsNotShownUntilALaterResize) {
    // Armed before the window opens, so it is the creation that goes without a memory context. The
    // pixels asserted below exist all the same, since the bitmap section does not depend on that
    // context.
    platform::failNext(platform::FailingCall::CreateCompatibleDC);
    RecordingClient client;
    HWND window = openWindow(&client);
    ASSERT_NE(client.clientPixels(), nullptr);
    client.present();
    EXPECT_EQ(headless::lastPresentation().count, 0) << "neither painting nor present copies";

    // The same size again is enough, since a resize rebuilds the framebuffer even when nothing
    // changed.
    headless::resize(window, 224, 161);
    pump();
    ASSERT_NE(findByClient(&client)->framebuffer.memoryDC, nullptr) << "made on the next resize";
    client.present();
    // Not an exact count, because the repaint during pump and the explicit present can both copy.
    EXPECT_GT(headless::lastPresentation().count, 0);
    client.closeWindow();
    pump();
}

using Presenting = HostTest;

TEST_F(Presenting, CopiesTheFramebufferAndSkipsAFrameWithoutAWindowContext) {
    RecordingClient client;
    openWindow(&client);
    fill(client, 0x00336699u);
    // One odd pixel in the corner makes a flipped or shifted copy differ. A uniform fill would
    // look the same either way.
    client.clientPixels()[0] = 0x00FF0000u;
    const int shownBefore = headless::lastPresentation().count;

    platform::failNext(platform::FailingCall::GetDC);
    client.present();
    EXPECT_EQ(headless::lastPresentation().count, shownBefore);

    client.frame();  // the root frame presents
    const auto& shown = headless::lastPresentation();
    EXPECT_EQ(shown.count, shownBefore + 1);
    // Must come before the comparison, which reads as many client pixels as the presentation holds
    // and would otherwise run past the framebuffer.
    ASSERT_EQ(shown.pixels.size(), 224u * 161u);
    EXPECT_TRUE(std::equal(shown.pixels.begin(), shown.pixels.end(), client.clientPixels()));
    client.closeWindow();
    pump();
}

TEST_F(Presenting, DrawTextWritesBlackOnWhiteFromThePositionToTheFramebufferEdges) {
    RecordingClient client;
    openWindow(&client);
    const int line = platform::textLineHeight();
    ASSERT_GT(line, 0);

    // Starting at x = 200 leaves 24 of the 224 columns, so both lines of the text have to be
    // clipped.
    const Point at{200, 0};
    client.drawText("a line far too long for what is left of the framebuffer\nand more", &at);
    const std::uint32_t* pixels = client.clientPixels();
    auto pixel = [pixels](int x, int y) { return pixels[y * 224 + x]; };
    EXPECT_EQ(pixel(199, 0), 0u) << "left of the position";
    EXPECT_EQ(pixel(200, 0), 0x00FFFFFFu);
    EXPECT_EQ(pixel(223, 0), 0x00FFFFFFu) << "clipped at the right edge, not beyond";
    bool ink = false;
    for (int y = 0; y < 2 * line; ++y) {
        for (int x = 200; x < 224; ++x) {
            std::uint32_t p = pixel(x, y);
            EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF) << "grey only";
            // Smoothed glyph edges give many greys, so one pixel darker than 0x40 counts as ink
            // and pure black is not required.
            ink = ink || (p & 0xFF) < 0x40;
        }
    }
    EXPECT_TRUE(ink);
    EXPECT_EQ(pixel(200, line), 0x00FFFFFFu) << "the second line";

    const Point outside{500, 500};
    fill(client, 0u);
    client.drawText("nothing shows", &outside);
    EXPECT_TRUE(allPixels(client, 0u));
    client.closeWindow();
    pump();
}

using Input = HostTest;

TEST_F(Input, MouseAndKeyMessagesBecomeClientCalls) {
    RecordingClient client;
    HWND window = openWindow(&client);
    client.log.clear();
    headless::moveMouse(window, 5, 7);
    // The coordinate reaches the client without its sign: -2 in 16 bits is 65536 - 2 = 65534, the
    // value expected in the log.
    headless::moveMouse(window, -2, 3);  // left of the client area: unsigned 16 bits
    // A left double click: press, release, the double-click press, release.
    headless::mouseButton(window, 0, true, 1);
    headless::mouseButton(window, 0, false, 1);
    // The second press of a double click is reported as "up double", not as a down. The whole
    // gesture therefore gives the client one down and three ups.
    headless::mouseButton(window, 0, true, 2);
    headless::mouseButton(window, 0, false, 2);
    headless::mouseButton(window, 1, true, 2);
    headless::mouseButton(window, 2, false);
    headless::key(window, 'T', headless::KeyAction::Press);
    headless::key(window, 'T', headless::KeyAction::Repeat);
    headless::key(window, 'T', headless::KeyAction::Release);
    EXPECT_FALSE(pump());
    // Entries follow the order in which the messages were queued. A repeated key is logged just
    // like a first press, and 84 is the code of 'T'.
    EXPECT_EQ(client.log, (Log{"move 5,7", "move 65534,3", "button 0 down", "button 0 up",
                               "button 0 up double", "button 0 up", "button 1 up double",
                               "button 2 up", "key 84 down", "key 84 down", "key 84 up"}));
    client.closeWindow();
    pump();
}

using Closing = HostTest;

TEST_F(Closing, ClosingTheOnlyWindowEmptiesTheRegistryAndQuitsWithZero) {
    RecordingClient client;
    HWND window = openWindow(&client);
    headless::requestClose(window);
    // Starts at a value other than the expected zero, so the check below proves that the code came
    // from the quit message.
    int code = -1;
    EXPECT_TRUE(pump(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(windowRegistry, nullptr);
    EXPECT_FALSE(client.hasWindow());
    EXPECT_EQ(client.clientPixels(), nullptr);
    // clientSize still returns a pointer that can be read once the record is gone, and it reads 0
    // x 0.
    EXPECT_EQ(client.clientSize()->width, 0);
    EXPECT_EQ(client.clientSize()->height, 0);
    EXPECT_FALSE(pump()) << "one quit message";
}

TEST_F(Closing, OnlyTheLastWindowPostsTheQuitMessage) {
    RecordingClient first, second;
    openWindow(&first);
    openWindow(&second);
    // Goes from client to window to record and back to the client. With two records in the
    // registry, a lookup that just took the first entry could fail here or for the other window.
    EXPECT_EQ(findByWindow(findByClient(&first)->window)->client, &first);
    first.closeWindow();
    // Checked before any pump, so closeWindow has to remove the record itself and not leave that
    // to a queued message.
    EXPECT_FALSE(first.hasWindow()) << "the record left inside closeWindow";
    EXPECT_TRUE(second.hasWindow());
    EXPECT_FALSE(pump());
    second.closeWindow();
    EXPECT_TRUE(pump());
}

TEST_F(Closing, TheClientsDestructorClosesItsWindow) {
    {
        RecordingClient client;
        openWindow(&client);
    }
    // The record points at its client, so it has to leave the registry before the client's memory
    // does. The quit message stays queued and is read after the client is gone.
    EXPECT_EQ(windowRegistry, nullptr);
    EXPECT_TRUE(pump());
}

TEST_F(Closing, AClientWithoutAWindowAnswersEmptyAndDoesNothing) {
    RecordingClient client;
    EXPECT_FALSE(client.hasWindow());
    EXPECT_EQ(client.clientSize()->width, 0);
    EXPECT_EQ(client.clientSize()->height, 0);
    EXPECT_EQ(client.clientPixels(), nullptr);
    const Point origin{0, 0};
    client.drawText("text", &origin);
    client.present();
    client.frame();
    client.closeWindow();
    // The exact zero relies on the presentation count starting afresh for each test.
    EXPECT_EQ(headless::lastPresentation().count, 0);
    EXPECT_FALSE(pump());
}

}  // namespace
}  // namespace vrel::test
