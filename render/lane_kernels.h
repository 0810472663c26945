#pragma once

// The walks of neighbouring rays in vector lanes, one set per instruction set, and the choice
// among them at run time. Each width is compiled in a translation unit of its own with that
// width's target flags (lane_kernels_scalar.cpp, _sse2, _avx2, _avx512), its code in a
// namespace of its own; the rest of the program reaches it only through a LaneKernels table,
// so no function compiled for a wide instruction set can be linked in place of code that other
// processors run. What crosses over is plain data: the rays, and each ray's nearest hit.

#include <cstdint>
#include <string>

#include "core/vec3.h"

namespace vrel {

class Shape;
struct KdNode;
struct Ray;

// The forms of the walk, from the narrowest. Every form gives the same hits, bit for bit.
enum class LanePath {
    Scalar,  // four rays in plain floats, as on processors without vector registers
    Sse2,    // four rays in SSE2 registers
    Avx2,    // eight rays in AVX2 registers
    Avx512,  // sixteen rays in AVX-512 registers
};

inline constexpr int kMaxLanes = 16;  // rays per packet at the widest

// Up to kMaxLanes rays, field by field: lane i of every row is ray i. Rows of 64 bytes, so
// that the widest form loads a row at once.
struct PacketRays {
    alignas(64) float origin[3][kMaxLanes];
    alignas(64) float direction[3][kMaxLanes];
};

// Each ray's nearest accepted hit, as Scene::findClosestHit gives it for the ray on its own,
// walking from the leaf of its origin.
struct PacketHits {
    const Shape* shape[kMaxLanes];  // the shape hit, or null where nothing was accepted
    float t[kMaxLanes];             // its distance in units of the ray's direction; where no hit
                                    // was accepted, that of a candidate never confirmed, or FLT_MAX
    const KdNode* leaf[kMaxLanes];  // the leaf in which the hit was accepted
    int steps[kMaxLanes];           // cells left without accepting a hit (the cost view's count)
    const KdNode* firstOrigin;      // the leaf of the first ray's origin
};

// What a thread's packet walks keep from one walk to the next: the shapes each walk has asked,
// in a table indexed by a hash of the shape's address, whose slots count only for the walk whose
// number they carry, so that no walk has to clear it first. One per thread; zero-initialised.
struct PacketScratch {
    static constexpr int kAskedSlotBits = 6;
    static constexpr int kAskedSlots = 1 << kAskedSlotBits;
    struct Asked {
        const Shape* shape;
        std::uint32_t lanes;  // bit i: ray i has asked it
        std::uint32_t walk;   // the walk the slot belongs to
    };
    Asked asked[kAskedSlots];
    std::uint32_t walk;  // the number of the last walk begun
};

struct LaneKernels {
    LanePath path;
    int lanes;  // rays per packet
    // Whether the pixel loop sends primary rays through closestHits in packets of `lanes` in a
    // scene of spheres; in a scene with triangles it always does. SSE2 does not: at four lanes,
    // and with two doubles per register for the step's face choice, a whole packet of spheres
    // costs about what it saves (the demo's frames took 1.04-1.2 times as long), and its pixel
    // loop lets rays of four walk together only through the empty leaves at the start of their
    // walks, each going on alone from there. Triangles are another matter: a packet filters
    // four rays against a triangle, and a ray on its own four triangles at once, where a ray
    // of the single walk tests them one by one (meshes took 1.5-3 times as long that way). The
    // scalar form, the reference for targets without vector registers, walks whole packets,
    // so that the packet walk itself runs everywhere.
    bool wholePackets;
    // The nearest hits of the rays in `lanes` (bit i for ray i; the other rows are not read) in
    // the tree below `root`, which is not empty. hints[i] is a leaf that may hold ray i's
    // origin, or null; the hits do not depend on it. Rays that reach a leaf together walk on
    // as a group while there are at least `fewestTogether` of them (2 or more), and each on its
    // own from there; the hits do not depend on it either. `scratch` is the calling thread's.
    void (*closestHits)(const KdNode* root, const PacketRays& rays, int lanes, const KdNode* const* hints,
                        int fewestTogether, PacketScratch& scratch, PacketHits& hits);
};

// shape.intersect(ray, t), compiled with the program's own flags. The wide units call shapes
// other than spheres through it: a virtual call they made themselves could be turned into an
// inline copy of the likely target (Sphere::intersect), compiled for their instruction set
// under a name the whole program shares.
const Shape* intersectOneRay(const Shape& shape, const Ray& ray, float& t);

// "scalar", "sse2", "avx2", "avx512".
const char* lanePathName(LanePath path);
// The path of that name; false for any other text.
bool lanePathFromName(const std::string& name, LanePath& path);

// What a program and its processor offer: the forms built into the program, and the
// instruction sets the processor runs with the system saving their registers.
struct LaneSupport {
    bool built[4];   // by LanePath
    bool avx2;       // the processor runs AVX2
    bool avx512f;    // the processor runs AVX-512F
};

// This program on this processor.
LaneSupport laneSupport();
// Whether the path is built in and runs on the processor.
bool lanePathRuns(LanePath path, const LaneSupport& support);
// The widest path that runs; the scalar one runs everywhere.
LanePath widestLanePath(const LaneSupport& support);
// The path named by `request` (the VREL_LANES variable; null or empty for none) when it runs,
// else the widest. `note` says why a request was passed over, and is empty otherwise.
LanePath chooseLanePath(const char* request, const LaneSupport& support, std::string& note);

// The kernels traceRows walks with. Until usePath is called: the path chosen from VREL_LANES
// in the environment, else the widest that runs here.
const LaneKernels& activeLaneKernels();
// Why the environment's request was passed over, or empty (after activeLaneKernels).
const std::string& laneChoiceNote();
// Makes traceRows walk with `path`; false, and nothing changed, when it does not run here.
// Not while frames are being rendered.
bool useLanePath(LanePath path);

// Each width's table, defined in its own unit; call only where the processor runs it.
namespace scalar {
extern const LaneKernels kLaneKernels;
}
namespace sse2 {
extern const LaneKernels kLaneKernels;
}
namespace avx2 {
extern const LaneKernels kLaneKernels;
}
namespace avx512 {
extern const LaneKernels kLaneKernels;
}

}  // namespace vrel
