// The surface-area-heuristic build in O(N log N).
//
// Every item (one per shape) has a box: its bounds clipped to the current cell, exactly as
// Shape::overlapsCell gives them. Along each axis a box has two boundary events, a start and an
// end, or one flat event when it has no extent there. The events of all items are sorted once
// per axis at the root. Then, at each node:
//   1. sweep each axis's sorted events and score every plane strictly inside the cell by the
//      surface area heuristic; keep the cheapest, or make a leaf when none beats testing all
//      items here;
//   2. sort the items by the chosen plane into low only, high only and straddling;
//   3. the one-sided items keep their events, which stay sorted when filtered; a straddling
//      item is clipped to each child (overlapsCell with the child's cell: perfect splits),
//      keeps the events whose bounds the clipping left as they were, and only its changed
//      bounds are sorted, then merged into the filtered lists;
//   4. build the low child, then the high child.
// The event lists live on one stack per axis: a node's lists are on top while it is built. Its
// split writes the high child's lists over its own, which it has read by then, and the low
// child's right above them, so that the high child's lists wait below the low child's subtree
// and nothing moves once the children are made. Memory stays near a few times the root's lists.
// Once the tree is built, the faces of the scene's box that many of its leaves meet are fenced
// off above it (kdtree/kd_scene_enclosure.h); the items that reach each face are taken from the
// root's sorted lists before the first split overwrites them.

#include "kdtree/kd_sah_build.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "core/constants.h"
#include "core/fatal.h"
#include "core/large_block.h"
#include "core/prefetch.h"
#include "geometry/shape.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_scene_enclosure.h"

namespace vrel {

namespace {

[[noreturn]] void outOfMemory() { dieOutOfMemory("building the kd-tree"); }

using ItemId = std::uint32_t;

// Items are numbered by their position in the shape list; two bits of an event's word hold its
// kind.
constexpr std::size_t kMaxItems = std::size_t{1} << 30;

enum EventKind : std::uint32_t { kEnd = 0, kFlat = 1, kStart = 2 };

// One boundary of an item's box along one axis.
struct alignas(8) Event {
    float position;      // coordinate along the axis; never NaN, never -0
    std::uint32_t word;  // item << 2 | kind

    ItemId item() const { return word >> 2; }
    std::uint32_t kind() const { return word & 3u; }
};

// Ascending positions. Nothing the build decides depends on the order of equal positions (the
// sweep takes all events at one position together); the words only make the order the same on
// every build. A function object, so that the sorts inline it.
struct Before {
    bool operator()(const Event& a, const Event& b) const {
        return a.position < b.position || (a.position == b.position && a.word < b.word);
    }
};
constexpr Before before{};

// The 64-bit key whose unsigned order is Before's: the position's bits made to compare as
// unsigned integers (negative floats flipped whole, positive ones above them), then the word.
std::uint64_t orderKey(const Event& e) {
    std::uint32_t bits;
    std::memcpy(&bits, &e.position, sizeof bits);
    bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    return std::uint64_t{bits} << 32 | e.word;
}

// Room for `count` events, from the large blocks' source (none for none).
LargeBlock eventBlock(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<Event> && kLargeBlockAlignment % alignof(Event) == 0,
                  "events live in raw blocks");
    if (count == 0) return LargeBlock();
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(Event)) outOfMemory();
    LargeBlock block(count * sizeof(Event));
    if (!block) outOfMemory();
    return block;
}

// Sorts a short list (a split's clipped items) into Before's order.
void sortEvents(std::vector<Event>& events) { std::sort(events.begin(), events.end(), before); }

