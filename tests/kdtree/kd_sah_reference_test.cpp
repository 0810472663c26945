// The surface-area build against a plain one that makes the same decisions the slow way: every
// node gathers its items' boxes, makes and sorts their events anew and scores every plane,
// where the build keeps sorted lists on stacks, filters them into the children's and merges in
// only the bounds that clipping changed. Any slip in that bookkeeping (an event kept that
// clipping moved, one lost, a list merged out of order) moves a plane or a shape, and the two
// trees differ. The sets are those where the bookkeeping has the most to do: straddling
// triangles, whose clipped boxes shrink on every axis; triangles flat in the planes; boxes
// turned inside out; and boxes that become flat, or stop being flat, as their cells shrink.
// The fence around the scene's box, a step of its own after the heuristic, is left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/constants.h"
#include "geometry/mesh.h"
#include "geometry/mesh_shapes.h"
#include "geometry/sphere.h"
#include "kdtree/kd_node.h"
#include "kdtree/kd_sah_build.h"
#include "kd_test_support.h"

namespace vrel {
namespace {

// Bounds of its own, clipped to the cell, whose x extent collapses onto its middle in cells
// wider than `width` (flat while the cells are large) or narrower than it (flat once they are
// small): a box that changes between flat and not from a parent to its child.
class FlatteningBox final : public Shape {
public:
    FlatteningBox(const Box& box, float width, bool flatWhileWide)
        : box_(box), width_(width), flatWhileWide_(flatWhileWide) {}
    const Shape* intersectBoth(const Ray&, float&, float&) const override { return nullptr; }
    const Shape* intersect(const Ray&, float&) const override { return nullptr; }
    void normalAt(const Ray&, Vec3, Vec3&) const override {}
    float rayDistance(const Ray&) const override { return 0.0f; }
    const Material* material() const override { return nullptr; }

    bool overlapsCell(const Box& cell, Box& clipped) const override {
        clipped = box_;
        if (!Shape::boundsOverlapCell(cell, clipped)) return false;
        for (int a = 0; a < 3; ++a) {
            clipped.min[a] = std::max(clipped.min[a], cell.min[a]);
            clipped.max[a] = std::min(clipped.max[a], cell.max[a]);
        }
        const bool wide = cell.max.x - cell.min.x > width_;
        if (wide == flatWhileWide_) clipped.min.x = clipped.max.x = 0.5f * (clipped.min.x + clipped.max.x);
        return true;
    }

private:
    Box box_;
    float width_;
    bool flatWhileWide_;
};

// One item's bounds along one axis as the build's events give them.
void eventBounds(const Box& box, int a, float& lo, float& hi) {
    lo = box.min[a] + 0.0f;
    hi = box.max[a] + 0.0f;
    if (hi < lo) std::swap(lo, hi);
}

struct Item {
    int index;  // in the shape list
    Box box;    // as clipped where it last straddled a plane, or at the root
};

// The build's rules, node by node, with nothing carried from a node to its children but the
// items' boxes. Describes the tree as test::describeTree does.
class ReferenceBuild {
public:
    explicit ReferenceBuild(const std::vector<const Shape*>& shapeList) : shapes(shapeList) {}

    std::string run() {
        const Box everything{{-kUnbounded, -kUnbounded, -kUnbounded}, {kUnbounded, kUnbounded, kUnbounded}};
        sceneBox = Box{{kUnbounded, kUnbounded, kUnbounded}, {-kUnbounded, -kUnbounded, -kUnbounded}};
        std::vector<Item> items;
        for (int i = 0; i < static_cast<int>(shapes.size()); ++i) {
            Box box;
            if (!shapes[i]->overlapsCell(everything, box)) continue;
            bool nan = false;
            for (int a = 0; a < 3; ++a) nan = nan || std::isnan(box.min[a]) || std::isnan(box.max[a]);
            if (nan) continue;
            for (int a = 0; a < 3; ++a) {
                sceneBox.min[a] = std::min({sceneBox.min[a], box.min[a], box.max[a]});
                sceneBox.max[a] = std::max({sceneBox.max[a], box.min[a], box.max[a]});
            }
            items.push_back({i, box});
        }
        std::size_t kinds[3] = {0, 0, 0};  // by Shape::Kind
        for (const Item& item : items) ++kinds[static_cast<int>(shapes[item.index]->kind)];
        testCost = sahTestCost(kinds[static_cast<int>(Shape::Kind::Sphere)], kinds[static_cast<int>(Shape::Kind::Triangle)],
                               kinds[static_cast<int>(Shape::Kind::Other)]);
        depthLimit = sahDepthLimit(shapes.size());
        std::string out;
        subdivide(items, everything, 0, out);
        return out;
    }

private:
    struct Event {
        float position;
        int kind;  // 0 end, 1 flat, 2 start
    };

