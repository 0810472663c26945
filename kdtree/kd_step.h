#pragma once

// One step of the walk from leaf to leaf, written once over a lane type L (core/lanes.h) that
// holds the rays of one walk: a single ray (KdCursor, L = lanes::OneRay) or neighbouring rays
// walked together (KdRayPacket, L = lanes::FourRays). Every lane makes exactly the float and
// double operations of every other, so each ray chooses the same face, forms the same exit
// point and reaches the same leaf at any width.
//
// A step out of a leaf, for rays with origin o and direction d:
// 1. The exit face. Per axis a the face the ray heads for (the max face when d_a > 0, else the
//    min face) at n_a = faceValue - o_a along the axis; the face reached first is the one with
//    the least n_a / d_a (exitAxis).
// 2. The exit point o + t d, t = n_b / d_b on the exit axis b.
// 3. The next leaf. The leaf the last step through that face reached, when the exit point lies
//    strictly inside its arrival bounds: that proves the full descent would end there too.
//    Otherwise the descent from the far side of the face towards the exit point, whose leaf
//    the face then remembers (where it may). Several rays take the step together only where
//    they all choose the same face and all reach the same leaf; elsewhere they part.
//
// A step takes the lanes of a mask: the others (rays that have finished, or gone another way)
// wait, and neither their choices nor their points count. The single ray's mask is its one
// lane.
//
// Everything here is a template on L and calls, besides L's own members, nothing inline but
// the exits' RelaxedPointer members, which are always inlined: a width built with other target
// flags in a translation unit of its own then shares no code with the others. (It reads one
// variable besides, the thread's stepsWriteExitCaches: data, not code.)

#include <type_traits>

#include "kdtree/kd_leaf_record.h"
#include "kdtree/kd_node.h"

namespace vrel {

// The faces rays look at: for each axis the side they head for, as L::facesAhead reads it,
// the face they leave a leaf by (side * 3 + axis) and the one opposite, by which they enter
// the next.
template <class L>
struct KdFaces {
    typename L::Heading heading;
    int exitFace[3];
    int entryFace[3];
};

// What a walk needs of its rays that does not change from step to step, formed once.
template <class L>
struct KdRays {
    using Axes = typename L::Axes;
    using Mask = typename L::Mask;

    KdRays(const Axes& origins, const Axes& directions) : origin(origins), direction(directions) {
        alignas(16) static constexpr float kZeroRow[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const Axes zero = L::row(kZeroRow);
        // A zero or negative component looks at the min face.
        const typename L::AxesMask towardsMax = L::lessPerAxis(zero, direction);
        const int allMax = L::axesWhereAll(towardsMax);  // bit a: every lane heads for max on a
        sidesShared = allMax == L::axesWhereAny(towardsMax);
        const Sides& sides = kSides[allMax];
        for (int a = 0; a < 3; ++a) {
            faces.exitFace[a] = sides.exitFace[a];
            faces.entryFace[a] = sides.entryFace[a];
        }
        faces.heading = L::heading(towardsMax, sides.side);
        const typename L::AxesMask zeroComponents = L::equalPerAxis(direction, zero);
        anyZero = L::axesWhereAny(zeroComponents) != 0;
        // Read only by the step for rays with zero components.
        if (anyZero) {
            const auto zeroBits = L::bits(zeroComponents);
            for (int a = 0; a < 3; ++a) zeroLanes[a] = static_cast<Mask>(zeroBits >> a * L::kLanes & L::kAll);
        }
        dirWide = L::widen(direction);
        dirSquared = L::mul(dirWide, dirWide);
    }

    // The faces of rays that head for the max face on the axes of `sides` (bit a for axis a)
    // and for the min face on the others; for the lane types that look at one side per axis
    // for all their lanes (several lanes).
    static KdFaces<L> facesFor(int sides) {
        const Sides& heading = kSides[sides];
        KdFaces<L> f;
        f.heading = L::heading(typename L::AxesMask{}, heading.side);
        for (int a = 0; a < 3; ++a) {
            f.exitFace[a] = heading.exitFace[a];
            f.entryFace[a] = heading.entryFace[a];
        }
        return f;
    }

    // The lanes of `lanes` with a zero direction component.
    Mask withZeros(Mask lanes) const {
        return anyZero ? static_cast<Mask>((zeroLanes[0] | zeroLanes[1] | zeroLanes[2]) & lanes) : 0;
    }

    Axes origin;
    Axes direction;
    typename L::WideAxes dirWide;     // the direction widened to double, exactly
    typename L::WideAxes dirSquared;  // its squares in double, exact too
    // The faces all lanes look at, where they all head for the same side on every axis
    // (sidesShared); a single ray's always.
    KdFaces<L> faces;
    Mask zeroLanes[3];  // per axis, the lanes with a zero component; set only when anyZero
    bool anyZero;       // some lane has a zero direction component
    bool sidesShared;   // on every axis all lanes head for the same side

private:
    struct Sides {
        int side[3];
        int exitFace[3];
        int entryFace[3];
    };
    static constexpr Sides sidesFor(int maxSides) {
        Sides sides{};
        for (int a = 0; a < 3; ++a) {
            sides.side[a] = maxSides >> a & 1 ? CellRefs::kMaxSide : CellRefs::kMinSide;
            sides.exitFace[a] = sides.side[a] * 3 + a;
            sides.entryFace[a] = (CellRefs::kMaxSide - sides.side[a]) * 3 + a;
        }
        return sides;
    }
    // By the axes heading for the max face (bit a for axis a).
    static constexpr Sides kSides[8] = {sidesFor(0), sidesFor(1), sidesFor(2), sidesFor(3),
                                        sidesFor(4), sidesFor(5), sidesFor(6), sidesFor(7)};
};

template <class L>
struct KdStep {
    using Axes = typename L::Axes;
    using Mask = typename L::Mask;
    using Rays = KdRays<L>;
    using Faces = KdFaces<L>;
    using Exit = KdLeafRecord::Exit;

