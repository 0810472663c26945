#pragma once

// The shared value types of the ray tracer. All geometry and colour arithmetic is done in
// 32-bit floats; where an expression's order matters for the exact result it is spelled out at
// the call site rather than hidden behind an operator.

#include <cstddef>

namespace vrel {

// A point, direction, size or triple of angles. With the camera at rest +x points to the right
// of the image, +y up and +z into the screen.
struct Vec3 {
    float x, y, z;

    // Axis access for the kd-tree, which names axes 0, 1, 2.
    float operator[](int axis) const { return (&x)[axis]; }
    float& operator[](int axis) { return (&x)[axis]; }
};
static_assert(offsetof(Vec3, y) == sizeof(float) && offsetof(Vec3, z) == 2 * sizeof(float),
              "axis indexing relies on x, y, z being contiguous");

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Summed x, then y, then z: the order every dot product of the system uses.
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Same layout as Vec3, distinct meaning: 1.0 is full intensity, and sums above 1.0 are allowed
// until a pixel is packed.
struct Color {
    float r, g, b;
};

inline bool operator==(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// origin + t * direction. Primary and reflected rays have unit directions; shadow rays run
// from a hit point to a light, so t = 1 is the light.
struct Ray {
    Vec3 origin;
    Vec3 direction;
};

// Axis-aligned box, min then max.
struct Box {
    Vec3 min;
    Vec3 max;
};

}  // namespace vrel
