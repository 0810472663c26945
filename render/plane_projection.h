#pragma once

// Projecting balls and boxes from a point onto a plane: where the lines from the point through
// them cross it (the view coverage projects the scene's shapes from the eye onto the view
// plane). The projections work in doubles, far finer than the float steps whose rounding their
// callers bound.

#include <algorithm>
#include <cmath>

#include "core/vec3.h"

namespace vrel {

struct WidePoint {
    double x, y, z;
};

inline WidePoint operator+(WidePoint a, WidePoint b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline WidePoint operator-(WidePoint a, WidePoint b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline WidePoint operator*(WidePoint a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dotOf(WidePoint a, WidePoint b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double lengthOf(WidePoint a) { return std::sqrt(dotOf(a, a)); }
inline WidePoint wide(Vec3 a) { return {a.x, a.y, a.z}; }

// Plane coordinates spanned by the projections of a part of space.
struct PlaneRect {
    double uMin = HUGE_VAL, uMax = -HUGE_VAL, vMin = HUGE_VAL, vMax = -HUGE_VAL;
    bool empty() const { return !(uMin <= uMax); }
    bool finite() const { return std::isfinite(uMin + uMax + vMin + vMax); }
    void add(double u, double v) {
        uMin = std::min(uMin, u);
        uMax = std::max(uMax, u);
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
    }
};

// A plane seen from a point, the eye: plane point (u, v) is corner + u * across + v * down.
struct ProjectionPlane {
    WidePoint eye, corner, across, down;
    WidePoint normal;  // unit, from the eye towards the plane
    double distance;   // of the plane from the eye, along the normal
    WidePoint uAlong, vAlong;  // u and v of a plane point q are uAlong . (q - corner), vAlong . (q - corner)

    // False where the plane gives no projection: flat, through the eye, or not finite.
    bool set(WidePoint from, WidePoint planeCorner, WidePoint planeAcross, WidePoint planeDown);

    // Depth along the normal from the eye.
    double depthOf(WidePoint p) const { return dotOf(normal, p - eye); }

    // The plane coordinates of the point where the line from the eye through p (in front of
    // the eye) crosses the plane.
    void project(WidePoint p, double& u, double& v) const {
        const WidePoint w = p - eye;
        const WidePoint q = eye + w * (distance / dotOf(normal, w)) - corner;
        u = dotOf(uAlong, q);
        v = dotOf(vAlong, q);
    }
};

// The projection of a ball that lies wholly at depth `nearest` or more, tighter than its box's;
// false for a ball nearer the eye.
bool projectBall(const ProjectionPlane& plane, WidePoint centre, double radius, double nearest, PlaneRect& rect);

// The projection of the part of the box at depth `nearest` (positive) or more.
PlaneRect projectBox(const ProjectionPlane& plane, WidePoint low, WidePoint high, double nearest);

}  // namespace vrel
