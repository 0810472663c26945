#pragma once

// The invariants every built kd-tree must satisfy, whichever construction built it: face
// references that name the right ancestors, children that tile their parent, leaves that list
// exactly the shapes overlapping them, and the counts the statistics are checked against.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kd_test_support.h"
#include "kdtree/kd_node.h"

namespace vrel::test {

struct InvariantCounts {
    int leaves = 0;
    int elements = 0;
    double depth = 0.0;  // sum over leaves of depth * 2^-(depth - 1)
};

// The tree's statistics against the counts its invariants check made.
inline void expectStatisticsAsCounted(const KdTree& tree, const InvariantCounts& counts) {
    int leaves = 0, elements = 0;
    const float depth = tree.statistics(leaves, elements);
    EXPECT_EQ(leaves, counts.leaves);
    EXPECT_EQ(elements, counts.elements);
    EXPECT_NEAR(depth, counts.depth, 1e-4 * counts.depth);
}

inline const Shape* shapeOf(const std::unique_ptr<Sphere>& sphere) { return sphere.get(); }
inline const Shape* shapeOf(const Shape* shape) { return shape; }

// Checks one node and its subtree. `ancestors` lists the path from the root (excluding node);
// `shapes` holds every shape the tree was built over (unique_ptr<Sphere> or const Shape*).
template <class Shapes>
void checkSubtreeOf(const KdNode* node, std::vector<const KdNode*>& ancestors, const Shapes& shapes,
                    InvariantCounts& counts, unsigned seed) {
    const Box box = boxOf(node);
    // Every face reference points at an ancestor whose axis is the entry's axis, on whose
    // high side (min face) or low side (max face) this cell lies, and whose split is the face.
    for (int side = 0; side < 2; ++side) {
        for (int a = 0; a < 3; ++a) {
            const KdNode* ref = node->refs.face[side * 3 + a];
            if (ref == nullptr) {
                // Unbounded: no ancestor splits this axis on that side of the path.
                for (size_t k = 0; k < ancestors.size(); ++k) {
                    const KdNode* up = ancestors[k];
                    const KdNode* below = k + 1 < ancestors.size() ? ancestors[k + 1] : node;
                    if (up->axis == a) {
                        ASSERT_NE(up->children[side == 0 ? 1 : 0], below)
                            << "seed " << seed << ": an ancestor bounds a face marked unbounded";
                    }
                }
                continue;
            }
            const auto it = std::find(ancestors.begin(), ancestors.end(), ref);
            ASSERT_NE(it, ancestors.end()) << "seed " << seed << ": face " << side * 3 + a << " is no ancestor";
            ASSERT_EQ(ref->axis, a) << "seed " << seed;
            const KdNode* below = (it + 1 != ancestors.end()) ? *(it + 1) : node;
            ASSERT_EQ(ref->children[side == 0 ? 1 : 0], below)
                << "seed " << seed << ": the cell lies on the wrong side of its face's plane";
            // And it is the nearest such ancestor: no later ancestor on the path splits this axis
            // on the same side.
            for (auto later = it + 1; later != ancestors.end(); ++later) {
                const KdNode* next = (later + 1 != ancestors.end()) ? *(later + 1) : node;
                if ((*later)->axis == a) {
                    ASSERT_NE((*later)->children[side == 0 ? 1 : 0], next)
                        << "seed " << seed << ": a nearer ancestor forms this face";
                }
            }
        }
    }
    if (node->isLeaf()) {
        ASSERT_EQ(node->children[1], nullptr);
        const int depth = static_cast<int>(ancestors.size()) + 1;
        ++counts.leaves;
        counts.elements += countList(node->objects);
        counts.depth += depth * std::ldexp(1.0, -(depth - 1));
        // Every sphere that may cross the leaf is listed; every listed one may cross it (below
        // the root, which lists everything it was given); none is listed twice.
        for (const auto& each : shapes) {
            const Shape* shape = shapeOf(each);
            Box clipped;
            const bool overlaps = shape->overlapsCell(box, clipped);
            const bool listed = listHas(node->objects, shape);
            if (overlaps) {
                ASSERT_TRUE(listed) << "seed " << seed << ": a shape crossing a leaf is missing";
            }
            if (!ancestors.empty()) {
                ASSERT_EQ(listed, overlaps) << "seed " << seed;
            }
        }
        for (const ListNode* n = node->objects; n != nullptr; n = n->next) {
            int times = 0;
            for (const ListNode* m = node->objects; m != nullptr; m = m->next) times += m->value == n->value;
            ASSERT_EQ(times, 1) << "seed " << seed;
        }
        return;
    }
    ASSERT_NE(node->children[1], nullptr);
    ASSERT_EQ(node->objects, nullptr) << "inner nodes hold no shapes";
    ASSERT_GE(node->axis, 0);
    ASSERT_LE(node->axis, 2);
    // The plane lies strictly inside the cell; the children tile it exactly.
    ASSERT_LT(box.min[node->axis], node->split) << "seed " << seed;
    ASSERT_GT(box.max[node->axis], node->split) << "seed " << seed;
    for (int k = 0; k < 2; ++k) {
        const KdNode* child = node->children[k];
        // The child's refs are the parent's with one entry replaced by the parent.
        for (int i = 0; i < 6; ++i) {
            const KdNode* expected = (i == (1 - k) * 3 + node->axis) ? node : node->refs.face[i];
            ASSERT_EQ(child->refs.face[i], expected) << "seed " << seed;
        }
        const Box childBox = boxOf(child);
        for (int a = 0; a < 3; ++a) {
            ASSERT_GE(childBox.min[a], box.min[a]);
            ASSERT_LE(childBox.max[a], box.max[a]);
            if (a != node->axis) {
                ASSERT_EQ(childBox.min[a], box.min[a]);
                ASSERT_EQ(childBox.max[a], box.max[a]);
            }
        }
        ASSERT_EQ(k == 0 ? childBox.max[node->axis] : childBox.min[node->axis], node->split);
    }
    ancestors.push_back(node);
    checkSubtreeOf(node->children[0], ancestors, shapes, counts, seed);
    checkSubtreeOf(node->children[1], ancestors, shapes, counts, seed);
    ancestors.pop_back();
}

inline void checkSubtree(const KdNode* node, std::vector<const KdNode*>& ancestors, const SphereSet& set,
                         InvariantCounts& counts, unsigned seed) {
    checkSubtreeOf(node, ancestors, set.spheres, counts, seed);
}

}  // namespace vrel::test
