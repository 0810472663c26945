#pragma once

// Scene::findClosestHit for neighbouring rays walked together, written once over a lane type L
// (core/lanes_*.h) and compiled by each width's own unit (lane_kernels_*.cpp). The rays walk
// the tree as one packet: at every leaf each sphere is tested against all of them at once, each
// triangle is first tried on all of them at once and then only on the rays that may hit it, and
// one step (kdtree/kd_step.h) takes all of them to the next leaf. A ray left on its own tries
// a leaf's spheres and triangles a packet's width at a time instead, and so does each of a few
// rays in a leaf of many shapes, where that takes fewer passes. Where they would part, each
// goes on with the rays that reach the same leaf, in a group of its own; a ray whose hit is
// accepted, or that leaves the tree, drops out of its group, and the others go on without it.
//
// Every rule of the walk of one ray holds for each ray, so each gets exactly the hit its own
// walk gets, bit for bit:
// - it starts in the leaf that holds its origin, and visits the leaves its own walk visits;
// - it asks a shape again only where asking again cannot change its hit (the shapes already
//   tested are remembered per ray, as far as a small table holds them);
// - it takes a hit only at t > 0 and strictly nearer than its best so far, so of equal
//   distances the shape listed first in the leaf visited first wins;
// - the sphere test is Sphere::hit's formula, operation for operation in each lane; a triangle
//   is passed over only by rays that Triangle::hit's own float steps, done alike in each lane,
//   send away, and the rest ask Triangle::hit itself (both tests in lanes have files of their
//   own: render/sphere_tests_in_lanes.h, render/triangle_tests_in_lanes.h);
// - the nearest candidate is accepted only in a leaf whose closed cell holds its point
//   (o + t d, formed as there), and dropped when the ray leaves the tree;
// - its step count is the cells it left without accepting a hit.
//
// Only templates on L live here, and they call nothing inline that is not a member of one of
// them (or of L): each width's unit then shares no code with the others.

#include <cstddef>
#include <cstdint>

#include "core/constants.h"
#include "geometry/shape.h"
#include "kdtree/kd_step.h"
#include "render/lane_kernels.h"
#include "render/lane_masks.h"
#include "render/sphere_tests_in_lanes.h"
#include "render/triangle_tests_in_lanes.h"

namespace vrel {

template <class L>
class ClosestHitsInLanes {
public:
    static constexpr int kLanes = L::kLanes;
    static_assert(kLanes <= kMaxLanes, "a packet holds at most kMaxLanes rays");

    // LaneKernels::closestHits at this width.
    static void find(const KdNode* root, const PacketRays& rays, int lanes, const KdNode* const* hints,
                     int fewestTogether, PacketScratch& scratch, PacketHits& hits) {
        ClosestHitsInLanes walk(rays, fewestTogether, scratch, hits);
        walk.placeOrigins(root, static_cast<Mask>(lanes), hints);
        while (walk.groupCount > 0) {
            const Group group = walk.groups[--walk.groupCount];
            walk.follow(group);
        }
    }

private:
    using Mask = typename L::Mask;
    using Floats = typename L::Floats;
    using Axes = typename L::Axes;
    using Step = KdStep<L>;
    using Rays = KdRays<L>;
    using Masks = LaneMasks<L>;
    using Spheres = SphereTestsInLanes<L>;
    using Triangles = TriangleTestsInLanes<L>;
    using RaySpace = typename Triangles::RaySpace;
    using Filtered = typename Triangles::Filtered;

    // Rays that stand in the same leaf, head for the same side on every axis and have taken
    // the same number of steps.
    struct Group {
        const KdLeafRecord* leaf;
        Mask lanes;
        int steps;
        int sides;  // bit a: the rays head for the max face on axis a
    };

