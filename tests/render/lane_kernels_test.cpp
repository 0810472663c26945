// The choice of the walk's vector form: never one that is not built in or that the processor
// does not run, whatever is asked for.

#include <gtest/gtest.h>

#include <string>

#include "render/lane_kernels.h"

namespace vrel {
namespace {

constexpr LanePath kPaths[] = {LanePath::Scalar, LanePath::Sse2, LanePath::Avx2, LanePath::Avx512};

TEST(LanePaths, NamesReadBack) {
    for (const LanePath path : kPaths) {
        LanePath read = LanePath::Scalar;
        EXPECT_TRUE(lanePathFromName(lanePathName(path), read));
        EXPECT_EQ(read, path);
    }
    LanePath untouched = LanePath::Avx2;
    for (const char* text : {"", "SSE2", "avx", "avx-512", "scalar ", "sse2\n"}) {
        EXPECT_FALSE(lanePathFromName(text, untouched)) << text;
        EXPECT_EQ(untouched, LanePath::Avx2);
    }
}

// Programs and processors of every kind: the choice is the request where that runs, else the
// widest that runs, and a passed-over request says why.
TEST(LanePaths, TheChoiceRunsOnTheProcessor) {
    struct Case {
        const char* what;
        LaneSupport support;  // built {scalar, sse2, avx2, avx512}, avx2, avx512f
        const char* request;
        LanePath chosen;
        bool noted;
    } cases[] = {
        {"everything, no request", {{true, true, true, true}, true, true}, nullptr, LanePath::Avx512, false},
        {"everything, empty request", {{true, true, true, true}, true, true}, "", LanePath::Avx512, false},
        {"everything, scalar asked", {{true, true, true, true}, true, true}, "scalar", LanePath::Scalar, false},
        {"everything, sse2 asked", {{true, true, true, true}, true, true}, "sse2", LanePath::Sse2, false},
        {"everything, avx2 asked", {{true, true, true, true}, true, true}, "avx2", LanePath::Avx2, false},
        {"an unknown name", {{true, true, true, true}, true, true}, "avx1024", LanePath::Avx512, true},
        {"a processor with AVX2 only", {{true, true, true, true}, true, false}, nullptr, LanePath::Avx2, false},
        {"AVX-512 asked of a processor without it", {{true, true, true, true}, true, false}, "avx512",
         LanePath::Avx2, true},
        {"a processor without AVX", {{true, true, true, true}, false, false}, nullptr, LanePath::Sse2, false},
        {"AVX2 asked of a processor without it", {{true, true, true, true}, false, false}, "avx2",
         LanePath::Sse2, true},
        // AVX-512F without AVX2 does not occur, but the choice must not assume it.
        {"AVX-512F without AVX2", {{true, true, true, true}, false, true}, "avx2", LanePath::Avx512, true},
        {"a Windows build on an AVX-512 processor", {{true, true, false, false}, true, true}, nullptr,
         LanePath::Sse2, false},
        {"AVX2 asked of a build without it", {{true, true, false, false}, true, true}, "avx2", LanePath::Sse2,
         true},
        {"a build for a target without SSE2", {{true, false, false, false}, false, false}, nullptr,
         LanePath::Scalar, false},
        {"SSE2 asked of a build without it", {{true, false, false, false}, false, false}, "sse2",
         LanePath::Scalar, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string note = "stale";
        const LanePath chosen = chooseLanePath(k.request, k.support, note);
        EXPECT_EQ(chosen, k.chosen);
        EXPECT_TRUE(lanePathRuns(chosen, k.support));
        EXPECT_EQ(!note.empty(), k.noted) << note;
        EXPECT_EQ(widestLanePath(k.support), chooseLanePath(nullptr, k.support, note));
        // Nothing that does not run is ever the widest.
        for (const LanePath path : kPaths) {
            if (static_cast<int>(path) > static_cast<int>(widestLanePath(k.support))) {
                EXPECT_FALSE(lanePathRuns(path, k.support)) << lanePathName(path);
            }
        }
    }
}

// On this processor: the active form runs here, and a form that does not is refused and
// changes nothing.
TEST(LanePaths, OnThisProcessorOnlyFormsThatRunAreUsed) {
    const LaneSupport here = laneSupport();
    const LanePath previous = activeLaneKernels().path;
    EXPECT_TRUE(lanePathRuns(previous, here));
    EXPECT_TRUE(lanePathRuns(LanePath::Scalar, here));
    for (const LanePath path : kPaths) {
        SCOPED_TRACE(lanePathName(path));
        const LanePath before = activeLaneKernels().path;
        const bool used = useLanePath(path);
        EXPECT_EQ(used, lanePathRuns(path, here));
        EXPECT_EQ(activeLaneKernels().path, used ? path : before);
        const LanePath active = activeLaneKernels().path;
        EXPECT_EQ(activeLaneKernels().lanes, active == LanePath::Avx512 ? 16 : active == LanePath::Avx2 ? 8 : 4);
    }
    ASSERT_TRUE(useLanePath(previous));
}

}  // namespace
}  // namespace vrel
