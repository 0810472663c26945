/*
 * Picks at run time which table of packet-walk kernels the program uses. The compiled-in tables
 * and the processor checks are combined into a LaneSupport, from which a path is chosen by request
 * or by width. That default is worked out once, on first need, and kept with its note; a path set
 * through useLanePath is held apart in an atomic pointer and takes precedence over it.
 */
#include "render/lane_kernels.h"

#include <atomic>
#include <cstdlib>

#include "geometry/shape.h"

namespace vrel {

namespace {

constexpr int kPaths = 4;
// Indexed by the value of LanePath, as kBuilt and LaneSupport::built are, so the enumerators, both
// tables and kPaths must change together.
constexpr const char* kNames[kPaths] = {"scalar", "sse2", "avx2", "avx512"};

int indexOf(LanePath path) { return static_cast<int>(path); }

// The tables built into this program, by LanePath; null where a form is not built.
constexpr const LaneKernels* kBuilt[kPaths] = {
    &scalar::kLaneKernels,
#if defined(__SSE2__)
    &sse2::kLaneKernels,
#else
    nullptr,
#endif
#if defined(VREL_LANES_AVX2)
    &avx2::kLaneKernels,
#else
    nullptr,
#endif
#if defined(VREL_LANES_AVX512)
    &avx512::kLaneKernels,
#else
    nullptr,
#endif
};

#if defined(VREL_LANES_AVX2) || defined(VREL_LANES_AVX512)
// The processor must offer the instruction set and the system must save its registers; the
// compiler's check asks for both.
bool processorRunsAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool processorRunsAvx512f() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
#else
// No wide form is built in, so none is asked about.
bool processorRunsAvx2() { return false; }
bool processorRunsAvx512f() { return false; }
#endif

std::string choiceNote;  // set once, by defaultKernels
// Null until useLanePath succeeds. Relaxed order is enough because the tables it points to are
// constant-initialised, so no other writes need to become visible with the pointer.
std::atomic<const LaneKernels*> chosenKernels{nullptr};

const LaneKernels* defaultKernels() {
    // The static's initialiser runs once even if threads race here, so later changes to VREL_LANES
    // go unnoticed. The entry is not null: chooseLanePath returns a path that passed lanePathRuns,
    // or Scalar, which is built in unconditionally.
    static const LaneKernels* const kernels =
        kBuilt[indexOf(chooseLanePath(std::getenv("VREL_LANES"), laneSupport(), choiceNote))];
    return kernels;
}

}  // namespace

const Shape* intersectOneRay(const Shape& shape, const Ray& ray, float& t) { return shape.intersect(ray, t); }

const char* lanePathName(LanePath path) { return kNames[indexOf(path)]; }

// The match is exact and case-sensitive; on failure `path` is left unwritten.
bool lanePathFromName(const std::string& name, LanePath& path) {
    for (int i = 0; i < kPaths; ++i) {
        if (name == kNames[i]) {
            path = static_cast<LanePath>(i);
            return true;
        }
    }
    return false;
}

LaneSupport laneSupport() {
    LaneSupport support{};
    for (int i = 0; i < kPaths; ++i) support.built[i] = kBuilt[i] != nullptr;
    support.avx2 = processorRunsAvx2();
    support.avx512f = processorRunsAvx512f();
    return support;
}

bool lanePathRuns(LanePath path, const LaneSupport& support) {
    if (!support.built[indexOf(path)]) return false;
    switch (path) {
    case LanePath::Scalar:
    case LanePath::Sse2:
        return true;  // a build for SSE2 runs only where SSE2 is
    case LanePath::Avx2:
        return support.avx2;
    case LanePath::Avx512:
        return support.avx512f;
    }
    return false;
}

LanePath widestLanePath(const LaneSupport& support) {
    // Stops above 0 because Scalar is the fallback. With all four built and AVX2 but not AVX-512F
    // supported, i = 3 fails and i = 2 returns Avx2.
    for (int i = kPaths - 1; i > 0; --i) {
        if (lanePathRuns(static_cast<LanePath>(i), support)) return static_cast<LanePath>(i);
    }
    return LanePath::Scalar;
}

LanePath chooseLanePath(const char* request, const LaneSupport& support, std::string& note) {
    note.clear();
    const LanePath widest = widestLanePath(support);
    if (request == nullptr || *request == '\0') return widest;
    LanePath asked;
    if (!lanePathFromName(request, asked)) {
        note = std::string("VREL_LANES=") + request + " names no path (scalar, sse2, avx2, avx512)";
        return widest;
    }
    // On that same processor, a request for "avx512" leaves the note "VREL_LANES=avx512: this
    // processor does not run it" and yields Avx2.
    if (!lanePathRuns(asked, support)) {
        note = std::string("VREL_LANES=") + request +
               (support.built[indexOf(asked)] ? ": this processor does not run it" : ": not built into this program");
        return widest;
    }
    return asked;
}

const LaneKernels& activeLaneKernels() {
    const LaneKernels* kernels = chosenKernels.load(std::memory_order_relaxed);
    return kernels != nullptr ? *kernels : *defaultKernels();
}

const std::string& laneChoiceNote() {
    // Called for its side effect: it fills choiceNote if nothing has yet, as when useLanePath came
    // first.
    defaultKernels();
    return choiceNote;
}

bool useLanePath(LanePath path) {
    // Checking before the store keeps a null kBuilt entry out of chosenKernels, where it would
    // read as no choice made.
    if (!lanePathRuns(path, laneSupport())) return false;
    chosenKernels.store(kBuilt[indexOf(path)], std::memory_order_relaxed);
    return true;
}

}  // namespace vrel
