#pragma once

#include <cfloat>

namespace vrel {

// The distance that means "no hit", the sweep's starting score and the extent of the
// everything box: the largest finite float, never infinity.
inline constexpr float kFltMax = FLT_MAX;  // 3.40282347e+38

// Coordinate of an unbounded kd-cell face: a quarter of the largest float (2^126 - 2^102), so
// that the extent of a cell unbounded on both sides, 1.70141173e+38, is still finite.
inline constexpr float kUnbounded = FLT_MAX / 4.0f;  // 8.50705867e+37

// The smallest normal float: products below it are subnormal or zero and carry fewer digits.
inline constexpr float kFltMinNormal = FLT_MIN;  // 1.17549435e-38

}  // namespace vrel
