#pragma once

// Shared by the reliability tests: the demo on the headless display, driven the way the
// program's main loop drives it, and the checks every step of a storm or soak repeats.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/clock.h"
#include "app/demo_scene.h"
#include "app/program.h"
#include "core/node_pool.h"
#include "host/window_client.h"
#include "platform/display.h"
#include "platform/global_memory.h"
#include "render/camera.h"
#include "render/trace_view.h"
#include "render/view_plane_fit.h"
#include "tests/host/host_fixture.h"

namespace vrel::reliability {

namespace headless = platform::headless;

// The program's start camera: 10 units in front of the cluster, at rest.
inline FlyCamera startCamera() { return demoStartCamera(); }

// One demo scene per test program: its tree build is the slow part (seconds under the
// sanitizers). Tests that change it put it back. Destroyed at exit, before the node pool
// releases its blocks, so its spheres do not outlive the list that holds them.
inline DemoScene& demo() {
    static DemoScene instance;
    return instance;
}

// A trace view with its protected counters visible.
class DemoView : public TraceView {
public:
    explicit DemoView(Scene* scene) : TraceView(scene, startCamera(), Expand) {}
    using FpsView::fps;
    using FpsView::frameCount;
    using FpsView::showOverlay;
};

// Blocks the node pool holds (walked through the block headers); each is one GlobalAlloc.
inline int poolBlocks() {
    int count = 0;
    for (void* block = nodePool.blocks; block != nullptr;
         block = static_cast<NodePool::BlockHeader*>(block)->nextBlock) {
        ++count;
    }
    return count;
}

// Takes every free node out of the pool and makes it refuse new blocks, so the next
// allocation fails; the destructor gives everything back.
class ExhaustedPool {
public:
    ExhaustedPool() {
        while (nodePool.freeList != nullptr) pushFront(hoard_, nullptr);
        platform::refuseGlobalAllocs(1 << 30);
    }
    ~ExhaustedPool() {
        platform::refuseGlobalAllocs(0);
        clearList(hoard_);
    }
    ExhaustedPool(const ExhaustedPool&) = delete;
    ExhaustedPool& operator=(const ExhaustedPool&) = delete;

private:
    ListNode* hoard_ = nullptr;
};

// Process memory from /proc/self/statm: resident pages, in kibibytes.
inline long residentKiB() {
    long pagesTotal = 0, pagesResident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pagesTotal, &pagesResident) != 2) pagesResident = 0;
        std::fclose(statm);
    }
    return pagesResident * 4;  // 4 KiB pages on the machines we run on
}

// The headless display with the program's window class; at the end no window, bitmap or
// device context may be left over.
class DemoTest : public test::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        resetClock();
        demo().scene.showCost = false;
        demo().moveLights(0.0);
    }
    void TearDown() override {
        demo().scene.showCost = false;
        platform::refuseGlobalAllocs(0);
        HostTest::TearDown();
    }

    // One turn of the program's main loop: drain the messages, move the lights, render.
    // Returns true once the quit message has come (the loop would end there). `shown` receives
    // the presentations of the frame itself (repaints while pumping do not count).
    static bool loopOnce(DemoView& view, int* shown = nullptr) {
        if (pumpMessages()) return true;
        demo().moveLights(currentTime);
        const int before = headless::lastPresentation().count;
        view.frame();
        if (shown != nullptr) *shown = headless::lastPresentation().count - before;
        return false;
    }

    // The framebuffer is all or nothing, and nothing the view sees contradicts it: with a
    // bitmap, the header's size is the record's and the pixels exist; without one, no pixels.
    static void expectWholeFramebuffer(const DemoView& view, const char* when) {
        SCOPED_TRACE(when);
        const WindowRecord* record = findByClient(&view);
        ASSERT_NE(record, nullptr);
        const Framebuffer& fb = record->framebuffer;
        EXPECT_EQ(view.clientSize(), &record->size);
        if (fb.bitmap != nullptr) {
            EXPECT_NE(fb.pixels, nullptr);
            EXPECT_EQ(view.clientPixels(), fb.pixels);
            EXPECT_EQ(fb.bitmapInfo.bmiHeader.biWidth, record->size.width);
            EXPECT_EQ(-fb.bitmapInfo.bmiHeader.biHeight, record->size.height);
            EXPECT_GT(record->size.width, 0);
            EXPECT_GT(record->size.height, 0);
            EXPECT_EQ(platform::liveBitmaps(), 1);
        } else {
            EXPECT_EQ(fb.pixels, nullptr);
            EXPECT_EQ(view.clientPixels(), nullptr);
            EXPECT_EQ(fb.previousBitmap, nullptr);
            EXPECT_EQ(platform::liveBitmaps(), 0);
        }
        EXPECT_LE(platform::liveDeviceContexts(), 1) << "only the memory context lives between calls";
    }
};

}  // namespace vrel::reliability
