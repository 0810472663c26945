#pragma once

// The surface-area-heuristic build of the kd-tree, in O(N log N): the clipped boxes' boundary
// events are sorted once per axis, and every node splits its sorted lists into its children's
// instead of sorting again. It makes the same cells, face references and leaf records as
// KdTree::build, so everything that walks or inspects a tree works on either.

#include <cstddef>

#include "core/node_pool.h"

namespace vrel {

class KdTree;

// Expected cost of a subtree, in units of a packet's sphere test (all its rays against one
// sphere). Splitting pays off when
// kSahTraversalCost + C * (P_low * N_low + P_high * N_high), with P the share of the cell's
// surface area each child takes and C the cost of one shape's test (sahTestCost), undercuts
// C * N.
//
// One step of the walk: a face choice over three axes, a division, now and then a short
// descent, and the next leaf's record to read, which misses the caches once the tree outgrows
// them; a leaf's shapes, by contrast, lie side by side in its run, are tested against a whole
// packet of rays at once, and a ray on its own asks them again instead of looking them up.
// A step costing 4 tests gave frames of 0.85-0.95 the time of 2, on trees of under half the
// leaves. At 8, with the empty bonus below at 0.3 rather than 0.2, frames of meshes took
// 0.80-0.95 of the time of 4 on AVX-512 and AVX2, of scattered spheres 0.84-0.92 and of the
// grown clusters 0.98-1.02, on trees of fewer, fuller and tighter leaves; SSE2 lost up to
// 12 % on the terrains and gained elsewhere. (At 8 with a bonus of 0.2 meshes gained only
// half as much.)
inline constexpr double kSahTraversalCost = 8.0;
// One shape's test in a leaf, by kind, in those units. A packet filters its rays
// against a triangle at about twice a sphere test's work, but a ray on its own (most reflected
// and shadow rays of a mesh soon are) filters a packet's width of a leaf's triangles at once.
// Against 1, mesh frames on every path were level or a few per cent faster at 2/3, on trees of
// 0.73 of the leaves (144 bytes a triangle on mesh:grid:708, against 170) built in 0.9 of the
// time; at 1/2 the trees shrank further but SSE2 lost up to 15 %.
// A listed sphere weighs half a test: rays on their own, most reflected and shadow rays of a
// large scene, test a packet's width of a leaf's spheres at once on eight lanes or more. Against
// 1, frames of the grown clusters and scattered spheres took 0.93-0.96 of the time with AVX-512
// and AVX2, on trees of fuller leaves; SSE2, whose rays on their own test spheres one by one,
// lost 10-20 %. (At 0.3 AVX-512 frames were no faster than at 0.5.)
inline constexpr double kSahSphereTestCost = 0.5;
inline constexpr double kSahTriangleTestCost = 2.0 / 3.0;
inline constexpr double kSahOtherTestCost = 1.0;
// A split with an empty side costs this much less: a ray crosses empty space in one step,
// and cutting it away early keeps the cells around the shapes tight. From 0.35 on, cuts that
// take off thin slabs win so often that branches run into the depth limit, which then ends
// them in leaves of dozens of shapes. Before the fence around the scene's box
// (kd_scene_enclosure.h), 0.3 served best, partly by cutting the box's own empty margins;
// with the fence, 0.1 took 0.93-0.97 of the time of 0.3 on the meshes, the grown clusters
// and the scattered spheres alike with AVX-512 and AVX2 (SSE2: 0.97-1.03), and 0.05, 0.15
// and 0.2 about as little, 0 less.
inline constexpr double kSahEmptyBonus = 0.1;
// Depth limits: 8 + 1.3 log2(N) levels, the usual bound past which splits rarely pay, and
// never beyond kSahMaxDepth, which also bounds the build's recursion.
inline constexpr int kSahMaxDepth = 48;

// The cost of one shape's test in a tree over these shapes: the mean of their kinds' costs.
// One figure for the whole tree keeps the plane search counting shapes; scenes that mix kinds
// mostly keep them apart in space anyway. 1 for no shapes.
double sahTestCost(std::size_t spheres, std::size_t triangles, std::size_t others);

// The depth limit of a tree over `shapeCount` shapes.
int sahDepthLimit(std::size_t shapeCount);

// Whether the build fences off the space around the scene's box (kdtree/kd_scene_enclosure.h)
// once the surface-area heuristic has built the tree inside.
enum class SahFence { AroundScene, None };

// Replaces the tree with one built over `shapes`, a list of Shape pointers, by the surface
// area heuristic, fenced as `fence` says; then gives its leaves their records
// (KdTree::linkLeafRecords). A leaf lists its shapes in the order of `shapes`. Shapes that
// overlap no cell (NaN bounds, or bounds beyond the unbounded coordinate) are left out of
// every leaf. Ends the process (dieOutOfMemory) when the memory for the tree runs out.
void buildSahTree(KdTree& tree, const ListNode* shapes, SahFence fence = SahFence::AroundScene);

}  // namespace vrel