    bool findPlane(const std::vector<Item>& items, const Box& cell, int& bestAxis, float& bestSplit) const {
        double lo[3], extent[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::max(cell.min[a], sceneBox.min[a]);
            extent[a] = std::min(cell.max[a], sceneBox.max[a]) - lo[a];
        }
        const double area = extent[0] * extent[1] + extent[1] * extent[2] + extent[2] * extent[0];
        if (!(area > 0.0)) return false;
        const double testPerArea = testCost / area;
        double bestCost = testCost * static_cast<double>(items.size());
        bool found = false;
        for (int a = 0; a < 3; ++a) {
            const double across = extent[(a + 1) % 3] + extent[(a + 2) % 3];
            const double face = extent[(a + 1) % 3] * extent[(a + 2) % 3];
            std::vector<Event> events;
            for (const Item& item : items) {
                float bLo, bHi;
                eventBounds(item.box, a, bLo, bHi);
                if (bLo == bHi) {
                    events.push_back({bLo, 1});
                } else {
                    events.push_back({bLo, 2});
                    events.push_back({bHi, 0});
                }
            }
            std::sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.position < y.position; });
            std::size_t low = 0, high = items.size();
            for (std::size_t i = 0; i < events.size();) {
                const float plane = events[i].position;
                std::size_t counts[3] = {0, 0, 0};
                for (; i < events.size() && events[i].position == plane; ++i) ++counts[events[i].kind];
                high -= counts[0];
                low += counts[1];
                if (cell.min[a] < plane && plane < cell.max[a]) {
                    const double below = static_cast<double>(plane) - lo[a];
                    const double lowArea = below * across + face;
                    const double highArea = (extent[a] - below) * across + face;
                    double cost = kSahTraversalCost +
                                  testPerArea * (lowArea * static_cast<double>(low) + highArea * static_cast<double>(high));
                    if (low == 0 || high == 0) cost *= 1.0 - kSahEmptyBonus;
                    if (cost < bestCost) {
                        bestCost = cost;
                        bestAxis = a;
                        bestSplit = plane;
                        found = true;
                    }
                }
                low += counts[2];
                high -= counts[1];
            }
        }
        return found;
    }

    void subdivide(const std::vector<Item>& items, const Box& cell, int depth, std::string& out) const {
        int axis = 0;
        float split = 0.0f;
        if (items.empty() || depth >= depthLimit || !findPlane(items, cell, axis, split)) {
            std::vector<int> indices;
            for (const Item& item : items) indices.push_back(item.index);
            std::sort(indices.begin(), indices.end());
            out += "L";
            for (const int index : indices) out += "," + std::to_string(index);
            out += " ";
            return;
        }
        Box lowCell = cell, highCell = cell;
        lowCell.max[axis] = split;
        highCell.min[axis] = split;
        std::vector<Item> low, high;
        for (const Item& item : items) {
            float lo, hi;
            eventBounds(item.box, axis, lo, hi);
            Box clipped;
            const Shape& shape = *shapes[item.index];
            if (lo == hi ? lo < split : hi < split) {
                low.push_back(item);
            } else if (lo > split) {
                high.push_back(item);
            } else if (lo < hi && hi == split) {
                // Ends on the plane: asked again in the child it lies in, keeping its box.
                if (shape.overlapsCell(lowCell, clipped)) low.push_back(item);
            } else if (lo < hi && lo == split) {
                if (shape.overlapsCell(highCell, clipped)) high.push_back(item);
            } else {
                if (shape.overlapsCell(lowCell, clipped)) low.push_back({item.index, clipped});
                if (shape.overlapsCell(highCell, clipped)) high.push_back({item.index, clipped});
            }
        }
        std::uint32_t bits;
        std::memcpy(&bits, &split, sizeof bits);
        out += "I" + std::to_string(axis) + ":" + std::to_string(bits) + " ";
        subdivide(low, lowCell, depth + 1, out);
        subdivide(high, highCell, depth + 1, out);
    }

