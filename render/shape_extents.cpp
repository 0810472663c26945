#include "render/shape_extents.h"

#include <algorithm>

#include "core/node_pool.h"
#include "core/prefetch.h"
#include "geometry/shape.h"
#include "geometry/sphere.h"
#include "kdtree/kd_node.h"

namespace vrel {

namespace {

constexpr Box kNoBox{{kUnbounded, kUnbounded, kUnbounded}, {-kUnbounded, -kUnbounded, -kUnbounded}};

void enclose(Box& box, const Box& more) {
    for (int a = 0; a < 3; ++a) {
        box.min[a] = std::min(box.min[a], more.min[a]);
        box.max[a] = std::max(box.max[a], more.max[a]);
    }
}

Box boundsOf(const Shape& shape) {
    Box box;
    shape.bounds(box);
    return box;
}

// The part of a shape's bounds in a leaf's cell: a ray that meets the shape meets it inside
// some cell that lists it (wherever the shape has an inside in common with a cell, the build
// lists it there), so these parts, over the leaves, hold every point a ray can meet it at.
Box withinCell(Box box, const Box& cell) {
    for (int a = 0; a < 3; ++a) {
        box.min[a] = std::max(box.min[a], cell.min[a]);
        box.max[a] = std::min(box.max[a], cell.max[a]);
    }
    return box;
}

// Half the box's surface area: what a box costs the projection, roughly.
double areaOf(const Box& box) {
    double side[3];
    for (int a = 0; a < 3; ++a) side[a] = std::max(0.0, static_cast<double>(box.max[a]) - box.min[a]);
    return side[0] * side[1] + side[1] * side[2] + side[2] * side[0];
}

// The shapes a subtree lists: how many entries, their bounds, whether a sphere is among them.
struct Listed {
    std::size_t entries = 0;
    Box box = kNoBox;
    bool spheres = false;
    bool emitted = false;  // its subtrees' boxes are out already
};

class Gatherer {
public:
    Gatherer(std::vector<ShapeExtent>& out, std::size_t perBox, bool tightBoxes)
        : extents(out), boxEntries(perBox), tight(tightBoxes) {}

    bool otherKind = false;

    // A box for each largest subtree of at most boxEntries entries.
    Listed below(const KdNode& node) {
        Listed listed;
        if (node.isLeaf()) {
            Box cell;
            node.refs.toBox(cell);
            // A leaf lists its shapes in space, not in the order they lie in memory: the
            // shapes a few entries ahead are asked for early, so that their loads overlap.
            const ListNode* ahead = node.objects;
            for (int i = 0; i < kAhead && ahead != nullptr; ++i) ahead = ahead->next;
            for (const ListNode* entry = node.objects; entry != nullptr; entry = entry->next) {
                if (ahead != nullptr) {
                    prefetch(ahead->value);
                    ahead = ahead->next;
                }
                const auto& shape = *static_cast<const Shape*>(entry->value);
                otherKind |= shape.kind == Shape::Kind::Other;
                const Box part = withinCell(boundsOf(shape), cell);
                const bool sphere = shape.kind == Shape::Kind::Sphere;
                if (listed.entries > 0 && farApart(listed.box, part)) {
                    extents.push_back({part, {0, 0, 0}, -1.0f, sphere});
                    continue;
                }
                enclose(listed.box, part);
                listed.spheres |= sphere;
                ++listed.entries;
            }
            return listed;
        }
        Listed low = below(*node.children[0]);
        Listed high = below(*node.children[1]);
        if (!low.emitted && !high.emitted && low.entries + high.entries <= boxEntries) {
            listed = low;
            listed.entries += high.entries;
            enclose(listed.box, high.box);
            listed.spheres |= high.spheres;
            if (low.entries == 0 || high.entries == 0 || !farApart(low.box, high.box)) return listed;
            listed = {};
        }
        emit(low);
        emit(high);
        listed.emitted = true;
        return listed;
    }

    // Shapes far apart keep boxes of their own, where the box around both would take in the
    // space between them.
    bool farApart(const Box& a, const Box& b) const {
        if (!tight) return false;
        Box both = a;
        enclose(both, b);
        return areaOf(both) > 2.0 * (areaOf(a) + areaOf(b));
    }

    void emit(const Listed& listed) {
        if (listed.emitted || listed.entries == 0) return;
        extents.push_back({listed.box, {0, 0, 0}, -1.0f, listed.spheres});
    }

private:
    static constexpr int kAhead = 8;

    std::vector<ShapeExtent>& extents;
    const std::size_t boxEntries;
    const bool tight;
};

}  // namespace

void ShapeExtents::gather(const KdNode* root, std::size_t listed) {
    extents.clear();
    tree = root;
    complete = false;
    if (root == nullptr) return;
    if (listed <= kShapesOneByOne) {
        std::vector<const KdNode*> pending{root};
        while (!pending.empty()) {
            const KdNode* node = pending.back();
            pending.pop_back();
            if (!node->isLeaf()) {
                pending.push_back(node->children[0]);
                pending.push_back(node->children[1]);
                continue;
            }
            for (const ListNode* entry = node->objects; entry != nullptr; entry = entry->next) {
                const auto& shape = *static_cast<const Shape*>(entry->value);
                if (shape.kind == Shape::Kind::Other) return;
                const bool sphere = shape.kind == Shape::Kind::Sphere;
                const float radius = sphere ? static_cast<const Sphere&>(shape).radius : -1.0f;
                const Vec3 centre = sphere ? static_cast<const Sphere&>(shape).center : Vec3{0, 0, 0};
                extents.push_back({boundsOf(shape), centre, radius, sphere});
            }
        }
        complete = true;
        return;
    }
    // Boxes that keep far-apart shapes apart, unless they come to many more than kBoxes.
    const std::size_t perBox = std::max<std::size_t>(16, listed / kBoxes);
    for (const bool tight : {true, false}) {
        extents.clear();
        Gatherer gatherer(extents, perBox, tight);
        gatherer.emit(gatherer.below(*root));
        if (gatherer.otherKind) {
            extents.clear();
            return;
        }
        if (extents.size() <= 4 * kBoxes) break;
    }
    complete = true;
}

}  // namespace vrel
