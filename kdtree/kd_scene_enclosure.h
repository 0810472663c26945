#pragma once

// Cells that fence off the space around the scene's box.
//
// A tree's outermost leaves reach to infinity, so every plane that ends on the scene's box at
// a leaf's side goes on cutting the space beyond it: a ray that leaves the box crosses those
// cells one step at a time, testing again the shapes of each, before it leaves the tree; so
// does a ray from an eye outside the box on its way in. Where many leaves meet a face of the
// box, a plane on that face, split off above the tree, puts the space beyond it in one empty
// leaf instead. The surface-area heuristic never chooses such a plane itself: it weighs cells
// by their area within the box, where the space beyond has none.

#include <vector>

#include "core/vec3.h"

namespace vrel {

class Shape;
struct KdNode;

// A face of the scene's box is fenced off once at least this many leaves meet it. A ray
// leaves through a fenced face into one cell and out of the tree in a step or three; through
// k open leaves it crosses some of their planes, about the square root of k for a ray at a
// slant. With 8, frames at 640x480 took 0.92-0.96 of the time on the large meshes, 0.94 on
// 100,000 scattered spheres and 0.97-0.98 on the grown clusters; smaller scenes, and those
// the heuristic itself had cut down to their box (few leaves meet its faces), were level.
// Fencing every face took 2 % more on the bunny among its mirror balls, whose box the floor's
// huge ball sets and few leaves meet.
inline constexpr int kFenceMinLeaves = 8;

// Puts the planes of the faces of `sceneBox` that at least kFenceMinLeaves leaves of the tree
// at `root` meet above it, most-met face first, each with the space beyond as a leaf; `root`
// becomes the first of them. onFace[f] lists, in the tree's shape order, the shapes that may
// lie on face f (side * 3 + axis) of the box: those of them that overlap the cell beyond it
// (Shape::overlapsCell: lying flat on it) are listed there too. A face whose plane would not
// lie strictly inside the cell it splits stays open. A plane of the tree that now lies on a
// fenced face, which would cut off a flat cell, gives way to its child on the inner side.
// Ends the process (dieOutOfMemory) when
// the memory for the new cells runs out.
void fenceSceneBox(KdNode*& root, const Box& sceneBox, const std::vector<const Shape*> (&onFace)[6]);

}  // namespace vrel
