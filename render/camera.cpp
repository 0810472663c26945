/*
 * Keeps a camera's axes and view plane consistent, and moves a flying camera from input, angles
 * and velocity. The axes, position and plane size feed updateViewPlane, which derives the corner
 * and matrix that rays are built from. A flight step changes the angles, then goes through fly,
 * which rebuilds the axes before using them and the plane last. Code that writes those members
 * directly must call updateViewPlane itself.
 */
#include "render/camera.h"

#include <cmath>

namespace vrel {

Camera::Camera(Vec3 position, Vec3 right, Vec3 up, Vec3 forward, Vec3 viewPlane)
    : position(position), right(right), up(up), forward(forward), viewPlane(viewPlane) {
    updateViewPlane();
}

void Camera::setViewPlane(Vec3 plane) {
    viewPlane = plane;
    updateViewPlane();
}

void Camera::updateViewPlane() {
    const float w = viewPlane.x;
    const float h = viewPlane.y;
    const float d = viewPlane.z;
    // With the eye at the origin, unrotated axes and a plane of (4, 2, 1), the corner is (-2, 1,
    // 1); adding the first two columns, (4, 0, 0) and (0, -2, 0), reaches the opposite corner (2,
    // -1, 1).
    planeCorner = position + (-0.5f * w) * right + (0.5f * h) * up + d * forward;
    const float rows[9] = {w * right.x, -h * up.x, forward.x,  //
                           w * right.y, -h * up.y, forward.y,  //
                           w * right.z, -h * up.z, forward.z};
    for (int i = 0; i < 9; ++i) planeMatrix[i] = rows[i];
}

FlyCamera::FlyCamera(Vec3 position, Vec3 viewPlane, Vec3 angles, float damping, Vec3 thrust,
                     Vec3 turnRate, Vec3 velocity)
    // Placeholder axes; orient replaces them.
    : Camera(position, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, viewPlane),
      damping(damping),
      thrust(thrust),
      velocity(velocity),
      angles(angles),
      turnRate(turnRate) {
    orient();
    // The base constructor derived the plane from the placeholder axes, so it must be derived
    // again.
    updateViewPlane();
}

FlyCamera::FlyCamera(const FlyCamera& other)
    : Camera(other),
      damping(other.damping),
      thrust(other.thrust),
      velocity(other.velocity),
      angles(other.angles),
      turnRate(other.turnRate) {
    orient();
    updateViewPlane();
}

void FlyCamera::orient() {
    const float sA = std::sin(angles.x), cA = std::cos(angles.x);  // pitch
    const float sB = std::sin(angles.y), cB = std::cos(angles.y);  // yaw
    const float sC = std::sin(angles.z), cC = std::cos(angles.z);  // roll
    // The columns of Ry(yaw) Rx(pitch) Rz(roll); computed afresh, never renormalised.
    right = {cB * cC + sB * sA * sC, cA * sC, cB * sA * sC - sB * cC};
    up = {sB * sA * cC - cB * sC, cA * cC, sB * sC + cB * sA * cC};
    // Positive pitch tilts the view down; a yaw of pi/2 turns forward from +z to +x.
    forward = {sB * cA, -sA, cA * cB};
}

void FlyCamera::update(float dt) {
    // Without this, a zero step would still turn the camera, since dt does not scale the angles
    // here.
    if (dt == 0.0f || std::isnan(dt)) return;

    // Turning is per update, not per second: its speed follows the frame rate.
    angles = {angles.x + turnInput.x * turnRate.x, angles.y + turnInput.y * turnRate.y,
              angles.z + turnInput.z * turnRate.z};
    fly(dt);
}

void FlyCamera::updateTurningPerSecond(float dt) {
    if (dt == 0.0f || std::isnan(dt)) return;

    angles = {angles.x + turnInput.x * turnRate.x * dt, angles.y + turnInput.y * turnRate.y * dt,
              angles.z + turnInput.z * turnRate.z * dt};
    fly(dt);
}

void FlyCamera::fly(float dt) {
    orient();

    // Thrust first, then damping; the position moves with the damped velocity.
    const float a = moveInput.x * thrust.x * dt;
    const float b = moveInput.y * thrust.y * dt;
    const float c = moveInput.z * thrust.z * dt;
    const Vec3 v = velocity + a * right + b * up + c * forward;
    // Damping 0.25 over 0.5 s keeps 0.5; two such steps keep 0.25, as one full second does.
    const double keep = std::pow(static_cast<double>(damping), static_cast<double>(dt));
    velocity = {static_cast<float>(v.x * keep), static_cast<float>(v.y * keep),
                static_cast<float>(v.z * keep)};
    position = position + dt * velocity;
    updateViewPlane();
}

}  // namespace vrel
