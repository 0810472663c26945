// The demo frames against their recorded hashes (golden_frames.h). A mismatch writes the new
// frame as a PNG for a person to look at.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "golden_frames.h"
#include "tool_test_support.h"
#include "render/lane_kernels.h"
#include "render/scene.h"
#include "tools/image_writer.h"

namespace vrel::test {
namespace {

// Writes the frame to frame-output/golden-<name>.png in the build tree; returns its path.
std::string keepForInspection(const GoldenFrame& golden, const std::vector<std::uint32_t>& words) {
    std::filesystem::create_directories(VREL_TEST_OUTPUT_DIR);
    const std::string path = std::string(VREL_TEST_OUTPUT_DIR) + "/golden-" + golden.name + ".png";
    FrameImage frame;
    if (!allocateFrameImage(frame, golden.request.width, golden.request.height)) return "(none)";
    std::copy(words.begin(), words.end(), frame.words.get());
    AtomicFile file;
    std::string error;
    if (!file.open(path, error) || !writePng(file.stream(), frame, error) || !file.commit(error)) {
        return "(not written: " + error + ")";
    }
    return path;
}

TEST(GoldenFrames, DemoFramesMatchTheRecordedHashes) {
    for (const GoldenFrame& golden : kGoldenFrames) {
        const std::vector<std::uint32_t> words = renderFrame(golden.request);
        ASSERT_EQ(words.size(), static_cast<std::size_t>(golden.request.width) * golden.request.height);
        const std::string actual = hashWords(words.data(), words.size());
        EXPECT_EQ(actual, golden.sha256)
            << "frame " << golden.name << " changed; it is in " << keepForInspection(golden, words)
            << "\nIf the change is meant, record the new hash in tests/tools/golden_frames.h "
               "(see the comment there for how to regenerate).";
    }
}

// Every vector form of the walk that this processor runs gives the same words and casts the
// same rays; the forms it does not run are named, not silently passed over.
TEST(GoldenFrames, EveryLanePathGivesTheRecordedWordsAndRayCounts) {
    const LanePath previous = activeLaneKernels().path;
    for (const LanePath path : {LanePath::Scalar, LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
        if (!useLanePath(path)) {
            std::printf("(the %s walk does not run here)\n", lanePathName(path));
            continue;
        }
        for (const GoldenFrame& golden : kGoldenFrames) {
            SCOPED_TRACE(std::string(lanePathName(path)) + " " + golden.name);
            RayCounts counts;
            const std::vector<std::uint32_t> words = renderFrame(golden.request, Tracer::KdTree, &counts);
            EXPECT_EQ(hashWords(words.data(), words.size()), golden.sha256)
                << "it is in " << keepForInspection(golden, words);
            EXPECT_EQ(counts.primary, static_cast<std::uint64_t>(golden.request.width) * golden.request.height);
            EXPECT_EQ(counts.reflection, golden.reflectionRays);
            EXPECT_EQ(counts.shadow, golden.shadowRays);
            // Rows on several threads share the exits' caches.
            const std::vector<std::uint32_t> threaded = renderFrame(golden.request, Tracer::KdTree, nullptr, 3);
            EXPECT_EQ(hashWords(threaded.data(), threaded.size()), golden.sha256) << "on three threads";
        }
    }
    ASSERT_TRUE(useLanePath(previous));
}

// Rows shared among threads, each with its own list-node pool, give the same words, whatever
// the number of threads and however the rows fall to them.
TEST(GoldenFrames, FramesOnSeveralThreadsMatchTheRecordedHashes) {
    for (const GoldenFrame& golden : kGoldenFrames) {
        for (int threads : {2, 3}) {
            const std::vector<std::uint32_t> words =
                renderFrame(golden.request, Tracer::KdTree, nullptr, threads);
            EXPECT_EQ(hashWords(words.data(), words.size()), golden.sha256)
                << "frame " << golden.name << " on " << threads << " threads";
        }
    }
}

// The cost visualisation only ever adds to a pixel, so every channel is at least the plain
// frame's, and the frames differ.
TEST(GoldenFrames, CostOnlyBrightens) {
    const FrameRequest plain{224, 161, 0.0, false};
    const FrameRequest cost{224, 161, 0.0, true};
    const std::vector<std::uint32_t> a = renderFrame(plain), b = renderFrame(cost);
    ASSERT_EQ(a.size(), b.size());
    int brighter = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const std::uint32_t p = a[i] >> shift & 0xFF, q = b[i] >> shift & 0xFF;
            ASSERT_LE(p, q) << "pixel " << i % 224 << "," << i / 224;
            brighter += p < q;
        }
    }
    EXPECT_GT(brighter, 0);
}

}  // namespace
}  // namespace vrel::test
