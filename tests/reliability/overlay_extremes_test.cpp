// The demo's overlay at its extremes: tree statistics, window sizes and frame rates far beyond
// anything real (INT_MAX leaves, 65535 by 65535, millions of frames a second, negative, infinite
// and not-a-number rates). The text never leaves its 52-byte buffer, always ends with its zero
// inside it, and stays readable: printable characters and line breaks only, and a cut text is
// the start of the full one (cut at a character, never garbled).

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "reliability_support.h"

namespace vrel::reliability {
namespace {

// The overlay as it would read with unlimited room: the statistics line as statsText formats
// it, then the rate line.
std::string fullOverlay(const Scene& scene, Size size, float fps) {
    char stats[512], rate[512];
    std::snprintf(stats, sizeof stats, "%dn/%de/%.2fd\n%d*%d", scene.leafCount, scene.elementCount,
                  static_cast<double>(scene.averageDepth), size.width, size.height);
    std::snprintf(rate, sizeof rate, "\n%.3f fps", static_cast<double>(fps));
    return std::string(stats) + rate;
}

class OverlayExtremes : public DemoTest {};

TEST_F(OverlayExtremes, TheTextStaysInItsBufferAndReadable) {
    Scene scene(0.0f, false);
    DemoView view(&scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);

    struct Stats {
        int leaves, elements;
        float depth;
    };
    const Stats stats[] = {
        {0, 0, 0.0f},
        {57, 120, 5.5f},
        {INT_MAX, INT_MAX, FLT_MAX},
        {INT_MIN, INT_MIN, -FLT_MAX},
        {INT_MAX, 0, NAN},
        {1, 1, INFINITY},
    };
    const Size sizes[] = {{0, 0}, {1, 1}, {65535, 1}, {1, 65535}, {65535, 65535}};
    const float rates[] = {0.0f, 59.94f, 3.0e6f, 1.0e9f, FLT_MAX, -1.0f, -FLT_MAX, INFINITY, -INFINITY, NAN,
                           FLT_MIN, -0.0f};

    for (const Stats& s : stats) {
        scene.leafCount = s.leaves;
        scene.elementCount = s.elements;
        scene.averageDepth = s.depth;
        for (const Size& size : sizes) {
            // Straight to the window procedure: the sizes only have to reach the record, and the
            // headless screen would be as large as the window.
            windowProc(window, WM_SIZE, SIZE_RESTORED,
                       static_cast<LPARAM>(static_cast<std::uint32_t>(size.height) << 16 |
                                           static_cast<std::uint32_t>(size.width)));
            for (float fps : rates) {
                SCOPED_TRACE(testing::Message() << s.leaves << "n " << s.elements << "e " << s.depth << "d, "
                                                << size.width << "x" << size.height << ", " << fps << " fps");
                view.fps = fps;
                struct {
                    char text[FpsView::kOverlayBytes];
                    char guard[32];
                } buffer;
                std::memset(&buffer, '#', sizeof buffer);
                view.composeOverlay(buffer.text);
                ASSERT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(sizeof buffer.guard, '#'))
                    << "the overlay wrote past its buffer";
                const std::size_t length = strnlen(buffer.text, sizeof buffer.text);
                ASSERT_LT(length, sizeof buffer.text) << "no terminating zero inside the buffer";
                const std::string text(buffer.text, length);
                for (char c : text) {
                    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "unreadable byte " << int(c) << " in: " << text;
                }
                const std::string full = fullOverlay(scene, size, fps);
                ASSERT_EQ(full.compare(0, text.size(), text), 0) << "the overlay is not the start of\n" << full << "\nbut\n" << text;
                if (full.size() < FpsView::kOverlayBytes) {
                    EXPECT_EQ(text, full) << "a text that fits is not cut";
                }
            }
        }
    }
    view.closeWindow();
}

// The same texts drawn into windows at their extreme shapes: drawing clips to the framebuffer
// (the sanitizer build checks every write) and the frames are shown.
TEST_F(OverlayExtremes, DrawnIntoTheExtremeWindowShapes) {
    Scene scene(0.0f, false);
    scene.finalize();  // an empty tree: the frames are black apart from the overlay
    scene.leafCount = INT_MAX;
    scene.elementCount = INT_MIN;
    scene.averageDepth = NAN;
    DemoView view(&scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    view.onKey('T', true);
    const Size sizes[] = {{1, 1}, {2, 65535}, {65535, 2}, {7, 3}};
    for (const Size& size : sizes) {
        for (float fps : {FLT_MAX, -INFINITY, NAN}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", " << fps << " fps");
            headless::resize(window, size.width, size.height);
            view.fps = fps;
            int shown = 0;
            ASSERT_FALSE(loopOnce(view, &shown));
            ASSERT_EQ(shown, 1);
            EXPECT_EQ(headless::lastPresentation().pixels.size(), static_cast<std::size_t>(size.width) * size.height);
            EXPECT_EQ(headless::lastPresentation().pixels[0], 0x00FFFFFFu) << "the overlay's background";
        }
    }
    view.closeWindow();
}

}  // namespace
}  // namespace vrel::reliability
