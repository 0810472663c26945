/*
 * Carries N rays through the same arithmetic, one array element per ray. Values enter by load,
 * broadcast or row, go through the lane-by-lane operations, and leave by store or as one lane's
 * vector. Comparisons of Floats or Wide give an int Mask with bit i for lane i; comparisons of
 * Axes keep a bool per axis and lane, which later calls fold into bits by lane, by axis or both.
 * The functions are static and share no state, so only the values passed tie one call to another.
 */
#pragma once

// The lane types in plain floats, for targets without SSE2: the same members as the types of
// core/lanes_sse2.h, each lane computed with the same float and double operations, so that
// every build walks and renders to the same bits.

#include <cmath>

#include "core/vec3.h"

namespace vrel::scalar {

// To nearest, ties to even, in the default rounding mode.
inline int roundToNearestInt(float value) { return static_cast<int>(std::lrint(value)); }

// Lanes of plain values: N rays, each value per axis and lane in an array.
template <int N>
struct PlainLanes {
    using OneRay = PlainLanes<1>;  // one of the rays, walked on its own
    static constexpr int kLanes = N;
    using Mask = int;
    // The N low bits: 1 for one lane, 15 for four. A lane mask equal to this means the test held
    // for the whole packet.
    static constexpr Mask kAll = (1 << N) - 1;

    struct Floats {
        float lane[N];
    };
    struct Axes {
        Floats axis[3];
    };
    // Kept as bools, so each entry is exactly 0 or 1 and can be shifted straight to its bit.
    struct AxesMask {
        bool lane[3][N];
    };
    struct Wide {
        double lane[N];
    };
    struct WideAxes {
        Wide axis[3];
    };
    struct Heading {
        int side[3];  // the side every lane heads for on each axis
    };

    static Floats load(const float* values) {
        Floats v;
        for (int i = 0; i < N; ++i) v.lane[i] = values[i];
        return v;
    }
    static void store(const Floats& v, float* values) {
        for (int i = 0; i < N; ++i) values[i] = v.lane[i];
    }
    // values[0] to values[count - 1] in the first count lanes (count from 1 to kLanes), zeros
    // in the others; nothing beyond them is read.
    static Floats loadFirst(const float* values, int count) {
        // The braces zero the lanes from count on; a count above N would write past the array.
        Floats v{};
        for (int i = 0; i < count; ++i) v.lane[i] = values[i];
        return v;
    }
    static Floats broadcast(float value) {
        Floats v;
        for (float& lane : v.lane) lane = value;
        return v;
    }
    // With four lanes, first = 8 gives 8, 9, 10, 11. Beyond 2^24 not every integer fits a float,
    // so neighbouring lanes could turn equal.
    static Floats countingFrom(int first) {
        Floats v;
        for (int i = 0; i < N; ++i) v.lane[i] = static_cast<float>(first + i);
        return v;
    }
    template <class Op>
    static Floats each(const Floats& a, const Floats& b, Op op) {
        Floats v;
        for (int i = 0; i < N; ++i) v.lane[i] = op(a.lane[i], b.lane[i]);
        return v;
    }
    static Floats add(const Floats& a, const Floats& b) { return each(a, b, [](float x, float y) { return x + y; }); }
    static Floats sub(const Floats& a, const Floats& b) { return each(a, b, [](float x, float y) { return x - y; }); }
    static Floats mul(const Floats& a, const Floats& b) { return each(a, b, [](float x, float y) { return x * y; }); }
    static Floats divide(const Floats& a, const Floats& b) {
        return each(a, b, [](float x, float y) { return x / y; });
    }
    static Floats sqrt(const Floats& a) {
        Floats v;
        for (int i = 0; i < N; ++i) v.lane[i] = std::sqrt(a.lane[i]);
        return v;
    }
    // Unary minus turns 0 into -0, which 0 - x would not.
    static Floats negate(const Floats& a) {
        Floats v;
        for (int i = 0; i < N; ++i) v.lane[i] = -a.lane[i];
        return v;
    }
    // A NaN on either side leaves the lane's bit clear. Less in lanes 1 and 3 gives 2 + 8 = 10.
    static Mask less(const Floats& a, const Floats& b) {
        Mask mask = 0;
        for (int i = 0; i < N; ++i) mask |= (a.lane[i] < b.lane[i]) << i;
        return mask;
    }
    // The shift binds tighter than the &, so bit i decides lane i: m = 5 takes a in lanes 0 and 2,
    // b elsewhere.
    static Floats select(Mask m, const Floats& a, const Floats& b) {
        Floats v;
        for (int i = 0; i < N; ++i) v.lane[i] = (m >> i & 1) != 0 ? a.lane[i] : b.lane[i];
        return v;
    }