    // The shapes asked are kept in the scratch's table, so that a look-up costs the same however
    // many shapes the rays have met. A shape whose slot another takes is forgotten: a ray may
    // then ask it again, which cannot change its hit (the same distance never beats itself), as
    // when the single walk's list has no node.
    static std::size_t testedSlot(const Shape* shape) {
        // Fibonacci hashing: the top bits of the address times 2^64 / phi.
        const std::uint64_t key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(shape));
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - PacketScratch::kAskedSlotBits));
    }

    // The number of a new walk with this scratch. When the numbers wrap around, the table is
    // cleared, so that no slot of a walk long past counts as this one's.
    static std::uint32_t beginWalk(PacketScratch& scratch) {
        if (++scratch.walk == 0) {
            for (PacketScratch::Asked& slot : scratch.asked) slot = {nullptr, 0, 0};
            scratch.walk = 1;
        }
        return scratch.walk;
    }

    ClosestHitsInLanes(const PacketRays& rays, int fewestTogether, PacketScratch& scratch, PacketHits& out)
        : packet(rays),
          fewestTogether(fewestTogether),
          asked(scratch.asked),
          walkNumber(beginWalk(scratch)),
          hits(out),
          walk(loadAxes(rays.origin), loadAxes(rays.direction)) {
        const Axes& direction = walk.direction;
        const Floats zero = L::broadcast(0.0f);
        // A zero or negative component looks at the min face (as KdRays decides).
        for (int a = 0; a < 3; ++a) towardsMax[a] = L::less(zero, direction.axis[a]);
        const Floats* d = direction.axis;
        dirSquared = L::add(L::add(L::mul(d[0], d[0]), L::mul(d[1], d[1])), L::mul(d[2], d[2]));
        best = L::broadcast(kFltMax);
        candidatePoint = {{zero, zero, zero}};
    }

    static Axes loadAxes(const float (&rows)[3][kMaxLanes]) {
        return {{L::load(rows[0]), L::load(rows[1]), L::load(rows[2])}};
    }


    Vec3 originOf(int lane) const {
        return {packet.origin[0][lane], packet.origin[1][lane], packet.origin[2][lane]};
    }
    Vec3 directionOf(int lane) const {
        return {packet.direction[0][lane], packet.direction[1][lane], packet.direction[2][lane]};
    }
    static float laneOf(Floats values, int lane) {
        alignas(64) float lanes[kLanes];
        L::store(values, lanes);
        return lanes[lane];
    }

    // Each ray's first leaf: the hint, when the origin lies strictly inside its cell (see
    // KdCursor::locateFromRoot), else the descent from the root. Every other ray whose origin
    // lies strictly inside that leaf's cell starts there too.
    void placeOrigins(const KdNode* root, Mask lanes, const KdNode* const* hints) {
        hits.firstOrigin = nullptr;
        for (Mask open = lanes; open != 0;) {
            const int first = Masks::lowest(open);
            const KdNode* hint = hints[first];
            const Mask inHint = hint != nullptr ? Step::strictlyInside(hint->record->faces, walk.origin) : 0;
            const KdNode* leaf = hint;
            Mask here = inHint & open;
            if ((inHint & Masks::bit(first)) == 0) {
                leaf = Step::descend(root, originOf(first));
                here = (Step::strictlyInside(leaf->record->faces, walk.origin) & open) | Masks::bit(first);
            }
            if (hits.firstOrigin == nullptr) hits.firstOrigin = leaf;
            addGroups(leaf->record, here, 0);
            open &= ~here;
        }
    }

    // Groups for the rays of `lanes` in `leaf`, one per combination of sides they head for.
    void addGroups(const KdLeafRecord* leaf, Mask lanes, int steps) {
        while (lanes != 0) {
            const int first = Masks::lowest(lanes);
            Mask alike = lanes;
            int sides = 0;
            for (int a = 0; a < 3; ++a) {
                const bool max = (towardsMax[a] & Masks::bit(first)) != 0;
                alike &= max ? towardsMax[a] : ~towardsMax[a];
                sides |= max << a;
            }
            groups[groupCount++] = {leaf, alike, steps, sides};
            lanes &= ~alike;
        }
    }

    // The walk of one group to the end of every ray in it; rays that part from the first one
    // become groups of their own. A group of fewer than fewestTogether rays goes on ray by ray.
    void follow(Group group) {
        const KdLeafRecord* leaf = group.leaf;
        Mask lanes = group.lanes;
        int steps = group.steps;
        const KdFaces<L> faces = Rays::facesFor(group.sides);
        for (;;) {
            if (__builtin_popcount(static_cast<unsigned>(lanes)) < fewestTogether) {
                for (Mask rest = lanes; rest != 0; rest &= rest - 1) followAlone(leaf, Masks::lowest(rest), steps);
                return;
            }
            if (!leaf->empty()) {
                const Mask found = testShapes(*leaf, lanes);
                if (found != 0) {
                    for (int a = 0; a < 3; ++a) {
                        // o + t d, each component formed as t * d + o (pointAlong).
                        const Floats p = L::add(L::mul(best, walk.direction.axis[a]), walk.origin.axis[a]);
                        candidatePoint.axis[a] = L::select(found, p, candidatePoint.axis[a]);
                    }
                    withCandidate |= found;
                }
            }
            // Nothing further along can be nearer once a candidate's point lies in this cell
            // (faces count as inside).
            if (const Mask waiting = lanes & withCandidate; waiting != 0) {
                const Mask accepted = waiting & ~Step::outsideCell(*leaf, candidatePoint);
                if (accepted != 0) {
                    finish(accepted, leaf->leaf(), steps);
                    lanes &= ~accepted;
                    if (lanes == 0) return;
                }
            }
            ++steps;
            const bool zeros = walk.withZeros(lanes) != 0;
            const typename Step::To to = zeros ? Step::template take<true>(walk, faces, *leaf, lanes)
                                               : Step::template take<false>(walk, faces, *leaf, lanes);
            if (to.leaf != nullptr) {
                leaf = to.leaf;
                continue;
            }
            if (to.leftTree) {
                miss(lanes, steps);
                return;
            }
            // The rays part: each to the leaf its own step reaches.
            const KdLeafRecord* next[kLanes];
            if (zeros) {
                Step::template takeEach<true>(walk, faces, *leaf, lanes, next);
            } else {
                Step::template takeEach<false>(walk, faces, *leaf, lanes, next);
            }
            const Mask gone = lanesGoingTo(next, lanes, nullptr);
            if (gone != 0) {
                miss(gone, steps);
                lanes &= ~gone;
                if (lanes == 0) return;
            }
            leaf = next[Masks::lowest(lanes)];
            const Mask together = lanesGoingTo(next, lanes, leaf);
            for (Mask others = lanes & ~together; others != 0;) {
                const KdLeafRecord* to = next[Masks::lowest(others)];
                const Mask alike = lanesGoingTo(next, others, to);
                groups[groupCount++] = {to, alike, steps, group.sides};
                others &= ~alike;
            }
            lanes = together;
        }
    }

    // The rest of one ray's walk, from the leaf it has just reached, with the step of a single
    // ray (a packet's, with one lane in use, costs several times as much), and the leaf's
    // spheres and triangles in the lanes (nearestSphereAlone, nearestTriangleAlone). Every operation is
    // the packet lane's own, so the ray's hit is the same; shapes other than spheres and
    // triangles take the packet's tests on this lane alone.
    // A ray on its own asks a sphere or a triangle listed in several leaves again in each rather
    // than look it up, which costs more than the sphere test or the triangles' filter: asking
    // again cannot change its hit, since the same distance never beats itself (the filter
    // drops it).
    void followAlone(const KdLeafRecord* leaf, int lane, int steps) {
        using One = typename L::OneRay;
        using OneStep = KdStep<One>;
        const Mask me = Masks::bit(lane);
        const Vec3 origin = originOf(lane);
        const Vec3 direction = directionOf(lane);
        const KdRays<One> ray(One::point(origin), One::point(direction));
        const float a = laneOf(dirSquared, lane);
        // Formed at the first leaf with triangles: a ray of a scene of spheres never needs it.
        RaySpace space;
        bool spaceFormed = false;
        float nearest = laneOf(best, lane);
        const Shape* nearestShape = candidate[lane];
        bool waiting = (withCandidate & me) != 0;
        Vec3 point{laneOf(candidatePoint.axis[0], lane), laneOf(candidatePoint.axis[1], lane),
                   laneOf(candidatePoint.axis[2], lane)};
        for (;;) {
            bool found = false;
            for (const KdLeafShape& entry : *leaf) {
                if (entry.kind == Shape::Kind::Sphere) {
                    found |= Spheres::nearestSphereAlone(entry.spheres(), origin, direction, a, nearest, nearestShape);
                    continue;
                }
                if (entry.kind == Shape::Kind::Triangle) {
                    if (!spaceFormed) {
                        space = Triangles::raySpaceOf(direction);
                        spaceFormed = true;
                    }
                    found |= Triangles::nearestTriangleAlone(entry.triangles(), Ray{origin, direction}, space, nearest,
                                                             nearestShape);
                    continue;
                }
                if (untested(entry.shape, me) == 0) continue;
                best = L::select(me, L::broadcast(nearest), best);
                if (testOtherShape(entry, me) != 0) {
                    nearest = laneOf(best, lane);
                    nearestShape = candidate[lane];
                    found = true;
                }
            }
            if (found) {
                // o + t d, each component formed as t * d + o (pointAlong).
                point = {nearest * direction.x + origin.x, nearest * direction.y + origin.y,
                         nearest * direction.z + origin.z};
                waiting = true;
            }
            if (waiting && OneStep::outsideCell(*leaf, One::point(point)) == 0) {
                finishAlone(lane, leaf->leaf(), steps, nearestShape, nearest);
                return;
            }
            ++steps;
            const typename OneStep::To to = ray.anyZero ? OneStep::template take<true>(ray, *leaf)
                                                        : OneStep::template take<false>(ray, *leaf);
            if (to.leaf == nullptr) {
                finishAlone(lane, nullptr, steps, nullptr, nearest);
                return;
            }
            leaf = to.leaf;
        }
    }

    // finish for one ray, its nearest hit held apart from the packet's lanes.
    void finishAlone(int lane, const KdNode* leaf, int steps, const Shape* shape, float t) {
        hits.shape[lane] = leaf != nullptr ? shape : nullptr;
        hits.t[lane] = t;
        hits.leaf[lane] = leaf;
        hits.steps[lane] = steps;
    }

    static Mask lanesGoingTo(const KdLeafRecord* const (&next)[kLanes], Mask lanes, const KdLeafRecord* to) {
        Mask going = 0;
        for (Mask rest = lanes; rest != 0; rest &= rest - 1) {
            if (next[Masks::lowest(rest)] == to) going |= Masks::bit(Masks::lowest(rest));
        }
        return going;
    }

    // The leaf's shapes against the rays of `lanes`, in the leaf's order; returns the rays
    // whose best hit is now one of them. Spheres are tested on every lane again in each leaf
    // that lists them rather than looked up: the same distance never beats itself, and the
    // lanes' test costs about what the lookup did. A row of spheres longer than the rays left
    // would take passes of the packet goes to each ray on its own instead (on the grown
    // clusters and scattered spheres, whose leaves hold a dozen or more, 3-5 % of the frame).
    Mask testShapes(const KdLeafRecord& leaf, Mask lanes) {
        const Floats zero = L::broadcast(0.0f);
        Mask found = 0;
        for (const KdLeafShape& entry : leaf) {
            const Shape* shape = entry.shape;
            if (entry.kind == Shape::Kind::Triangle) {
                const KdLeafTriangles& triangles = entry.triangles();
                found |= raysFewerThanRows(lanes, triangles.count) ? testTrianglesRayByRay(triangles, lanes)
                                                                   : testTriangles(triangles, lanes);
                continue;
            }
            if (entry.kind != Shape::Kind::Sphere) {
                const Mask fresh = untested(shape, lanes);
                if (fresh != 0) found |= testOtherShape(entry, fresh);
                continue;
            }
            const KdLeafSpheres& spheres = entry.spheres();
            if (raysFewerThanRows(lanes, spheres.count)) {
                found |= testSpheresRayByRay(spheres, lanes);
                continue;
            }
            for (std::uint32_t i = 0; i < spheres.count; ++i) {
                const Floats t = sphereDistances(spheres.centerOf(i), spheres.radiusSquaredOf(i));
                const Mask nearer = lanes & L::less(zero, t) & L::less(t, best);
                if (nearer == 0) continue;
                best = L::select(nearer, t, best);
                const Shape* sphere = spheres.shapes()[i];
                for (Mask rest = nearer; rest != 0; rest &= rest - 1) candidate[Masks::lowest(rest)] = sphere;
                found |= nearer;
            }
        }
        return found;
    }

    // Sphere::hit in every lane: the smaller root t = (-b - sqrt(b * b - a * c)) / a with
    // e = origin - centre, b = dot(direction, e), a = dot(direction, direction),
    // c = dot(e, e) - radius * radius (the leaf's copy of the product). Where the single test
    // reports a miss (disc < 0) the square root, and so t, is NaN, which the acceptance (t > 0)
    // rejects as the miss is.
    Floats sphereDistances(Vec3 center, float radiusSquared) const {
        const Floats centers[3] = {L::broadcast(center.x), L::broadcast(center.y), L::broadcast(center.z)};
        const auto roots =
            Spheres::sphereRoots(walk.origin.axis, walk.direction.axis, dirSquared, centers, L::broadcast(radiusSquared));
        return roots.t;
    }

    // The leaf's triangles against the rays of `lanes`, one triangle at a time in the leaf's
    // order, each for the rays that have not asked it yet. Returns the rays whose best hit is
    // now one of them.
    Mask testTriangles(const KdLeafTriangles& triangles, Mask lanes) {
        if (!raySpacesReady) formRaySpaces();
        Mask found = 0;
        for (std::uint32_t i = 0; i < triangles.count; ++i) {
            const Shape* shape = triangles.shapes()[i];
            const Mask fresh = untested(shape, lanes);
            if (fresh == 0) continue;
            Vec3 corners[3];
            triangles.cornersOf(i, corners);
            const Filtered filtered = triangleCandidates(corners, fresh);
            found |= testOneByOne(filtered.candidates(), [&](int lane, const Ray& ray, float& t) {
                return Triangles::confirmHit(filtered, lane, corners, ray, t) ? shape : nullptr;
            });
        }
        return found;
    }

    // Whether the rays of `lanes` test a row of `count` shapes in fewer passes each on its own,
    // a packet's width of shapes at a time, than all together a shape at a time. (For triangles
    // on eight and sixteen lanes mesh frames took 0.85-0.9 of the time against triangles one at
    // a time always, and weighing a ray's pass at a half or twice a triangle's was no faster; on
    // four, where a pass over the packet costs little, they took 1.03-1.08 times as long. For
    // spheres, weighing a pass at a half or twice a sphere's changed frames by under 2 %.)
    static bool raysFewerThanRows(Mask lanes, std::uint32_t count) {
        if (kLanes < 8) return false;
        const std::uint32_t rays = static_cast<std::uint32_t>(__builtin_popcount(static_cast<unsigned>(lanes)));
        return rays * ((count + kLanes - 1) / kLanes) < count;
    }

    // A row of the leaf's shapes against the rays of `lanes`, each ray on its own:
    // testRow(lane, nearest) tests the row against that lane's ray as a ray alone does, with
    // its nearest distance so far, and says whether one of them became its hit. Returns the
    // rays whose best hit is now one of them.
    template <class TestRow>
    Mask testRayByRay(Mask lanes, TestRow testRow) {
        alignas(64) float nearest[kLanes];
        L::store(best, nearest);
        Mask found = 0;
        for (Mask rest = lanes; rest != 0; rest &= rest - 1) {
            const int i = Masks::lowest(rest);
            if (testRow(i, nearest[i])) found |= Masks::bit(i);
        }
        if (found != 0) best = L::load(nearest);
        return found;
    }

    // The leaf's row of spheres against the rays of `lanes`, each as nearestSphereAlone takes it.
    Mask testSpheresRayByRay(const KdLeafSpheres& spheres, Mask lanes) {
        alignas(64) float lengthSquared[kLanes];
        L::store(dirSquared, lengthSquared);
        return testRayByRay(lanes, [&](int i, float& nearest) {
            return Spheres::nearestSphereAlone(spheres, originOf(i), directionOf(i), lengthSquared[i], nearest,
                                               candidate[i]);
        });
    }

    // The leaf's triangles against the rays of `lanes`, each as nearestTriangleAlone takes it.
    Mask testTrianglesRayByRay(const KdLeafTriangles& triangles, Mask lanes) {
        if (!raySpacesReady) formRaySpaces();
        return testRayByRay(lanes, [&](int i, float& nearest) {
            return Triangles::nearestTriangleAlone(triangles, Ray{originOf(i), directionOf(i)}, raySpace[i], nearest,
                                                   candidate[i]);
        });
    }

    // triangleFilter for the rays of `lanes` against one triangle: it filters those in the
    // first one's ray space and leaves the others, whose space differs, undecided, to the
    // triangle's own test.
    Filtered triangleCandidates(const Vec3 (&corners)[3], Mask lanes) const {
        const RaySpace& space = raySpace[Masks::lowest(lanes)];
        const Mask alike = lanes & lanesInRaySpace[space.code];
        const int axes[3] = {space.kx, space.ky, space.kz};
        Floats corner[3][3], o[3];
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i) corner[i][k] = L::broadcast(Triangles::axisOf(corners[i], axes[k]));
            o[k] = walk.origin.axis[axes[k]];
        }
        Filtered filtered = Triangles::triangleFilter(corner, o, shearX, shearY, shearZ, best, alike);
        filtered.undecided |= lanes & ~alike;
        return filtered;
    }

    // Each ray's space for the triangle test, and the lanes in each.
    void formRaySpaces() {
        alignas(64) float sx[kLanes], sy[kLanes], sz[kLanes];
        for (Mask& m : lanesInRaySpace) m = 0;
        for (int i = 0; i < kLanes; ++i) {
            raySpace[i] = Triangles::raySpaceOf(directionOf(i));
            sx[i] = raySpace[i].shearX;
            sy[i] = raySpace[i].shearY;
            sz[i] = raySpace[i].shearZ;
            lanesInRaySpace[raySpace[i].code] |= Masks::bit(i);
        }
        shearX = L::load(sx);
        shearY = L::load(sy);
        shearZ = L::load(sz);
        raySpacesReady = true;
    }

    // A shape other than a sphere or a triangle against the rays of `lanes`, through its own
    // test (called out of line: see intersectOneRay). Returns the rays whose best hit it now is.
    Mask testOtherShape(const KdLeafShape& entry, Mask lanes) {
        const Shape& shape = *entry.shape;
        return testOneByOne(lanes, [&shape](int, const Ray& ray, float& t) { return intersectOneRay(shape, ray, t); });
    }

    // The rays of `lanes` one at a time through test(lane, ray, t), which gives the shape hit
    // and its distance, or null.
    template <class Test>
    Mask testOneByOne(Mask lanes, Test test) {
        if (lanes == 0) return 0;
        alignas(64) float nearest[kLanes];
        L::store(best, nearest);
        Mask nearer = 0;
        for (Mask rest = lanes; rest != 0; rest &= rest - 1) {
            const int i = Masks::lowest(rest);
            const Ray ray{originOf(i), directionOf(i)};
            float t;
            const Shape* hit = test(i, ray, t);
            if (hit != nullptr && t > 0.0f && t < nearest[i]) {
                nearest[i] = t;
                candidate[i] = hit;
                nearer |= Masks::bit(i);
            }
        }
        if (nearer != 0) best = L::load(nearest);
        return nearer;
    }

    // The rays of `lanes` that have not asked the shape yet; they have now.
    Mask untested(const Shape* shape, Mask lanes) {
        PacketScratch::Asked& slot = asked[testedSlot(shape)];
        if (slot.walk != walkNumber || slot.shape != shape) {
            slot = {shape, static_cast<std::uint32_t>(lanes), walkNumber};
            return lanes;
        }
        const Mask fresh = lanes & ~static_cast<Mask>(slot.lanes);
        slot.lanes |= static_cast<std::uint32_t>(fresh);
        return fresh;
    }

    // The rays of `lanes` accept their candidates in `leaf` after `steps` steps, or, with a
    // null leaf, leave the tree without a hit.
    void finish(Mask lanes, const KdNode* leaf, int steps) {
        if (lanes == 0) return;
        alignas(64) float t[kLanes];
        L::store(best, t);
        for (Mask rest = lanes; rest != 0; rest &= rest - 1) {
            const int i = Masks::lowest(rest);
            hits.shape[i] = leaf != nullptr ? candidate[i] : nullptr;
            hits.t[i] = t[i];
            hits.leaf[i] = leaf;
            hits.steps[i] = steps;
        }
    }

    // Rays that leave the tree; a candidate never confirmed inside a cell is dropped.
    void miss(Mask lanes, int steps) { finish(lanes, nullptr, steps); }

    const PacketRays& packet;
    const int fewestTogether;  // the fewest rays that walk on as a group
    PacketScratch::Asked (&asked)[PacketScratch::kAskedSlots];  // the shapes asked, this walk's slots
    const std::uint32_t walkNumber;                             // marked with this
    PacketHits& hits;
    Rays walk;  // every lane's ray, as the step reads it
    Floats dirSquared;         // dot(direction, direction), the sphere test's a
    Mask towardsMax[3];        // per axis, the rays heading for the max face
    Floats best;               // the nearest hit so far (t), FLT_MAX before any
    Axes candidatePoint;       // its point, where withCandidate
    Mask withCandidate = 0;    // rays with a candidate not yet accepted
    const Shape* candidate[kLanes];
    // The triangle test's ray spaces, formed when the rays meet their first triangle.
    bool raySpacesReady = false;
    RaySpace raySpace[kLanes];
    Mask lanesInRaySpace[6];
    Floats shearX, shearY, shearZ;
    Group groups[kLanes];      // groups waiting to be followed; their rays are disjoint
    int groupCount = 0;
};

}  // namespace vrel
