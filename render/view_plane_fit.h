#pragma once

#include "core/vec3.h"

namespace vrel {

// How a window's shape is mapped onto the camera's base view plane.
enum AspectMode : int {
    Expand = 0,   // widen or heighten the plane to the window's ratio; all of it stays visible
    Stretch = 1,  // use the plane unchanged whatever the window's shape
    Crop = 2,     // narrow or lower the plane to the window's ratio; part of it is cut off
};

// The view plane (width, height, distance) for a width x height framebuffer. Any mode other
// than Stretch and Crop behaves as Expand. The distance never changes. A zero size gives an
// infinite or NaN plane, which the next size recomputes from the base.
inline Vec3 fitViewPlane(Vec3 base, int aspectMode, int width, int height) {
    Vec3 plane = base;
    if (aspectMode == Stretch) return plane;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The window's width-to-height ratio relative to the base plane's.
    const float r = (w * base.y) / (h * base.x);
    const bool wide = r > 1.0f;
    if (wide != (aspectMode == Crop)) {
        plane.x = base.x * r;
    } else {
        plane.y = base.y / r;
    }
    return plane;
}

}  // namespace vrel
