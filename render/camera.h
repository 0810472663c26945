#pragma once

#include <cmath>

#include "core/ray_lanes.h"
#include "core/vec3.h"

namespace vrel {

// Turns a point of a rectangular view plane in front of the eye into a primary ray.
// planeCorner and planeMatrix always follow from the other members: everything that changes
// the position, the axes or the view plane ends with updateViewPlane.
class Camera {
public:
    Camera(Vec3 position, Vec3 right, Vec3 up, Vec3 forward, Vec3 viewPlane);
    Camera(const Camera&) = default;
    virtual ~Camera() = default;

    void setViewPlane(Vec3 plane);
    void updateViewPlane();

    // (u, v) from (0, 0), the plane's top-left corner, to (1, 1), its bottom-right; v grows
    // downward. The ray starts on the view plane, not at the eye, and has a unit direction.
    const Ray& rayThrough(float u, float v, Ray& ray) const {
        const float* m = planeMatrix;
        const Vec3 p{planeCorner.x + (m[0] * u + m[1] * v), planeCorner.y + (m[3] * u + m[4] * v),
                     planeCorner.z + (m[6] * u + m[7] * v)};
        const Vec3 d = p - position;
        const float inverseLength = 1.0f / std::sqrt(dot(d, d));
        ray.origin = p;
        ray.direction = d * inverseLength;
        return ray;
    }

#if defined(__SSE2__)
    // rayThrough for the four points (u[i], v) of one row: lane i holds exactly the ray
    // rayThrough gives for (u[i], v).
    RayLanes raysThrough(__m128 u, float v) const {
        const float* m = planeMatrix;
        RayLanes rays;
        __m128 d[3];
        for (int a = 0; a < 3; ++a) {
            const __m128 offset =
                _mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[3 * a]), u), _mm_set1_ps(m[3 * a + 1] * v));
            rays.origin[a] = _mm_add_ps(_mm_set1_ps(planeCorner[a]), offset);
            d[a] = _mm_sub_ps(rays.origin[a], _mm_set1_ps(position[a]));
        }
        const __m128 squaredLength = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(d[0], d[0]), _mm_mul_ps(d[1], d[1])), _mm_mul_ps(d[2], d[2]));
        const __m128 inverseLength = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(squaredLength));
        for (int a = 0; a < 3; ++a) rays.direction[a] = _mm_mul_ps(d[a], inverseLength);
        return rays;
    }
#endif

    Vec3 position;     // the eye
    Vec3 right;        // unit axis to the right of the image
    Vec3 up;           // unit axis to the top of the image
    Vec3 forward;      // unit viewing axis
    Vec3 viewPlane;    // x full width, y full height (world units), z distance from the eye
    Vec3 planeCorner;  // derived: world position of the plane's top-left corner
    // Derived, row by row: the columns are width * right, -height * up and forward.
    float planeMatrix[9];
};

// A camera with a small flight model for keyboard control: Euler angles that change by a
// fixed amount per update, thrust along the camera's own axes, exponential damping.
class FlyCamera : public Camera {
public:
    FlyCamera(Vec3 position, Vec3 viewPlane, Vec3 angles, float damping, Vec3 thrust,
              Vec3 turnRate, Vec3 velocity);
    // Copies the camera and its flight state, not the inputs, which the owner writes before
    // every update.
    FlyCamera(const FlyCamera& other);
    FlyCamera& operator=(const FlyCamera&) = delete;

    // Recomputes right, up and forward from the angles: roll first, then pitch, then yaw.
    void orient();
    // Advances by dt seconds. A zero (or not-a-number) step changes nothing, not even the angles.
    void update(float dt);

    Vec3 moveInput{};  // along right (x), up (y), forward (z); each -1, 0 or 1
    Vec3 turnInput{};  // pitch (x), yaw (y), roll (z); each -1, 0 or 1
    float damping;     // fraction of the velocity kept after one second
    Vec3 thrust;       // acceleration per unit of input along right, up, forward; units/s^2
    Vec3 velocity;     // world space, units per second
    Vec3 angles;       // pitch, yaw, roll in radians; never wrapped
    Vec3 turnRate;     // radians per update per unit of input (not per second)
};

}  // namespace vrel