    // Where a step took the rays: the next leaf's record, or null when they left the tree
    // (leftTree) or would part (several lanes only).
    struct To {
        const KdLeafRecord* leaf;
        bool leftTree;
    };

    // The step out of `leaf` for the rays of `lanes`, which look at `faces` (for several
    // lanes: all head for the same side on every axis). Rays whose direction has zero
    // components take the form kZeroComponents; the other form is for rays without any.
    template <bool kZeroComponents>
    static To take(const Rays& rays, const Faces& faces, const KdLeafRecord& leaf, Mask lanes) {
        // n_a, the signed distance along each axis to the face ahead, and d_a n_a in double.
        const Axes n = L::sub(L::facesAhead(leaf.faces.min, leaf.faces.max, faces.heading), rays.origin);
        const typename L::WideAxes crossed = L::mul(L::widen(n), rays.dirWide);
        // One copy of the rest per axis: the axis is then known from the branch taken, which
        // the processor predicts, instead of being data that every later load waits for.
        switch (exitAxis<kZeroComponents>(rays, crossed, lanes)) {
        case 0:
            return leaveThrough<0>(rays, faces, leaf, n, lanes);
        case 1:
            return leaveThrough<1>(rays, faces, leaf, n, lanes);
        case 2:
            return leaveThrough<2>(rays, faces, leaf, n, lanes);
        default:
            return {nullptr, false};
        }
    }

    // The step of all lanes, which look at the rays' own faces.
    template <bool kZeroComponents>
    static To take(const Rays& rays, const KdLeafRecord& leaf) {
        return take<kZeroComponents>(rays, rays.faces, leaf, L::kAll);
    }

    // Each lane's own step out of `leaf`, for every lane of `lanes`: next[i] receives the
    // record that ray i's step on its own reaches, or null where it leaves the tree. For the
    // lanes where take() finds that the rays part; the same conditions.
    template <bool kZeroComponents>
    static void takeEach(const Rays& rays, const Faces& faces, const KdLeafRecord& leaf, Mask lanes,
                         const KdLeafRecord* (&next)[L::kLanes]) {
        const Axes n = L::sub(L::facesAhead(leaf.faces.min, leaf.faces.max, faces.heading), rays.origin);
        const typename L::WideAxes crossed = L::mul(L::widen(n), rays.dirWide);
        const ExitLanes exit = exitLanes<kZeroComponents>(rays, crossed, lanes);
        const Mask onX = lanes & ~exit.yBeforeX & ~exit.zFirst;
        const Mask onY = lanes & exit.yBeforeX & ~exit.zFirst;
        const Mask onZ = lanes & exit.zFirst;
        if (onX != 0) leaveEach<0>(rays, faces, leaf, n, onX, next);
        if (onY != 0) leaveEach<1>(rays, faces, leaf, n, onY, next);
        if (onZ != 0) leaveEach<2>(rays, faces, leaf, n, onZ, next);
    }