// Sorts the root's list into Before's order by a least-significant-digit radix sort on the
// positions alone, 11 bits a pass, stable, skipping digits all positions share. The list must
// hold equal positions in the order of their words already, as one made item by item does (an
// item's own events never share a position): the sort being stable, they stay so.
// `scratch` has room for n events.
void sortRootEvents(Event* events, std::size_t n, Event* scratch) {
    if (n < 2) return;
    constexpr int kDigitBits = 11;
    constexpr std::uint32_t kDigitMask = (std::uint32_t{1} << kDigitBits) - 1;
    std::vector<std::size_t> start(std::size_t{kDigitMask} + 1);
    Event* from = events;
    Event* to = scratch;
    const auto positionKey = [](const Event& e) { return static_cast<std::uint32_t>(orderKey(e) >> 32); };
    for (int shift = 0; shift < 32; shift += kDigitBits) {
        std::fill(start.begin(), start.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++start[(positionKey(from[i]) >> shift) & kDigitMask];
        if (start[(positionKey(from[0]) >> shift) & kDigitMask] == n) continue;
        std::size_t sum = 0;
        for (std::size_t& bucket : start) {
            const std::size_t count = bucket;
            bucket = sum;
            sum += count;
        }
        for (std::size_t i = 0; i < n; ++i) to[start[(positionKey(from[i]) >> shift) & kDigitMask]++] = from[i];
        std::swap(from, to);
    }
    if (from != events) std::copy(from, from + n, events);
}

// Where an item goes when its cell is split.
enum Side : std::uint8_t {
    kNeither = 0,       // touches the plane only, or overlaps neither child
    kLow = 1,           // lies on the low side: keeps its events
    kHigh = 2,          // lies on the high side: keeps its events
    kStraddles = 3,     // crosses the plane: clipped to each child anew
    kTouchesLow = 4,    // on the low side, ending on the plane: asked again (see classify)
    kTouchesHigh = 5,   // on the high side, starting on the plane: asked again
};

// The events of `count` items at the top of each axis's stack.
struct EventLists {
    std::size_t begin[3];
    std::size_t end[3];
    std::size_t count;  // items
};

// Items that go to each child of a split.
struct ChildItems {
    std::size_t low = 0;
    std::size_t high = 0;
};

// A box's bounds along one axis as its events give them.
void eventBounds(const Box& box, int a, float& lo, float& hi) {
    // + 0.0f turns -0 into 0: the plane is the same and its bits are always those of 0.
    lo = box.min[a] + 0.0f;
    hi = box.max[a] + 0.0f;
    // A box turned inside out (a shape with a negative radius) is taken the right way round,
    // so that the sweep's counts stay within the items.
    if (hi < lo) std::swap(lo, hi);
}

// A straddling item's box in one child, by eventBounds.
struct ClippedBox {
    float lo[3];
    float hi[3];
    bool overlaps;  // false: the item is in neither the child nor its lists

    void set(const Box& box) {
        for (int a = 0; a < 3; ++a) eventBounds(box, a, lo[a], hi[a]);
    }
};

// Half the surface area of a box with these extents.
double halfArea(double x, double y, double z) { return x * y + y * z + z * x; }

Box everything() {
    return Box{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};
}

// One axis's stack of event lists. Raw storage rather than a vector's size, so that a split
// can write its children's lists above the live ones without initialising or pushing.
class EventStack {
public:
    Event* data() { return reinterpret_cast<Event*>(storage.get()); }
    const Event* data() const { return reinterpret_cast<const Event*>(storage.get()); }

    // Room for positions below `needed`; the events below `live` are kept. Grows by doubling,
    // so that the copies stay linear in all; only the pages written are backed.
    void reserve(std::size_t live, std::size_t needed) {
        if (needed <= capacity) return;
        const std::size_t grown = std::max(needed, 2 * capacity);
        LargeBlock larger = eventBlock(grown);
        if (live > 0) std::copy(data(), data() + live, reinterpret_cast<Event*>(larger.get()));
        storage = std::move(larger);
        capacity = grown;
    }

private:
    LargeBlock storage;
    std::size_t capacity = 0;
};

class SahBuilder {
public:
    explicit SahBuilder(const ListNode* shapeList) {
        for (const ListNode* node = shapeList; node != nullptr; node = node->next) {
            shapes.push_back(static_cast<const Shape*>(node->value));
        }
        // Beyond the events' item numbers; such a list would not fit in memory anyway.
        if (shapes.size() > kMaxItems) outOfMemory();
        sides.assign(shapes.size(), kNeither);
        slots.resize(shapes.size());
        depthLimit = sahDepthLimit(shapes.size());
    }

    void build(KdTree& tree, SahFence fence) {
        CellRefs unbounded;
        unbounded.clear();
        tree.root = KdNode::makeOrDie(unbounded);
        const Box cell = everything();
        const EventLists lists = rootEvents(cell);
        std::vector<const Shape*> onFace[6];
        if (fence == SahFence::AroundScene) shapesOnSceneFaces(lists, onFace);
        subdivide(tree.root, cell, lists, 0);
        if (fence == SahFence::AroundScene) fenceSceneBox(tree.root, sceneBox, onFace);
    }

private:
    // Writes the events of one item's box, along each axis, at out[axis], and moves past them.
    static void addEvents(ItemId item, const Box& box, Event** out) {
        for (int a = 0; a < 3; ++a) {
            float lo, hi;
            eventBounds(box, a, lo, hi);
            if (lo == hi) {
                *out[a]++ = {lo, item << 2 | kFlat};
            } else {
                *out[a]++ = {lo, item << 2 | kStart};
                *out[a]++ = {hi, item << 2 | kEnd};
            }
        }
    }

    static bool hasNaN(const Box& box) {
        for (int a = 0; a < 3; ++a) {
            if (std::isnan(box.min[a]) || std::isnan(box.max[a])) return true;
        }
        return false;
    }

    // Every shape that overlaps the unbounded cell, clipped to it; sorted once per axis. The
    // scene's box, which bounds every cell's area below, is their union.
    EventLists rootEvents(const Box& cell) {
        EventLists lists{{0, 0, 0}, {0, 0, 0}, 0};
        std::size_t kinds[3] = {0, 0, 0};  // the root's items, by Shape::Kind
        sceneBox = Box{{kUnbounded, kUnbounded, kUnbounded}, {-kUnbounded, -kUnbounded, -kUnbounded}};
        // The stacks hold the lists along one path down the tree at once: about twice the
        // root's, more where spheres straddle many planes. Reserved once, so that they rarely
        // grow (and copy) during the build.
        Event* out[3];
        for (int a = 0; a < 3; ++a) {
            events[a].reserve(0, 4 * shapes.size());
            out[a] = events[a].data();
        }
        for (ItemId item = 0; item < shapes.size(); ++item) {
            Box box;
            if (!shapes[item]->overlapsCell(cell, box) || hasNaN(box)) continue;
            addEvents(item, box, out);
            for (int a = 0; a < 3; ++a) {
                sceneBox.min[a] = std::min({sceneBox.min[a], box.min[a], box.max[a]});
                sceneBox.max[a] = std::max({sceneBox.max[a], box.min[a], box.max[a]});
            }
            ++lists.count;
            ++kinds[static_cast<int>(shapes[item]->kind)];
        }
        testCost = sahTestCost(kinds[static_cast<int>(Shape::Kind::Sphere)],
                               kinds[static_cast<int>(Shape::Kind::Triangle)], kinds[static_cast<int>(Shape::Kind::Other)]);
        // Made item by item, as sortRootEvents needs. One scratch for the three sorts: memory
        // written once costs far less the second time than fresh pages do.
        std::size_t most = 0;
        for (int a = 0; a < 3; ++a) {
            lists.end[a] = static_cast<std::size_t>(out[a] - events[a].data());
            most = std::max(most, lists.end[a]);
        }
        const LargeBlock scratch = eventBlock(most);
        for (int a = 0; a < 3; ++a) {
            sortRootEvents(events[a].data(), lists.end[a], reinterpret_cast<Event*>(scratch.get()));
        }
        return lists;
    }

    // Per face of the scene's box (side * 3 + axis), in shape order, the items whose boxes
    // reach it: the root's sorted lists begin and end with them.
    void shapesOnSceneFaces(const EventLists& lists, std::vector<const Shape*> (&onFace)[6]) const {
        for (int a = 0; a < 3; ++a) {
            const Event* const begin = events[a].data() + lists.begin[a];
            const Event* const end = events[a].data() + lists.end[a];
            std::vector<ItemId> low, high;
            for (const Event* e = begin; e != end && e->position == sceneBox.min[a]; ++e) low.push_back(e->item());
            for (const Event* e = end; e != begin && e[-1].position == sceneBox.max[a]; --e) high.push_back(e[-1].item());
            for (std::vector<ItemId>* items : {&low, &high}) {
                std::sort(items->begin(), items->end());
                items->erase(std::unique(items->begin(), items->end()), items->end());
            }
            for (const ItemId item : low) onFace[CellRefs::kMinSide * 3 + a].push_back(shapes[item]);
            for (const ItemId item : high) onFace[CellRefs::kMaxSide * 3 + a].push_back(shapes[item]);
        }
    }

    // Step 1: the cheapest plane strictly inside the cell, if it beats a leaf. Costs are taken
    // over the cell cut down to the scene's box, since no ray meets anything outside it and an
    // unbounded cell has no meaningful area.
    bool findPlane(const Box& cell, const EventLists& lists, int& bestAxis, float& bestSplit) const {
        double lo[3], extent[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::max(cell.min[a], sceneBox.min[a]);
            extent[a] = std::min(cell.max[a], sceneBox.max[a]) - lo[a];
        }
        const double area = halfArea(extent[0], extent[1], extent[2]);
        // A cell with no area (all its items flat on a line or a point) cannot be split usefully.
        if (!(area > 0.0)) return false;
        // Each child's area over the cell's, scaled by the cost of a test.
        const double testPerArea = testCost / area;
        const double n = static_cast<double>(lists.count);
        double bestCost = testCost * n;  // the leaf's
        bool found = false;
        for (int a = 0; a < 3; ++a) {
            const double across = extent[(a + 1) % 3] + extent[(a + 2) % 3];
            const double face = extent[(a + 1) % 3] * extent[(a + 2) % 3];
            const Event* e = events[a].data() + lists.begin[a];
            const Event* const end = events[a].data() + lists.end[a];
            // Signed, so that each converts to double in one instruction.
            std::int64_t low = 0;                                        // items starting below the plane
            std::int64_t high = static_cast<std::int64_t>(lists.count);  // items ending above it
            while (e != end) {
                const float plane = e->position;
                const Event* const first = e;
                // Counted in registers, from the kinds' bits (kStart 2, kFlat 1, kEnd 0).
                std::int64_t starts = 0;
                std::int64_t flats = 0;
                do {
                    const std::uint32_t kind = e->kind();
                    starts += kind >> 1;
                    flats += kind & 1u;
                    ++e;
                } while (e != end && e->position == plane);
                const std::int64_t ends = (e - first) - starts - flats;
                // Items that end on the plane do not reach into the high child; items that lie
                // flat on it (a triangle in the plane) go to both, where a ray crossing the plane
                // meets them from either side (Shape::boundsOverlapCell).
                high -= ends;
                low += flats;
                // A plane on the cell's face would make an empty child.
                if (cell.min[a] < plane && plane < cell.max[a]) {
                    const double below = static_cast<double>(plane) - lo[a];
                    const double lowArea = below * across + face;
                    const double highArea = (extent[a] - below) * across + face;
                    double cost = kSahTraversalCost +
                                  testPerArea * (lowArea * static_cast<double>(low) + highArea * static_cast<double>(high));
                    if (low == 0 || high == 0) cost *= 1.0 - kSahEmptyBonus;
                    // On equal costs the first plane stays: x before y before z, low before high.
                    if (cost < bestCost) {
                        bestCost = cost;
                        bestAxis = a;
                        bestSplit = plane;
                        found = true;
                    }
                }
                // Items that start on the plane reach into the low child only above it; items
                // flat on it leave the high child there.
                low += starts;
                high -= flats;
            }
        }
        return found;
    }

    // Step 2: every item's side of the plane, from the events along its axis. An item's start
    // comes before its end there, so the end may correct what the start said. Counts the items
    // found to lie on one side; those touching the plane are counted once asked again.
    //
    // The events below the plane and those above it are taken in loops of their own, where
    // an event's side follows from its kind without a branch on it.
    void classify(const EventLists& lists, int axis, float split, ChildItems& oneSided) {
        straddling.clear();
        touching.clear();
        const Event* e = events[axis].data() + lists.begin[axis];
        const Event* const end = events[axis].data() + lists.end[axis];
        std::size_t low = 0;
        for (; e != end && e->position < split; ++e) {
            // A start below the plane straddles it unless its end comes at or below the plane;
            // an end or a flat box below it lies low.
            const bool starts = e->kind() == kStart;
            sides[e->item()] = starts ? kStraddles : kLow;
            low += !starts;
        }
        for (; e != end && e->position == split; ++e) {
            const ItemId item = e->item();
            switch (e->kind()) {
                case kStart:
                    sides[item] = kTouchesHigh;
                    touching.push_back(item);
                    prefetch(shapes[item]);  // asked again once the scan is done
                    break;
                case kEnd:
                    sides[item] = kTouchesLow;
                    touching.push_back(item);
                    prefetch(shapes[item]);
                    break;
                default:
                    // A flat box on the plane lies in both closed children: clipped to each.
                    sides[item] = kStraddles;
                    straddling.push_back(item);
                    break;
            }
        }
        std::size_t high = 0;
        for (; e != end; ++e) {
            // Above the plane a start or a flat box lies high; an end keeps what its start said.
            const ItemId item = e->item();
            const std::uint32_t kind = e->kind();
            std::uint8_t& side = sides[item];
            const std::uint8_t said = side;
            const bool ends = kind == kEnd;
            if (ends & (said == kStraddles)) straddling.push_back(item);
            high += (kind == kFlat) | (ends & (said == kHigh));
            side = ends ? said : std::uint8_t{kHigh};
        }
        oneSided.low += low;
        oneSided.high += high;
    }

    // An item whose box ends on the plane keeps its box in the child it lies in, and the answer
    // there is almost always the parent's; but a sphere's cell test counts the corners inside
    // the sphere, and rounding can put all of a child's corners inside when its face meets the
    // box, where the parent's were not. So these few items are asked again.
    void askTouchingAgain(const Box& lowCell, const Box& highCell, ChildItems& oneSided) {
        for (const ItemId item : touching) {
            Box clipped;
            if (sides[item] == kTouchesLow) {
                sides[item] = shapes[item]->overlapsCell(lowCell, clipped) ? kLow : kNeither;
                oneSided.low += sides[item] == kLow;
            } else if (sides[item] == kTouchesHigh) {
                sides[item] = shapes[item]->overlapsCell(highCell, clipped) ? kHigh : kNeither;
                oneSided.high += sides[item] == kHigh;
            }
        }
    }

    // Step 3 for the straddling items: their boxes clipped to each child, kept by their place
    // in `straddling` for the lists' split. Counts those that overlap each child.
    void clipStraddling(const Box& lowCell, const Box& highCell, ChildItems& clippedItems) {
        clippedLow.resize(straddling.size());
        clippedHigh.resize(straddling.size());
        // Straddling items come in plane order, not in the order their shapes lie in memory:
        // the shapes a few items ahead are asked for early, so that their loads overlap.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < straddling.size(); ++i) {
            if (i + kAhead < straddling.size()) prefetch(shapes[straddling[i + kAhead]]);
            const ItemId item = straddling[i];
            slots[item] = static_cast<std::uint32_t>(i);
            Box clipped;
            clippedLow[i].overlaps = shapes[item]->overlapsCell(lowCell, clipped);
            if (clippedLow[i].overlaps) {
                clippedLow[i].set(clipped);
                ++clippedItems.low;
            }
            clippedHigh[i].overlaps = shapes[item]->overlapsCell(highCell, clipped);
            if (clippedHigh[i].overlaps) {
                clippedHigh[i].set(clipped);
                ++clippedItems.high;
            }
        }
    }

    // A straddling item's event in a child: the node's, where the child's box has the same
    // bound (the low child of a sphere keeps all but its end along the plane's axis), else
    // the child's own bound (written to `added`, and sorted later). Returns whether the
    // node's event stays.
    static bool keepsEvent(const Event& event, const ClippedBox& box, int a, Event*& added) {
        if (!box.overlaps) return false;
        const float lo = box.lo[a];
        const float hi = box.hi[a];
        const std::uint32_t item = event.word & ~3u;
        const bool flat = lo == hi;
        switch (event.kind()) {
            case kStart:
                if (flat) {
                    *added++ = {lo, item | kFlat};
                    return false;
                }
                if (lo == event.position) return true;
                *added++ = {lo, item | kStart};
                return false;
            case kEnd:
                if (flat) return false;
                if (hi == event.position) return true;
                *added++ = {hi, item | kEnd};
                return false;
            default:
                if (flat) {
                    if (lo == event.position) return true;
                    *added++ = {lo, item | kFlat};
                    return false;
                }
                *added++ = {lo, item | kStart};
                *added++ = {hi, item | kEnd};
                return false;
        }
    }

    // Step 3 along one axis: the high child's list (its items' events merged with the
    // straddling items' new ones) over the node's own, then the low child's right above it.
    //
    // The kept events of the high child are compacted in place: none is written beyond the one
    // being read. The low child's go above everything the high list can grow to, and move
    // down onto its end once it is known. The new events are merged in from behind into the
    // high list, which never overtakes its own kept events, and from ahead into the low list,
    // whose kept events lie at least as many places above their destination as there are new
    // ones. A straddling item has at most two events along the axis in each child.
    void splitEvents(int a, const EventLists& lists, EventLists& low, EventLists& high) {
        EventStack& stack = events[a];
        std::vector<Event>& addedHigh = newHigh[a];
        std::vector<Event>& addedLow = newLow[a];
        const std::size_t mostAdded = 2 * straddling.size();
        addedHigh.resize(mostAdded);
        addedLow.resize(mostAdded);
        const std::size_t begin = lists.begin[a];
        const std::size_t end = lists.end[a];
        const std::size_t lowKeptAt = end + 2 * mostAdded;
        stack.reserve(end, lowKeptAt + (end - begin));
        Event* const base = stack.data();
        Event* const highKept = base + begin;
        Event* const lowKept = base + lowKeptAt;
        Event* highAdded = addedHigh.data();
        Event* lowAdded = addedLow.data();
        std::size_t highCount = 0;
        std::size_t lowCount = 0;
        for (const Event* e = base + begin; e != base + end; ++e) {
            // Copied as one word of eight bytes rather than member by member.
            std::uint64_t bits;
            std::memcpy(&bits, e, sizeof bits);
            const Event event = *e;
            const std::uint8_t side = sides[event.item()];
            std::memcpy(highKept + highCount, &bits, sizeof bits);
            highCount += side == kHigh;
            std::memcpy(lowKept + lowCount, &bits, sizeof bits);
            lowCount += side == kLow;
            if (side == kStraddles) {
                const std::uint32_t slot = slots[event.item()];
                highCount += keepsEvent(event, clippedHigh[slot], a, highAdded);
                lowCount += keepsEvent(event, clippedLow[slot], a, lowAdded);
            }
        }
        addedHigh.resize(static_cast<std::size_t>(highAdded - addedHigh.data()));
        addedLow.resize(static_cast<std::size_t>(lowAdded - addedLow.data()));
        sortEvents(addedHigh);
        sortEvents(addedLow);
        mergeFromBehind(highKept, highCount, addedHigh);
        high.begin[a] = begin;
        high.end[a] = begin + highCount + addedHigh.size();
        low.begin[a] = high.end[a];
        low.end[a] = low.begin[a] + lowCount + addedLow.size();
        mergeFromAhead(lowKept, lowCount, addedLow, base + low.begin[a]);
    }

    // Merges `added` into the `count` sorted events at `kept`, which have room after them.
    static void mergeFromBehind(Event* kept, std::size_t count, const std::vector<Event>& added) {
        std::size_t next = added.size();
        std::size_t from = count;
        Event* to = kept + count + added.size();
        while (next > 0) {
            if (from > 0 && before(added[next - 1], kept[from - 1])) {
                *--to = kept[--from];
            } else {
                *--to = added[--next];
            }
        }
    }

    // Merges the `count` sorted events at `kept` with `added` into `to`, which lies below kept
    // by at least added.size() places.
    static void mergeFromAhead(const Event* kept, std::size_t count, const std::vector<Event>& added, Event* to) {
        const Event* const keptEnd = kept + count;
        for (const Event& event : added) {
            while (kept != keptEnd && before(*kept, event)) *to++ = *kept++;
            *to++ = event;
        }
        if (kept != to) std::memmove(to, kept, static_cast<std::size_t>(keptEnd - kept) * sizeof(Event));
    }

    void makeLeaf(KdNode* node, const EventLists& lists) {
        // The shapes go in list order.
        leafItems.clear();
        const Event* const end = events[0].data() + lists.end[0];
        for (const Event* e = events[0].data() + lists.begin[0]; e != end; ++e) {
            if (e->kind() != kEnd) leafItems.push_back(e->item());
        }
        std::sort(leafItems.begin(), leafItems.end());
        for (auto it = leafItems.rbegin(); it != leafItems.rend(); ++it) {
            if (!pushFront(node->objects, const_cast<Shape*>(shapes[*it]))) outOfMemory();
        }
    }

    // Turns the node, whose refs are set and whose lists are on top of the stacks, into a leaf
    // or an inner node with its subtree. Writes nothing on the stacks below its lists.
    void subdivide(KdNode* node, const Box& cell, const EventLists& lists, int depth) {
        int axis = 0;
        float split = 0.0f;
        if (lists.count == 0 || depth >= depthLimit || !findPlane(cell, lists, axis, split)) {
            makeLeaf(node, lists);
            return;
        }
        Box lowCell = cell;
        Box highCell = cell;
        lowCell.max[axis] = split;
        highCell.min[axis] = split;

        ChildItems oneSided, clipped;
        classify(lists, axis, split, oneSided);
        askTouchingAgain(lowCell, highCell, oneSided);
        clipStraddling(lowCell, highCell, clipped);

        EventLists high{}, low{};
        for (int a = 0; a < 3; ++a) splitEvents(a, lists, low, high);
        low.count = oneSided.low + clipped.low;
        high.count = oneSided.high + clipped.high;

        // A child's refs are its parent's with the face on the plane pointing at the parent:
        // the low child's max face, the high child's min face.
        node->axis = axis;
        node->split = split;
        for (int k = 0; k < 2; ++k) {
            CellRefs childRefs = node->refs;
            childRefs.face[(1 - k) * 3 + axis] = node;
            node->children[k] = KdNode::makeOrDie(childRefs);
        }

        subdivide(node->children[0], lowCell, low, depth + 1);
        subdivide(node->children[1], highCell, high, depth + 1);
    }

    std::vector<const Shape*> shapes;  // by item
    std::vector<std::uint8_t> sides;   // by item: its Side at the node being split
    std::vector<std::uint32_t> slots;  // by straddling item: its place in `straddling`
    EventStack events[3];              // the stacks of sorted event lists, one per axis
    Box sceneBox{};                    // the union of the items' boxes at the root
    double testCost = 1.0;             // one item's test, over the root's items (sahTestCost)
    int depthLimit = 0;
    // Scratch of one split, or of one leaf.
    std::vector<ItemId> straddling;
    std::vector<ItemId> touching;
    std::vector<ClippedBox> clippedLow;   // by place in `straddling`
    std::vector<ClippedBox> clippedHigh;
    std::vector<Event> newLow[3];
    std::vector<Event> newHigh[3];
    std::vector<ItemId> leafItems;
};

}  // namespace

double sahTestCost(std::size_t spheres, std::size_t triangles, std::size_t others) {
    const std::size_t count = spheres + triangles + others;
    if (count == 0) return 1.0;
    return (kSahSphereTestCost * static_cast<double>(spheres) + kSahTriangleTestCost * static_cast<double>(triangles) +
            kSahOtherTestCost * static_cast<double>(others)) /
           static_cast<double>(count);
}

int sahDepthLimit(std::size_t shapeCount) {
    const double levels = 8.0 + 1.3 * std::log2(static_cast<double>(std::max<std::size_t>(shapeCount, 1)));
    return std::min(kSahMaxDepth, static_cast<int>(levels));
}

void buildSahTree(KdTree& tree, const ListNode* shapes, SahFence fence) {
    tree.clear();
    try {
        SahBuilder builder(shapes);
        builder.build(tree, fence);
    } catch (const std::bad_alloc&) {
        // The event lists grow as std::vectors; a tree cannot be half built.
        outOfMemory();
    }
    tree.linkLeafRecords();
}

}  // namespace vrel