    const std::vector<const Shape*>& shapes;
    Box sceneBox{};
    double testCost = 1.0;  // one item's test, over the root's items
    int depthLimit = 0;
};

// Shapes of every kind the build meets, and the list the build is given, in the order added.
struct ShapeSet {
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<std::unique_ptr<Shape>> owned;
    std::vector<const Shape*> shapes;

    Mesh& newMesh() {
        meshes.push_back(std::make_unique<Mesh>(nullptr));
        return *meshes.back();
    }
    void add(std::unique_ptr<Shape> shape) {
        shapes.push_back(shape.get());
        owned.push_back(std::move(shape));
    }
    // Once every mesh is complete.
    void addTriangles() {
        for (const auto& mesh : meshes) {
            for (const Triangle& t : mesh->triangles()) shapes.push_back(&t);
        }
    }
};

void randomSpheres(ShapeSet& set, unsigned seed, int count, float radiusSign) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-4.0f, 4.0f), radius(0.05f, 0.6f);
    for (int i = 0; i < count; ++i) {
        const Vec3 centre{coordinate(rng), coordinate(rng), coordinate(rng)};
        set.add(std::make_unique<Sphere>(SphereDef{radiusSign * radius(rng), centre}, nullptr));
    }
}

void randomBoxes(ShapeSet& set, unsigned seed, int count, float width, bool flatWhileWide) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-4.0f, 4.0f), size(0.1f, 1.5f);
    for (int i = 0; i < count; ++i) {
        const Vec3 low{coordinate(rng), coordinate(rng), coordinate(rng)};
        const Box box{low, {low.x + size(rng), low.y + size(rng), low.z + size(rng)}};
        set.add(std::make_unique<FlatteningBox>(box, width, flatWhileWide));
    }
}

struct ReferenceCase {
    const char* name;
    std::function<void(ShapeSet&)> fill;
};

const ReferenceCase kCases[] = {
    {"Spheres", [](ShapeSet& s) { randomSpheres(s, 1, 1500, 1.0f); }},
    {"SpheresSomeInsideOut",
     [](ShapeSet& s) {
         randomSpheres(s, 2, 600, 1.0f);
         randomSpheres(s, 6, 200, -1.0f);
     }},
    {"Icospheres",
     [](ShapeSet& s) {
         addIcosphere(s.newMesh(), {0, 0, 0}, 3.0f, 3);
         addIcosphere(s.newMesh(), {1.0f, 0.5f, -0.25f}, 1.2f, 2);
         s.addTriangles();
     }},
    {"WavyTerrain", [](ShapeSet& s) { addTerrain(s.newMesh(), {20, 8.0f, {0, 0, 0}, 0.3f, 0.6f}); s.addTriangles(); }},
    {"FlatTerrainAndSpheres",
     [](ShapeSet& s) {
         addTerrain(s.newMesh(), {16, 8.0f, {0, -1, 0}, 0.0f, 0.0f});
         s.addTriangles();
         randomSpheres(s, 3, 300, 1.0f);
     }},
    {"BoxesFlatWhileWide", [](ShapeSet& s) { randomBoxes(s, 4, 800, 2.0f, true); }},
    {"BoxesFlatOnceNarrow", [](ShapeSet& s) { randomBoxes(s, 5, 800, 1.0f, false); }},
};

class SahAgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(SahAgainstReference, BuildsTheSameTree) {
    ShapeSet set;
    GetParam().fill(set);
    ListNode* list = nullptr;
    for (auto it = set.shapes.rbegin(); it != set.shapes.rend(); ++it) pushFront(list, const_cast<Shape*>(*it));
    const std::map<const void*, int> index = test::listIndex(list);

    KdTree tree;
    buildSahTree(tree, list, SahFence::None);
    std::string built;
    test::describeTree(tree.root, index, built);
    const std::string expected = ReferenceBuild(set.shapes).run();
    EXPECT_GT(std::count(expected.begin(), expected.end(), 'I'), 10) << "the set should need many planes";
    EXPECT_EQ(built, expected);
    tree.clear();
    clearList(list);
}

INSTANTIATE_TEST_SUITE_P(Sets, SahAgainstReference, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrel
