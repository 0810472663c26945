#include "render/plane_projection.h"

namespace vrel {

namespace {

WidePoint cross(WidePoint a, WidePoint b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The least and greatest of coordinate . q over the plane points q whose lines from the eye
// pass through the ball, which lies wholly in front of the eye (`along` is the coordinate's
// uAlong or vAlong). Along such a line the coordinate is distance * (along . w) / (normal . w)
// plus a constant, for w from the eye into the ball, and the ratio is extreme where the plane
// through the eye of along - lambda * normal touches the ball: the roots lambda of a quadratic.
bool ballSpan(const ProjectionPlane& plane, WidePoint along, WidePoint centre, double radius, double& low, double& high) {
    const WidePoint c = centre - plane.eye;
    const double ac = dotOf(along, c), nc = dotOf(plane.normal, c), an = dotOf(along, plane.normal);
    const double r2 = radius * radius;
    const double a = nc * nc - r2;
    const double b = ac * nc - r2 * an;  // half the linear coefficient, negated
    const double k = ac * ac - r2 * dotOf(along, along);
    const double disc = b * b - a * k;
    if (!(a > 0.0) || !(disc >= 0.0)) return false;
    const double root = std::sqrt(disc);
    const double offset = dotOf(along, plane.corner - plane.eye);
    low = plane.distance * ((b - root) / a) - offset;
    high = plane.distance * ((b + root) / a) - offset;
    return std::isfinite(low) && std::isfinite(high);
}

}  // namespace

bool ProjectionPlane::set(WidePoint from, WidePoint planeCorner, WidePoint planeAcross, WidePoint planeDown) {
    eye = from;
    corner = planeCorner;
    across = planeAcross;
    down = planeDown;
    normal = cross(across, down);
    const double length = lengthOf(normal);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    normal = normal * (1.0 / length);
    distance = dotOf(normal, corner - eye);
    if (distance < 0.0) {
        normal = normal * -1.0;
        distance = -distance;
    }
    const double aa = dotOf(across, across), ad = dotOf(across, down), dd = dotOf(down, down);
    const double det = aa * dd - ad * ad;
    uAlong = (across * dd - down * ad) * (1.0 / det);
    vAlong = (down * aa - across * ad) * (1.0 / det);
    return distance > 0.0 && det > 0.0 && std::isfinite(distance + det);
}

// The projection of a ball that lies wholly at depth `nearest` or more, tighter than its box's;
// false for a ball nearer the eye.
bool projectBall(const ProjectionPlane& plane, WidePoint centre, double radius, double nearest, PlaneRect& rect) {
    if (!(plane.depthOf(centre) - radius >= nearest)) return false;
    return ballSpan(plane, plane.uAlong, centre, radius, rect.uMin, rect.uMax) &&
           ballSpan(plane, plane.vAlong, centre, radius, rect.vMin, rect.vMax);
}

// The projection of the part of the box at depth `nearest` or more: the box's corners there,
// and the points where its edges cross that depth.
PlaneRect projectBox(const ProjectionPlane& plane, WidePoint low, WidePoint high, double nearest) {
    WidePoint corners[8];
    double depth[8];
    for (int i = 0; i < 8; ++i) {
        corners[i] = {(i & 1) != 0 ? high.x : low.x, (i & 2) != 0 ? high.y : low.y, (i & 4) != 0 ? high.z : low.z};
        depth[i] = plane.depthOf(corners[i]);
    }
    PlaneRect rect;
    double u, v;
    for (int i = 0; i < 8; ++i) {
        if (depth[i] >= nearest) {
            plane.project(corners[i], u, v);
            rect.add(u, v);
        }
        // The box's edges from this corner, one per axis it lies low on.
        for (int bit = 1; bit < 8; bit <<= 1) {
            if ((i & bit) != 0) continue;
            const int j = i | bit;
            if ((depth[i] < nearest) == (depth[j] < nearest)) continue;
            const double f = (nearest - depth[i]) / (depth[j] - depth[i]);
            plane.project(corners[i] + (corners[j] - corners[i]) * f, u, v);
            rect.add(u, v);
        }
    }
    return rect;
}


}  // namespace vrel
