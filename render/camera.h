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

    // rayThrough for the points (u[i], v) of one row, in the lanes of a lane type such as
    // lanes::FourRays: lane i holds exactly the ray rayThrough gives for (u[i], v), each
    // operation rounded as there.
    template <class L>
    RaysInLanes<L> raysThrough(typename L::Floats u, float v) const {
        const float* m = planeMatrix;
        RaysInLanes<L> rays;
        typename L::Floats d[3];
        for (int a = 0; a < 3; ++a) {
            const typename L::Floats offset =
                L::add(L::mul(L::broadcast(m[3 * a]), u), L::broadcast(m[3 * a + 1] * v));
            rays.origin.axis[a] = L::add(L::broadcast(planeCorner[a]), offset);
            d[a] = L::sub(rays.origin.axis[a], L::broadcast(position[a]));
        }
        const typename L::Floats squaredLength =
            L::add(L::add(L::mul(d[0], d[0]), L::mul(d[1], d[1])), L::mul(d[2], d[2]));
        const typename L::Floats inverseLength = L::divide(L::broadcast(1.0f), L::sqrt(squaredLength));
        for (int a = 0; a < 3; ++a) rays.direction.axis[a] = L::mul(d[a], inverseLength);
        return rays;
    }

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
// fixed amount per update (or, through updateTurningPerSecond, at a rate per second), thrust
// along the camera's own axes, exponential damping.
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
    // As update, but turnRate is read in radians per second: the angles change by
    // turnInput * turnRate * dt, so a turn takes the same time at any frame rate. Scenes fly
    // this way; the demo keeps update, whose turning follows the frame rate.
    void updateTurningPerSecond(float dt);

    Vec3 moveInput{};  // along right (x), up (y), forward (z); each -1, 0 or 1
    Vec3 turnInput{};  // pitch (x), yaw (y), roll (z); each -1, 0 or 1
    float damping;     // fraction of the velocity kept after one second
    Vec3 thrust;       // acceleration per unit of input along right, up, forward; units/s^2
    Vec3 velocity;     // world space, units per second
    Vec3 angles;       // pitch, yaw, roll in radians; never wrapped
    // Per unit of input: radians per update for update, radians per second for
    // updateTurningPerSecond.
    Vec3 turnRate;

private:
    // The steps after the angles changed: the axes, thrust, damping, the position and the plane.
    void fly(float dt);
};

}  // namespace vrel
