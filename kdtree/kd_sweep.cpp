#include "kdtree/kd_sweep.h"

#include <cmath>

#include "core/constants.h"

namespace vrel {

namespace {

// The items' keys in the order of inserting each, in the order of `items`, in front of the
// first key greater than or equal to its own: ascending, and with keys that do not compare
// (NaN) or compare equal without being the same (-0 and 0) just where that insertion puts them.
template <class Key>
void sortForSweep(const BuildItem* const* items, std::size_t count, Key key, float* keys) {
    std::size_t placed = 0;
    // Until a NaN arrives the keys placed are ascending, so the ones less than the new key form
    // a prefix, and the first key not less than it is found as well from the back, shifting on
    // the way.
    for (; placed < count; ++placed) {
        const float itemKey = key(items[placed]);
        if (std::isnan(itemKey)) break;
        std::size_t at = placed;
        for (; at > 0 && !(keys[at - 1] < itemKey); --at) keys[at] = keys[at - 1];
        keys[at] = itemKey;
    }
    // From the first NaN on the keys placed need not be in order: search from the front.
    for (; placed < count; ++placed) {
        const float itemKey = key(items[placed]);
        std::size_t at = 0;
        while (at < placed && keys[at] < itemKey) ++at;
        for (std::size_t i = placed; i > at; --i) keys[i] = keys[i - 1];
        keys[at] = itemKey;
    }
}

}  // namespace

std::optional<float> sweepForSplit(int a, const BuildItem* const* items, std::size_t count,
                                   const Box& cellBox, float* minKeys, float* maxKeys) {
    const float lo = cellBox.min[a];
    const float hi = cellBox.max[a];

    // Only the keys take part in the sweep: which item a key belongs to does not matter.
    sortForSweep(items, count, [a](const BuildItem* item) { return item->box.min[a]; }, minKeys);
    sortForSweep(items, count, [a](const BuildItem* item) { return item->box.max[a]; }, maxKeys);

    const int n = static_cast<int>(count);
    const float middle = (lo + hi) * 0.5f;
    const float cutWeight = kCutWeight / static_cast<float>(n);
    // In an unbounded cell this is tiny: the cut count decides, distance only breaks ties.
    const float distanceWeight = kCentreWeight / (hi - lo);
    float best = kFltMax;
    float split = 0.0f;
    int open = 0;

    std::size_t starts = 0;
    std::size_t ends = 0;
    for (int event = 0; event < 2 * n; ++event) {
        // A list that has run out has key FLT_MAX.
        const float u = starts < count ? minKeys[starts] : kFltMax;
        const float t = ends < count ? maxKeys[ends] : kFltMax;
        float x;
        int cut;
        bool inside;
        // An end and a start at the same coordinate: the end first, so a plane where one item
        // ends and the next begins cuts neither.
        if (ends < count && t <= u) {
            --open;
            x = t;
            cut = open;
            ++ends;
            inside = x < hi;
        } else {
            x = u;
            cut = open;
            ++open;
            ++starts;
            inside = x > lo;
        }
        // An item overlaps its cell, so its end lies above lo and its start below hi: one
        // comparison per event suffices. Only the root's items are not filtered, and one lying
        // wholly beyond the root's faces would otherwise offer a plane outside the cell, whose
        // low child is the cell again, recursing without end.
        inside = inside && lo < x && x < hi;
        if (!inside) continue;
        const float score =
            static_cast<float>(cut) * cutWeight + std::fabs(middle - x) * distanceWeight;
        // The first candidate with the lowest score wins.
        if (score < best) {
            best = score;
            split = x;
        }
    }
    if (!(best < kFltMax)) return std::nullopt;
    return split;
}

}  // namespace vrel