    static Axes point(Vec3 p) { return {{broadcast(p.x), broadcast(p.y), broadcast(p.z)}}; }
    // Each of the first three values fills all lanes of its axis; the fourth is not read.
    static Axes row(const float (&values)[4]) {
        return {{broadcast(values[0]), broadcast(values[1]), broadcast(values[2])}};
    }
    // Per axis the lesser (rowMin) or greater (rowMax) of two rows, neither holding a NaN.
    static Axes rowMin(const float (&a)[4], const float (&b)[4]) {
        return {{broadcast(b[0] < a[0] ? b[0] : a[0]), broadcast(b[1] < a[1] ? b[1] : a[1]),
                 broadcast(b[2] < a[2] ? b[2] : a[2])}};
    }
    static Axes rowMax(const float (&a)[4], const float (&b)[4]) {
        return {{broadcast(a[0] < b[0] ? b[0] : a[0]), broadcast(a[1] < b[1] ? b[1] : a[1]),
                 broadcast(a[2] < b[2] ? b[2] : a[2])}};
    }
    static Vec3 firstLane(const Axes& v) { return {v.axis[0].lane[0], v.axis[1].lane[0], v.axis[2].lane[0]}; }
    static Vec3 lane(const Axes& v, int i) { return {v.axis[0].lane[i], v.axis[1].lane[i], v.axis[2].lane[i]}; }
    template <int axis>
    static const Floats& component(const Axes& v) {
        return v.axis[axis];
    }

    static Heading heading(const AxesMask&, const int (&side)[3]) { return {{side[0], side[1], side[2]}}; }
    // Per axis, the face value of the side the rays head for: of the min row or the max row.
    static Axes facesAhead(const float (&min)[4], const float (&max)[4], const Heading& heading) {
        // Sides 1, 0, 1 pick max[0], min[1] and max[2]. One choice serves all lanes, so rays that
        // head different ways on an axis cannot share a Heading.
        return {{broadcast((heading.side[0] != 0 ? max : min)[0]), broadcast((heading.side[1] != 0 ? max : min)[1]),
                 broadcast((heading.side[2] != 0 ? max : min)[2])}};
    }

    static Axes add(const Axes& a, const Axes& b) {
        return {{add(a.axis[0], b.axis[0]), add(a.axis[1], b.axis[1]), add(a.axis[2], b.axis[2])}};
    }
    static Axes sub(const Axes& a, const Axes& b) {
        return {{sub(a.axis[0], b.axis[0]), sub(a.axis[1], b.axis[1]), sub(a.axis[2], b.axis[2])}};
    }
    // t varies by lane, not by axis: lane i's x, y and z are all multiplied by t.lane[i].
    static Axes scale(const Floats& t, const Axes& v) {
        return {{mul(t, v.axis[0]), mul(t, v.axis[1]), mul(t, v.axis[2])}};
    }