    // Lanes whose point lies strictly inside the bounds on every axis. A point strictly inside
    // a leaf's faces (KdLeafRecord::faces) is strictly on the leaf's side of every plane above
    // the leaf, so the descent from any ancestor towards it, whatever its tie rule, ends in the
    // leaf. (A point beyond +-kUnbounded lies in its outermost cell too, but not strictly inside
    // the faces: it takes the descent.)
    static Mask strictlyInside(const KdBounds& bounds, const Axes& p) {
        return L::onEveryAxis(
            L::both(L::lessPerAxis(L::row(bounds.min), p), L::lessPerAxis(p, L::row(bounds.max))));
    }

    // Lanes whose point lies outside the leaf's closed cell on some axis: CellRefs::contains
    // negated, a point on a face inside, an unbounded face excluding nothing (a NaN coordinate
    // is inside, as there).
    static Mask outsideCell(const KdLeafRecord& leaf, const Axes& p) {
        alignas(16) static constexpr float kLowest[4] = {-kUnbounded, -kUnbounded, -kUnbounded, -kUnbounded};
        alignas(16) static constexpr float kHighest[4] = {kUnbounded, kUnbounded, kUnbounded, kUnbounded};
        const Axes low = L::row(leaf.faces.min);
        const Axes high = L::row(leaf.faces.max);
        const typename L::AxesMask below = L::both(L::lessPerAxis(p, low), L::lessPerAxis(L::row(kLowest), low));
        const typename L::AxesMask above = L::both(L::lessPerAxis(high, p), L::lessPerAxis(high, L::row(kHighest)));
        return L::onAnyAxis(L::either(below, above));
    }

    // strictlyInside for the leaf's arrival bounds through its face entryFace: the cell with
    // that face opened (kOpenedFace). The same holds for them when the point arrives through a
    // face that is the plane the step crossed (see mayRemember). Inlined always: a call would
    // pass the points through memory, at every step that finds a leaf cached.
    [[gnu::always_inline]] static Mask strictlyInsideOnArrival(const KdLeafRecord& leaf, int entryFace,
                                                               const Axes& p) {
        const KdBounds& opened = kOpenedFace[entryFace];
        return L::onEveryAxis(L::both(L::lessPerAxis(L::rowMin(leaf.faces.min, opened.min), p),
                                      L::lessPerAxis(p, L::rowMax(leaf.faces.max, opened.max))));
    }

    // Whether m holds every lane of `lanes` (a single ray's mask is its one lane or none).
    static bool every(Mask m, Mask lanes) {
        if constexpr (L::kLanes == 1) {
            return m != 0;
        } else {
            return (m & lanes) == lanes;
        }
    }
    // Whether m holds no lane of `lanes`.
    static bool none(Mask m, Mask lanes) {
        if constexpr (L::kLanes == 1) {
            return m == 0;
        } else {
            return (m & lanes) == 0;
        }
    }

    // Descends from `node` to the leaf that holds p. A point exactly on a splitting plane goes
    // to the low child.
    static const KdNode* descend(const KdNode* node, Vec3 p) {
        while (node->children[0] != nullptr) {
            node = node->children[node->split < along(p, node->axis) ? 1 : 0];
        }
        return node;
    }
    // The same descent over the walk's nodes, to the leaf's record.
    static const KdLeafRecord* descend(const KdWalkNode* node, Vec3 p) {
        while (!node->isLeaf()) node = node->child(node->split < along(p, node->axis()) ? 1 : 0);
        return node->record();
    }

    // An exit caches only leaves entered through the exit's own plane: those whose face
    // `entryFace` is formed by the same node as the face `exitFace` of the leaf left. Such a
    // leaf lies in the far side's subtree with no plane between the far side and itself on the
    // entry face; on every other face, an exit point strictly inside is strictly on the leaf's
    // side of every plane between them, so the descent, whatever its tie rule, would end there.
    static bool mayRemember(const KdLeafRecord& from, int exitFace, const KdLeafRecord& leaf, int entryFace) {
        return leaf.run().faceNodeOf(entryFace) == from.run().faceNodeOf(exitFace);
    }

