#pragma once

// The first stage of choosing a node's plane: a sweep along one axis over the items' bounding
// boxes that scores every candidate plane by the shapes it would cut and its distance from
// the middle of the cell, and keeps the best.

#include <cstddef>
#include <optional>

#include "core/vec3.h"
#include "kdtree/kd_build_items.h"

namespace vrel {

// Sweep weights: shapes cut per item, and distance from the cell's middle per unit of extent.
inline constexpr float kCutWeight = 2.0f;
inline constexpr float kCentreWeight = 5.0f;

// The best plane along `axis` for the `count` items in the cell, or none when no item's
// boundary lies strictly inside the cell. minKeys and maxKeys are scratch with room for
// `count` keys each.
std::optional<float> sweepForSplit(int axis, const BuildItem* const* items, std::size_t count,
                                   const Box& cellBox, float* minKeys, float* maxKeys);

}  // namespace vrel