    template <class Op>
    static AxesMask compare(const Axes& a, const Axes& b, Op op) {
        AxesMask m;
        for (int axis = 0; axis < 3; ++axis) {
            for (int i = 0; i < N; ++i) m.lane[axis][i] = op(a.axis[axis].lane[i], b.axis[axis].lane[i]);
        }
        return m;
    }
    static AxesMask lessPerAxis(const Axes& a, const Axes& b) {
        return compare(a, b, [](float x, float y) { return x < y; });
    }
    // Exact equality: 0 equals -0, and a NaN equals nothing, itself included.
    static AxesMask equalPerAxis(const Axes& a, const Axes& b) {
        return compare(a, b, [](float x, float y) { return x == y; });
    }
    static AxesMask both(const AxesMask& a, const AxesMask& b) {
        AxesMask m;
        for (int axis = 0; axis < 3; ++axis) {
            for (int i = 0; i < N; ++i) m.lane[axis][i] = a.lane[axis][i] & b.lane[axis][i];
        }
        return m;
    }
    static AxesMask either(const AxesMask& a, const AxesMask& b) {
        AxesMask m;
        for (int axis = 0; axis < 3; ++axis) {
            for (int i = 0; i < N; ++i) m.lane[axis][i] = a.lane[axis][i] | b.lane[axis][i];
        }
        return m;
    }
    // Folds across the axes, giving a bit per lane; axesWhereAll and axesWhereAny fold across the
    // lanes instead, giving a bit per axis.
    static Mask onEveryAxis(const AxesMask& m) {
        Mask mask = 0;
        for (int i = 0; i < N; ++i) mask |= (m.lane[0][i] & m.lane[1][i] & m.lane[2][i]) << i;
        return mask;
    }
    static Mask onAnyAxis(const AxesMask& m) {
        Mask mask = 0;
        for (int i = 0; i < N; ++i) mask |= (m.lane[0][i] | m.lane[1][i] | m.lane[2][i]) << i;
        return mask;
    }
    // With four lanes, axis 1 in lane 2 lands on bit 1 * 4 + 2 = 6. An int has room for the three
    // groups up to ten lanes.
    static int bits(const AxesMask& m) {
        int mask = 0;
        for (int axis = 0; axis < 3; ++axis) {
            for (int i = 0; i < N; ++i) mask |= m.lane[axis][i] << (axis * N + i);
        }
        return mask;
    }

    // If axis 0 holds in all four lanes, axis 1 in three and axis 2 in none, this gives 1 and
    // axesWhereAny gives 3.
    static int axesWhereAll(const AxesMask& m) {
        int axes = 0;
        for (int axis = 0; axis < 3; ++axis) {
            bool all = true;
            for (int i = 0; i < N; ++i) all = all && m.lane[axis][i];
            axes |= all << axis;
        }
        return axes;
    }
    static int axesWhereAny(const AxesMask& m) {
        int axes = 0;
        for (int axis = 0; axis < 3; ++axis) {
            bool any = false;
            for (int i = 0; i < N; ++i) any = any || m.lane[axis][i];
            axes |= any << axis;
        }
        return axes;
    }

    // Float to double is exact, and so is the product of two widened finite floats: 24 + 24
    // significant bits fit in a double's 53, and its exponent range is ample.
    static Wide widen(const Floats& v) {
        Wide w;
        for (int i = 0; i < N; ++i) w.lane[i] = static_cast<double>(v.lane[i]);
        return w;
    }
    static WideAxes widen(const Axes& v) { return {{widen(v.axis[0]), widen(v.axis[1]), widen(v.axis[2])}}; }
    static Wide mul(const Wide& a, const Wide& b) {
        Wide w;
        for (int i = 0; i < N; ++i) w.lane[i] = a.lane[i] * b.lane[i];
        return w;
    }
    static WideAxes mul(const WideAxes& a, const WideAxes& b) {
        return {{mul(a.axis[0], b.axis[0]), mul(a.axis[1], b.axis[1]), mul(a.axis[2], b.axis[2])}};
    }
    template <int axis>
    static const Wide& component(const WideAxes& v) {
        return v.axis[axis];
    }
    // Compared as doubles: rounding products to float first could make two that differ slightly
    // look equal and lose their order.
    static Mask less(const Wide& a, const Wide& b) {
        Mask mask = 0;
        for (int i = 0; i < N; ++i) mask |= (a.lane[i] < b.lane[i]) << i;
        return mask;
    }
};

using OneRay = PlainLanes<1>;
using FourRays = PlainLanes<4>;

}  // namespace vrel::scalar
