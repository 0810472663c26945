// The demo left running: the camera flies a scripted pattern of held keys, the clock advances
// one frame's worth per frame, and the window is resized now and then. Memory must stay flat
// (the node pool never grows past its first peak; resident memory stays put after warm-up), no
// NaN may reach a pixel, and frames keep coming.
//
// The suite runs a few hundred small frames. A long run, for example an hour:
//   VREL_SOAK_SECONDS=3600 ./reliability_tests --gtest_filter='Soak.*'
// (it prints its iterations, its pool blocks and its resident memory at the start, peak and end).

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "render/pixel_loop.h"
#include "render/scene.h"
#include "reliability_support.h"

namespace vrel::reliability {
namespace {

// Held keys by phase of the script; each phase lasts kFramesPerPhase frames. Every key of the
// flight is held at some point, alone and together with others, both ways.
const std::vector<std::vector<int>> kScript = {
    {'W'},
    {'W', VK_RIGHT},
    {'A', VK_UP},
    {},
    {'S', 'Q'},
    {'D', VK_SPACE, VK_LEFT},
    {VK_SHIFT, 'E', VK_DOWN},
    {'W', 'A', VK_SPACE, VK_UP, VK_RIGHT, 'Q'},
    {'S', 'D', VK_SHIFT, VK_DOWN, VK_LEFT, 'E'},
    {'W', 'S', 'A', 'D'},  // opposite keys cancel
};
constexpr int kFramesPerPhase = 7;
constexpr int kAllKeys[] = {'W', 'A', 'S', 'D', 'Q', 'E', VK_SPACE, VK_SHIFT, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT};

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Renders the view's frame again, colour by colour: no colour may be NaN, and, while the overlay
// is off, the packed result must be what the view put into its framebuffer (so the colours
// checked are the ones shown).
void expectNoNaNInFrame(const DemoView& view) {
    const std::uint32_t* shown = view.clientPixels();
    ASSERT_NE(shown, nullptr);
    const Size size = *view.clientSize();
    std::vector<std::uint32_t> again(static_cast<std::size_t>(size.width) * size.height);
    int nans = 0;
    renderRows(view.camera, view.stepX, view.stepY, again.data(), size.width, 0, size.height,
               [&](const Ray& ray) {
                   Color colour;
                   view.scene->trace(ray, colour, kTraceDepth);
                   nans += std::isnan(colour.r) || std::isnan(colour.g) || std::isnan(colour.b);
                   return colour;
               });
    EXPECT_EQ(nans, 0) << "NaN colours in the frame";
    if (!view.showOverlay) {
        EXPECT_TRUE(std::equal(again.begin(), again.end(), shown)) << "the frame shown is not the one traced";
    }
}

class Soak : public DemoTest {};

TEST_F(Soak, TheFlyingDemoKeepsItsMemoryFlatAndItsPixelsClean) {
    // Short by default; VREL_SOAK_SECONDS runs for that long instead.
    double seconds = 0.0;
    if (const char* text = std::getenv("VREL_SOAK_SECONDS")) seconds = std::atof(text);
    const int minimumFrames = 400;

    DemoView view(&demo().scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    headless::resize(window, 32, 24);

    const auto start = std::chrono::steady_clock::now();
    const int warmUp = 2 * kFramesPerPhase * static_cast<int>(kScript.size());
    int blocksAfterWarmUp = 0;
    long residentAfterWarmUp = 0, residentPeak = 0;
    long frames = 0;
    for (;; ++frames) {
        if (frames >= minimumFrames) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (elapsed >= seconds) break;
        }
        const long phase = frames / kFramesPerPhase;
        const std::vector<int>& held = kScript[static_cast<std::size_t>(phase) % kScript.size()];
        for (int key : kAllKeys) headless::setKeyHeld(key, std::find(held.begin(), held.end(), key) != held.end());
        // Every so often the window changes shape, and the cost view and the overlay flip.
        if (frames % 97 == 50) headless::resize(window, 24 + static_cast<int>(frames % 17), 16 + static_cast<int>(frames % 11));
        if (frames % 89 == 0) headless::key(window, 'B', headless::KeyAction::Press);
        if (frames % 61 == 0) headless::key(window, 'T', headless::KeyAction::Press);
        headless::advanceMilliseconds(16);  // about 60 frames a second
        int shown = 0;
        ASSERT_FALSE(loopOnce(view, &shown));
        ASSERT_EQ(shown, 1) << "frame " << frames << " was not shown";
        ASSERT_TRUE(finite(view.camera.position) && finite(view.camera.angles) && finite(view.camera.velocity))
            << "the camera left the real numbers at frame " << frames;
        if (frames % 25 == 0) {
            expectNoNaNInFrame(view);
            if (HasFailure()) return;
        }
        if (frames == warmUp) {
            blocksAfterWarmUp = poolBlocks();
            residentAfterWarmUp = residentKiB();
        }
        if (frames > warmUp) {
            ASSERT_EQ(poolBlocks(), blocksAfterWarmUp) << "the node pool grew at frame " << frames;
            if (frames % 100 == 0) residentPeak = std::max(residentPeak, residentKiB());
        }
    }
    const long residentEnd = residentKiB();
    residentPeak = std::max(residentPeak, residentEnd);
    std::printf("soak: %ld frames, pool %d blocks; resident %ld KiB after warm-up, peak %ld KiB, end %ld KiB\n",
                frames, blocksAfterWarmUp, residentAfterWarmUp, residentPeak, residentEnd);
    RecordProperty("frames", static_cast<int>(frames));
    RecordProperty("residentPeakKiB", static_cast<int>(residentPeak));
    // Nothing in a frame allocates for good. The slack covers the allocator's and the sanitizer's
    // own bookkeeping; the short run only catches gross growth (the pool check above is the
    // sharp one), a long run catches a leak of one allocation per frame.
    EXPECT_LE(residentPeak - residentAfterWarmUp, 16 * 1024) << "resident memory kept growing";
    for (int key : kAllKeys) headless::setKeyHeld(key, false);
    view.closeWindow();
}

}  // namespace
}  // namespace vrel::reliability