    // Whether the leaf's face (side * 3 + axis) is unbounded, so that a ray leaving through it
    // leaves the tree: its coordinate there is +-kUnbounded, where no plane lies.
    static bool opensOutward(const KdLeafRecord& leaf, int face) {
        return face < 3 ? leaf.faces.min[face] == -kUnbounded : leaf.faces.max[face - 3] == kUnbounded;
    }

private:
    // Per lane, which face the ray reaches first: yBeforeX where the face ahead on y comes
    // before the one on x, zFirst where the face on z comes before the earlier of those two.
    struct ExitLanes {
        Mask yBeforeX;
        Mask zFirst;
    };

    // The face reached first: n_a / d_a < n_b / d_b, compared as (d_a n_a) d_b^2 <
    // (d_b n_b) d_a^2 in double (an unbounded face overflows float for long directions). Then,
    // per lane: y replaces x where it is reached first, z replaces the winner where it is.
    // A zero component never wins against a non-zero one; on equal parameters the earlier
    // axis stays. Right in the lanes of `lanes`.
    template <bool kZeroComponents>
    static ExitLanes exitLanes(const Rays& rays, const typename L::WideAxes& crossed, Mask lanes) {
        const auto before = [&rays, &crossed](auto later, auto earlier) {
            constexpr int a = decltype(later)::value;
            constexpr int b = decltype(earlier)::value;
            const Mask first = reachedFirst<a, b>(crossed, rays.dirSquared);
            if constexpr (!kZeroComponents) {
                return first;
            } else {
                return static_cast<Mask>((first | rays.zeroLanes[b]) & ~rays.zeroLanes[a]);
            }
        };
        constexpr std::integral_constant<int, 0> x{};
        constexpr std::integral_constant<int, 1> y{};
        constexpr std::integral_constant<int, 2> z{};
        const Mask yBeforeX = before(y, x);
        // Per lane, z must come before the winner of x and y; only the comparisons some lane
        // needs are made.
        Mask zFirst;
        if (every(yBeforeX, lanes)) {
            zFirst = before(z, y);
        } else if (none(yBeforeX, lanes)) {
            zFirst = before(z, x);
        } else {
            zFirst = (yBeforeX & before(z, y)) | (~yBeforeX & before(z, x));
        }
        return {yBeforeX, zFirst};
    }

    // The exit axis the lanes of `lanes` share, or -1 where they differ.
    template <bool kZeroComponents>
    static int exitAxis(const Rays& rays, const typename L::WideAxes& crossed, Mask lanes) {
        const ExitLanes exit = exitLanes<kZeroComponents>(rays, crossed, lanes);
        if (every(exit.zFirst, lanes)) return 2;
        if (!none(exit.zFirst, lanes)) return -1;
        if (none(exit.yBeforeX, lanes)) return 0;
        if (every(exit.yBeforeX, lanes)) return 1;
        return -1;
    }

    // Lanes where the face ahead on axis a comes before the one on axis b.
    template <int a, int b>
    static Mask reachedFirst(const typename L::WideAxes& crossed, const typename L::WideAxes& squared) {
        return L::less(L::mul(L::template component<a>(crossed), L::template component<b>(squared)),
                       L::mul(L::template component<b>(crossed), L::template component<a>(squared)));
    }

    // The exit point o + t d, t = n_b / d_b, of every lane.
    template <int b>
    static Axes exitPoint(const Rays& rays, const Axes& n) {
        const auto t = L::divide(L::template component<b>(n), L::template component<b>(rays.direction));
        return L::add(rays.origin, L::scale(t, rays.direction));
    }

    // A point of the first lane of `lanes`.
    static Vec3 firstOf(const Axes& p, Mask lanes) {
        if constexpr (L::kLanes == 1) {
            return L::firstLane(p);
        } else {
            return L::lane(p, __builtin_ctz(static_cast<unsigned>(lanes)));
        }
    }

