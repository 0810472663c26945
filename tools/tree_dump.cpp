#include "tools/tree_dump.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kdtree/kd_node.h"

namespace vrel {

namespace {

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Eight lower-case hex digits: the exact bits of a split plane.
std::string hexBits(float value) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08" PRIx32, bitsOf(value));
    return buffer;
}

}  // namespace

std::string formatTreeDump(const KdTree& tree, const std::function<int(const void*)>& idOf) {
    std::string out;
    // An explicit stack keeps the preorder without recursion: the high child is pushed first so
    // that the low subtree comes out before it.
    std::vector<const KdNode*> pending;
    if (tree.root != nullptr) pending.push_back(tree.root);
    while (!pending.empty()) {
        const KdNode* node = pending.back();
        pending.pop_back();
        if (!node->isLeaf()) {
            out += "I " + std::to_string(node->axis) + ' ' + hexBits(node->split) + '\n';
            pending.push_back(node->children[1]);
            pending.push_back(node->children[0]);
            continue;
        }
        out += "L " + std::to_string(countList(node->objects));
        for (const ListNode* entry = node->objects; entry != nullptr; entry = entry->next) {
            out += ' ' + std::to_string(idOf(entry->value));
        }
        out += '\n';
    }
    return out;
}

}  // namespace vrel
