#pragma once

#include "core/vec3.h"

namespace vrel {

// The named colours. Constant-initialised, so they hold their values before any other static
// initialiser can read them.
inline constexpr Color White{1.0f, 1.0f, 1.0f};
inline constexpr Color Olive{0.5f, 0.5f, 0.0f};
inline constexpr Color Yellow{1.0f, 1.0f, 0.0f};
inline constexpr Color Magenta{1.0f, 0.0f, 1.0f};
inline constexpr Color Cyan{0.0f, 1.0f, 1.0f};
inline constexpr Color Gray{0.5f, 0.5f, 0.5f};
inline constexpr Color Blue{0.0f, 0.0f, 1.0f};
inline constexpr Color Green{0.0f, 1.0f, 0.0f};
inline constexpr Color Red{1.0f, 0.0f, 0.0f};
inline constexpr Color Black{0.0f, 0.0f, 0.0f};

}  // namespace vrel
