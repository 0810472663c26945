// Allocation failures, injected: the node pool refusing new blocks, framebuffer and device
// context calls failing, the window record without a list node. Each must end in a clean error
// (an exit code and one line) or a skipped frame, never a crash, a leak or a broken list.

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "geometry/sphere.h"
#include "kdtree/kd_node.h"
#include "reliability_support.h"

// ---- A hook on nothrow new, to exhaust the pool at one precise moment ----
//
// The window procedure takes its record with new (std::nothrow) and then the record's list
// node from the pool. Arming the hook makes the next nothrow allocation of a WindowRecord's
// size run `onWindowRecord` first, which here empties the pool, so WM_CREATE finds no node.
namespace {
std::size_t armedSize = 0;
void (*onArmedAllocation)() = nullptr;
// The next nothrow array allocation of this size fails (the kd-tree's leaf records).
std::size_t failingArraySize = 0;
bool failsArray(std::size_t size) {
    if (failingArraySize == 0 || size != failingArraySize) return false;
    failingArraySize = 0;
    return true;
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (armedSize != 0 && size == armedSize) {
        armedSize = 0;
        if (onArmedAllocation != nullptr) onArmedAllocation();
    }
    try {
        return ::operator new(size);  // the ordinary allocation, so the ordinary delete matches
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failsArray(size)) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

// Over-aligned arrays (the kd-tree's leaf records, a cache line each, and their runs).
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    if (failsArray(size)) return nullptr;
    try {
        return ::operator new[](size, alignment);
    } catch (...) {
        return nullptr;
    }
}

namespace vrel::reliability {
namespace {

class AllocationFailure : public DemoTest {};

// With the pool empty and refusing blocks, a frame's walks cannot remember which spheres they
// have tested; they test them again instead, and the picture is the same to the bit.
TEST_F(AllocationFailure, AFrameWithoutPoolNodesIsTheSamePicture) {
    DemoView view(&demo().scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    headless::resize(window, 48, 36);
    ASSERT_FALSE(loopOnce(view));
    const std::vector<std::uint32_t> normal = headless::lastPresentation().pixels;
    const int blocks = poolBlocks();
    {
        ExhaustedPool exhausted;
        const int presented = headless::lastPresentation().count;
        view.frame();  // same clock, same lights, same camera: the same frame
        ASSERT_EQ(headless::lastPresentation().count, presented + 1);
        EXPECT_EQ(headless::lastPresentation().pixels, normal);
        EXPECT_EQ(poolBlocks(), blocks) << "no block was obtained while refused";
    }
    view.closeWindow();
}

// The scene's lists refuse to grow without a node and stay as they were.
TEST_F(AllocationFailure, AddingToASceneWithoutANodeLeavesItUnchanged) {
    Scene scene(0.0f, false);
    Sphere first({1.0f, {0, 0, 0}}, nullptr), second({1.0f, {3, 0, 0}}, nullptr);
    ASSERT_TRUE(scene.addObject(&first));
    {
        ExhaustedPool exhausted;
        EXPECT_FALSE(scene.addObject(&second));
        EXPECT_FALSE(scene.addLight(nullptr));
    }
    ASSERT_EQ(countList(scene.objects), 1);
    EXPECT_EQ(scene.objects->value, &first);
    EXPECT_EQ(scene.objects->next, nullptr);
    EXPECT_EQ(scene.lights, nullptr);
    EXPECT_TRUE(scene.addObject(&second));
    EXPECT_EQ(countList(scene.objects), 2);
}

// A tree cannot be half built: without memory for its lists the build ends the process with
// the out-of-memory code and one line saying what it was doing. (No fixture: the child process
// should not build the demo first. Ending the process from inside the build strands the build's
// items, so the child runs without the leak check.)
TEST(AllocationFailureExit, ATreeBuildWithoutPoolNodesEndsWithOneLineAndExitCode3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* previous = std::getenv("ASAN_OPTIONS");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? std::string("detect_leaks=0") : saved + ":detect_leaks=0").c_str(), 1);
    EXPECT_EXIT(
        {
            Scene scene(0.0f, false);
            Sphere sphere({1.0f, {0, 0, 0}}, nullptr);
            scene.addObject(&sphere);
            ExhaustedPool exhausted;
            scene.finalize();
        },
        testing::ExitedWithCode(kOutOfMemoryExit), "building the kd-tree");
    if (previous != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

// The walk reads nothing but the leaves' records, so a tree whose records get no memory cannot
// be walked: linking them ends the process like a build that cannot finish.
TEST(AllocationFailureExit, LeafRecordsWithoutMemoryEndWithOneLineAndExitCode3) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* previous = std::getenv("ASAN_OPTIONS");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? std::string("detect_leaks=0") : saved + ":detect_leaks=0").c_str(), 1);
    EXPECT_EXIT(
        {
            KdTree tree;
            tree.root = new KdNode();
            // One empty leaf: its record, its run and its walk node, in one block.
            failingArraySize = sizeof(KdLeafRecord) + sizeof(KdLeafRun) + sizeof(KdWalkNode);
            tree.linkLeafRecords();
        },
        testing::ExitedWithCode(kOutOfMemoryExit), "^vrel: out of memory while linking the kd-tree's leaf records\n$");
    if (previous != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

// Framebuffer and context calls that fail in a resize, one kind at a time, amid frames: the
// window keeps a whole framebuffer or none, frames without something to show are skipped (not
// shown) but counted, and the next resize recovers.
TEST_F(AllocationFailure, FailedFramebufferCallsSkipFramesAndTheNextResizeRecovers) {
    using platform::FailingCall;
    struct Case {
        FailingCall call;
        int failures;  // calls that fail from the resize on
        bool bitmap;   // is there a framebuffer after the failed resize?
        bool shown;    // is the next frame presented?
        const char* what;
    } cases[] = {
        {FailingCall::CreateDIBSection, 1, false, false, "no bitmap"},
        // The bitmap needs no window context; presenting does.
        {FailingCall::GetDC, 1, true, true, "no window context for the resize"},
        {FailingCall::GetDC, 2, true, false, "no window context for the resize and the frame"},
        {FailingCall::BeginPaint, 1, true, true, "no paint context"},
    };
    DemoView view(&demo().scene);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        headless::resize(window, 20, 10);
        platform::failNext(c.call, c.failures);
        const int counted = view.frameCount;
        int shown = -1;
        ASSERT_FALSE(loopOnce(view, &shown));
        expectWholeFramebuffer(view, "after the failed call");
        EXPECT_EQ(view.clientPixels() != nullptr, c.bitmap);
        EXPECT_EQ(shown, c.shown ? 1 : 0);
        EXPECT_EQ(view.frameCount, counted + 1) << "the frame counts for the rate either way";
        platform::failNext(c.call, 0);

        headless::resize(window, 21, 11);
        ASSERT_FALSE(loopOnce(view, &shown));
        expectWholeFramebuffer(view, "after the next resize");
        EXPECT_NE(view.clientPixels(), nullptr);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(headless::lastPresentation().width, 21);
    }
    view.closeWindow();
}

// The first resize of a window makes its memory context; when that fails, the bitmap exists but
// cannot be shown, and a later resize makes the context after all.
TEST_F(AllocationFailure, AMissingMemoryContextIsMadeByALaterResize) {
    DemoView view(&demo().scene);
    platform::failNext(platform::FailingCall::CreateCompatibleDC);
    HWND window = test::openWindow(&view);
    ASSERT_NE(window, nullptr);
    const WindowRecord* record = findByClient(&view);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->framebuffer.memoryDC, nullptr);
    int shown = -1;
    ASSERT_FALSE(loopOnce(view, &shown));
    EXPECT_EQ(shown, 0) << "nothing to copy from";
    headless::resize(window, 30, 20);
    ASSERT_FALSE(loopOnce(view, &shown));
    EXPECT_NE(record->framebuffer.memoryDC, nullptr);
    EXPECT_EQ(shown, 1);
    view.closeWindow();
}

// No list node for the window record: WM_CREATE refuses, the window is not made, the registry
// and the pool's lists stay intact, and nothing of the window is left behind.
TEST_F(AllocationFailure, NoNodeForTheWindowRecordFailsTheWindowCleanly) {
    DemoView view(&demo().scene);
    test::RecordingClient other;
    HWND otherWindow = test::openWindow(&other);
    ASSERT_NE(otherWindow, nullptr);
    const int bitmaps = platform::liveBitmaps();
    {
        ExhaustedPool exhausted;
        EXPECT_FALSE(createWindow(&view, "vrel"));
        EXPECT_STREQ(platform::displayFailureReason(), "the window refused to be created");
    }
    EXPECT_FALSE(view.hasWindow());
    EXPECT_EQ(countList(windowRegistry), 1) << "only the other window's record";
    EXPECT_EQ(findByWindow(otherWindow)->client, &other);
    EXPECT_EQ(platform::liveBitmaps(), bitmaps);
    // The view without a window: frames do nothing, and a later attempt succeeds.
    const int presented = headless::lastPresentation().count;
    view.frame();
    EXPECT_EQ(headless::lastPresentation().count, presented);
    EXPECT_TRUE(createWindow(&view, "vrel"));
    EXPECT_TRUE(view.hasWindow());
    view.closeWindow();
    other.closeWindow();
}

// The same through the whole program: the pool runs dry exactly when WM_CREATE wants the
// record's node. runDemo gives up with exit code 1 and one line naming the reason, and leaves
// no window, bitmap or context behind (checked by the fixture).
TEST_F(AllocationFailure, RunDemoWithoutANodeForItsWindowExitsWithOneAndAReason) {
    static ExhaustedPool* exhausted = nullptr;
    armedSize = sizeof(WindowRecord);
    onArmedAllocation = [] { exhausted = new ExhaustedPool(); };
    exitCode = 0;
    testing::internal::CaptureStderr();
    runDemo();
    const std::string errors = testing::internal::GetCapturedStderr();
    armedSize = 0;
    ASSERT_NE(exhausted, nullptr) << "the window record was never allocated";
    delete exhausted;
    exhausted = nullptr;
    EXPECT_EQ(exitCode, kNoWindowExit);
    EXPECT_EQ(errors, "vrel: the window refused to be created\n");
    EXPECT_EQ(windowRegistry, nullptr);
}

// A window system out of memory altogether: the same exit, with its own reason.
TEST_F(AllocationFailure, RunDemoWithoutAWindowExitsWithOneAndAReason) {
    platform::failNext(platform::FailingCall::CreateWindow);
    exitCode = 0;
    testing::internal::CaptureStderr();
    runDemo();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exitCode, kNoWindowExit);
    EXPECT_EQ(errors, "vrel: not enough memory to create the window\n");
}

}  // namespace
}  // namespace vrel::reliability
