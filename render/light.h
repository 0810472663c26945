#pragma once

#include "core/vec3.h"

namespace vrel {

// A point light. The scene refers to lights without copying them, so moving `position` in
// place changes the very next trace.
struct Light {
    Light(const Vec3& position, const Color& color) : position(position), color(color) {}

    Vec3 position;  // world units
    Color color;    // colour and intensity
};

}  // namespace vrel
