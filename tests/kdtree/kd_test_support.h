#pragma once

// Helpers shared by the kd-tree tests: hand-built trees, leaf enumeration, random sphere sets.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/node_pool.h"
#include "geometry/sphere.h"
#include "kdtree/kd_node.h"

namespace vrel::test {

// The index of each shape in the list the tree was built from.
inline std::map<const void*, int> listIndex(const ListNode* list) {
    std::map<const void*, int> index;
    int i = 0;
    for (; list != nullptr; list = list->next) index[list->value] = i++;
    return index;
}

// The tree as text: planes by their axis and bits, leaves by their shapes' indices in `index`
// (each shape's place in the list the tree was built from), in preorder.
inline void describeTree(const KdNode* node, const std::map<const void*, int>& index, std::string& out) {
    if (!node->isLeaf()) {
        std::uint32_t bits;
        std::memcpy(&bits, &node->split, sizeof bits);
        out += "I" + std::to_string(node->axis) + ":" + std::to_string(bits) + " ";
        describeTree(node->children[0], index, out);
        describeTree(node->children[1], index, out);
        return;
    }
    out += "L";
    for (const ListNode* n = node->objects; n != nullptr; n = n->next) out += "," + std::to_string(index.at(n->value));
    out += " ";
}

// Turns a leaf into an inner node split at `split` along `axis`, with two new leaf children
// whose refs follow the build's rule: the parent's refs with the low child's max face and the high
// child's min face replaced by the parent. Returns the node.
inline KdNode* splitLeaf(KdNode* leaf, int axis, float split) {
    leaf->axis = axis;
    leaf->split = split;
    for (int k = 0; k < 2; ++k) {
        CellRefs refs = leaf->refs;
        refs.face[(1 - k) * 3 + axis] = leaf;
        leaf->children[k] = new KdNode(refs);
    }
    return leaf;
}

inline void collectLeaves(const KdNode* node, std::vector<const KdNode*>& leaves) {
    if (node->isLeaf()) {
        leaves.push_back(node);
        return;
    }
    collectLeaves(node->children[0], leaves);
    collectLeaves(node->children[1], leaves);
}

inline std::vector<const KdNode*> leavesOf(const KdTree& tree) {
    std::vector<const KdNode*> leaves;
    if (tree.root != nullptr) collectLeaves(tree.root, leaves);
    return leaves;
}

inline Box boxOf(const KdNode* node) {
    Box box;
    node->refs.toBox(box);
    return box;
}

// A random unit vector, every direction alike.
inline Vec3 unitRandom(std::mt19937& rng, std::normal_distribution<float>& gauss) {
    for (;;) {
        const Vec3 v{gauss(rng), gauss(rng), gauss(rng)};
        const float length = std::sqrt(dot(v, v));
        if (length > 1e-3f) return v * (1.0f / length);
    }
}

// A point of the box; unbounded sides are cut well beyond every sphere of the random trees.
inline Vec3 pointIn(const Box& box, std::mt19937& rng) {
    Vec3 p;
    for (int a = 0; a < 3; ++a) {
        const float lo = std::max(box.min[a], -30.0f);
        const float hi = std::min(box.max[a], 30.0f);
        p[a] = lo < hi ? std::uniform_real_distribution<float>(lo, hi)(rng) : lo;
    }
    return p;
}

inline bool listHas(const ListNode* head, const void* value) {
    for (; head != nullptr; head = head->next) {
        if (head->value == value) return true;
    }
    return false;
}

// A set of spheres and the scene-style list of their pointers (process pool), released on
// destruction.
struct SphereSet {
    std::vector<std::unique_ptr<Sphere>> spheres;
    ListNode* list = nullptr;

    SphereSet() = default;
    SphereSet(const SphereSet&) = delete;
    SphereSet& operator=(const SphereSet&) = delete;
    ~SphereSet() { clearList(list); }

    void add(float radius, Vec3 center) {
        spheres.push_back(std::make_unique<Sphere>(SphereDef{radius, center}, nullptr));
        pushFront(list, spheres.back().get());
    }
};

// Random sphere sets of a few kinds, so that the trees see touching boxes, shared boundaries,
// nested and overlapping spheres as well as scattered ones. Deterministic in `seed`.
inline void fillRandomSpheres(SphereSet& set, unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int kind = static_cast<int>(seed % 4);
    for (int i = 0; i < count; ++i) {
        float radius;
        Vec3 center;
        switch (kind) {
            case 0:  // scattered, arbitrary floats
                radius = 0.2f + 2.5f * unit(rng);
                center = {20 * unit(rng) - 10, 20 * unit(rng) - 10, 20 * unit(rng) - 10};
                break;
            case 1: {  // on a coarse grid: many equal and touching boundaries
                std::uniform_int_distribution<int> grid(-4, 4);
                std::uniform_int_distribution<int> r(1, 4);
                radius = 0.5f * static_cast<float>(r(rng));
                center = {static_cast<float>(grid(rng)), static_cast<float>(grid(rng)),
                          static_cast<float>(grid(rng))};
                break;
            }
            case 2: {  // a dense clump of overlapping spheres around the origin
                radius = 0.5f + 1.5f * unit(rng);
                center = {4 * unit(rng) - 2, 4 * unit(rng) - 2, 4 * unit(rng) - 2};
                break;
            }
            default: {  // a recursive cluster in the manner of the demo (children on the axes)
                static const Vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                             {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
                if (i == 0) {
                    std::uniform_int_distribution<int> offset(-4, 4);
                    radius = 2.0f;
                    center = {0.5f * static_cast<float>(offset(rng)), 0.5f * static_cast<float>(offset(rng)),
                              0.5f * static_cast<float>(offset(rng))};
                } else {
                    const Sphere& parent = *set.spheres[static_cast<size_t>((i - 1) / 6)];
                    const Vec3 d = dirs[(i - 1) % 6];
                    radius = parent.radius * 0.5f;
                    const float reach = parent.radius + radius;
                    center = {parent.center.x + d.x * reach, parent.center.y + d.y * reach,
                              parent.center.z + d.z * reach};
                }
                break;
            }
        }
        set.add(radius, center);
    }
}

// A sphere count for the set of `seed` (of kind seed % 4) that keeps the build fast enough for
// the sanitizer build: the build's search over complete candidate subtrees grows steeply with
// the number of overlapping spheres, so dense clumps stay small while the demo-like cluster
// goes up to the demo's 37.
inline int sphereCountFor(unsigned seed) {
    const unsigned step = seed / 4;
    switch (seed % 4) {
        case 0: return 1 + static_cast<int>(step % 8);
        case 1: return 1 + static_cast<int>(step % 9);
        case 2: return 1 + static_cast<int>(step % 3);
        default: return 1 + static_cast<int>((step * 7) % 37);
    }
}

// A tree built over one seed's random spheres, its leaves, and the random source for the rays
// cast into it.
struct RandomTree {
    RandomTree(unsigned sphereSeed, int sphereCount, unsigned raySeed) : rng(raySeed) {
        fillRandomSpheres(set, sphereSeed, sphereCount);
        tree.build(set.list);
        leaves = leavesOf(tree);
        pickLeaf = std::uniform_int_distribution<size_t>(0, leaves.size() - 1);
    }

    SphereSet set;
    KdTree tree;
    std::vector<const KdNode*> leaves;
    std::mt19937 rng;
    std::uniform_real_distribution<float> coord{-14.0f, 14.0f};
    std::normal_distribution<float> gauss;
    std::uniform_int_distribution<size_t> pickLeaf;
};

}  // namespace vrel::test
