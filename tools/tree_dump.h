#pragma once

// The kd-tree as text, for diffing two builds and for pinning a build in a test.
//
// One line per node, in preorder (node, low subtree, high subtree):
//   inner node: "I <axis> <split>"  axis 0, 1 or 2; split as the eight lower-case hex digits of
//                                   its 32-bit float bit pattern, so the text is exact
//   leaf:       "L <count>" then " <id>" per shape, in the leaf's list order
// Every line ends with '\n'. An empty tree gives no lines.

#include <functional>
#include <string>

namespace vrel {

class KdTree;

// `idOf` names a shape in the text (the demo uses DemoScene::creationIndex).
std::string formatTreeDump(const KdTree& tree, const std::function<int(const void*)>& idOf);

}  // namespace vrel