    template <int b>
    static To leaveThrough(const Rays& rays, const Faces& faces, const KdLeafRecord& leaf, const Axes& n,
                           Mask lanes) {
        const int exitFace = faces.exitFace[b];
        if (opensOutward(leaf, exitFace)) return {nullptr, true};
        const Exit& exit = leaf.exit[exitFace];
        const Axes exitPoint = KdStep::exitPoint<b>(rays, n);
        const int entryFace = faces.entryFace[b];
        const KdLeafRecord* cached = exit.lastReached.load();
        if (cached != nullptr && every(strictlyInsideOnArrival(*cached, entryFace, exitPoint), lanes)) {
            return {cached, false};
        }
        // The first lane's own leaf. Every other lane strictly inside its arrival bounds would
        // descend to it too, as with any cached leaf.
        const KdLeafRecord* reached = descend(farSide(leaf, exitFace), firstOf(exitPoint, lanes));
        const bool remembered = remember(exit, leaf, exitFace, *reached, entryFace);
        if constexpr (L::kLanes == 1) {
            return {reached, false};
        } else {
            // The arrival bounds prove only the leaves an exit may cache; and a reached leaf
            // that is the cached one has failed the test already.
            if (!remembered || reached == cached ||
                !every(strictlyInsideOnArrival(*reached, entryFace, exitPoint), lanes)) {
                return {nullptr, false};
            }
            return {reached, false};
        }
    }

    // The lanes of `lanes`, which all leave through the face on axis b: each reaches the leaf
    // its own descent ends in. One descent settles every lane whose exit point lies strictly
    // inside the reached leaf's arrival bounds, when the exit may cache that leaf (the proof
    // of leaveThrough); the cached leaf settles its lanes likewise.
    template <int b>
    static void leaveEach(const Rays& rays, const Faces& faces, const KdLeafRecord& leaf, const Axes& n,
                          Mask lanes, const KdLeafRecord* (&next)[L::kLanes]) {
        const int exitFace = faces.exitFace[b];
        if (opensOutward(leaf, exitFace)) {
            settle(lanes, nullptr, lanes, next);
            return;
        }
        const Exit& exit = leaf.exit[exitFace];
        const Axes exitPoint = KdStep::exitPoint<b>(rays, n);
        const int entryFace = faces.entryFace[b];
        Mask open = lanes;
        const KdLeafRecord* cached = exit.lastReached.load();
        if (cached != nullptr) {
            open = settle(open, cached, strictlyInsideOnArrival(*cached, entryFace, exitPoint), next);
        }
        while (open != 0) {
            const int first = __builtin_ctz(static_cast<unsigned>(open));
            const KdLeafRecord* reached = descend(farSide(leaf, exitFace), L::lane(exitPoint, first));
            Mask proven = static_cast<Mask>(1 << first);
            if (remember(exit, leaf, exitFace, *reached, entryFace)) {
                proven |= strictlyInsideOnArrival(*reached, entryFace, exitPoint);
            }
            open = settle(open, reached, proven, next);
        }
    }

    // next[i] = to for the lanes of `open` in `proven`; returns the lanes of `open` left.
    static Mask settle(Mask open, const KdLeafRecord* to, Mask proven, const KdLeafRecord* (&next)[L::kLanes]) {
        const Mask settled = open & proven;
        for (Mask rest = settled; rest != 0; rest &= rest - 1) next[__builtin_ctz(static_cast<unsigned>(rest))] = to;
        return open & ~settled;
    }

    // The subtree beyond the leaf's bounded face (side * 3 + axis): the child on that side of
    // the node whose plane forms the face.
    static const KdWalkNode* farSide(const KdLeafRecord& leaf, int face) {
        return leaf.run().faceNodeOf(face)->child(face / 3);
    }

    // Caches the leaf reached through the face `exitFace` of `from` on the exit, when the exit
    // may hold it and this thread writes the caches; returns whether the exit may hold it.
    static bool remember(const Exit& exit, const KdLeafRecord& from, int exitFace, const KdLeafRecord& reached,
                         int entryFace) {
        if (!mayRemember(from, exitFace, reached, entryFace)) return false;
        if (stepsWriteExitCaches) exit.lastReached.store(&reached);
        return true;
    }

    static float along(const Vec3& p, int axis) { return (&p.x)[axis]; }
};

}  // namespace vrel
