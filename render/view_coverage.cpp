#include "render/view_coverage.h"

#include <algorithm>
#include <cmath>

#include "render/camera.h"
#include "render/scene.h"
#include "render/shape_extents.h"

namespace vrel {

namespace {

// The projection works in doubles, far finer than the float steps whose rounding it bounds.
struct Point {
    double x, y, z;
};

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dotOf(Point a, Point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double lengthOf(Point a) { return std::sqrt(dotOf(a, a)); }
Point cross(Point a, Point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Point wide(Vec3 a) { return {a.x, a.y, a.z}; }

// A float operation rounds by at most this much relative to its result.
constexpr double kFloatEpsilon = 1.0 / (1 << 24);
// Slack for the rays' float steps, relative to the magnitudes they work on: a primary ray's
// origin and direction, and the triangle test, lose a few kFloatEpsilon of them; this is
// some hundred times that.
constexpr double kSlack = 1e-5;

// The camera's view plane in doubles: plane point (u, v) is corner + u * across + v * down.
struct ViewPlane {
    Point eye, corner, across, down;
    Point normal;     // unit, from the eye towards the plane
    double distance;  // of the plane from the eye, along the normal
    double reach;     // the farthest corner of the plane from the eye
    double scale;     // the magnitudes a primary ray's float steps round
    double aa, ad, dd, det;
    Point uAlong, vAlong;  // u and v of a plane point q are uAlong . (q - corner), vAlong . (q - corner)

    // False where the plane gives no projection: flat, through the eye, or not finite.
    bool set(const Camera& camera) {
        const float* m = camera.planeMatrix;
        eye = wide(camera.position);
        corner = wide(camera.planeCorner);
        across = {m[0], m[3], m[6]};
        down = {m[1], m[4], m[7]};
        normal = cross(across, down);
        const double length = lengthOf(normal);
        if (!(length > 0.0) || !std::isfinite(length)) return false;
        normal = normal * (1.0 / length);
        distance = dotOf(normal, corner - eye);
        if (distance < 0.0) {
            normal = normal * -1.0;
            distance = -distance;
        }
        reach = 0.0;
        for (const Point p : {corner, corner + across, corner + down, corner + across + down}) {
            reach = std::max(reach, lengthOf(p - eye));
        }
        scale = 1.0 + lengthOf(eye) + lengthOf(corner) + lengthOf(across) + lengthOf(down);
        aa = dotOf(across, across);
        ad = dotOf(across, down);
        dd = dotOf(down, down);
        det = aa * dd - ad * ad;
        uAlong = (across * dd - down * ad) * (1.0 / det);
        vAlong = (down * aa - across * ad) * (1.0 / det);
        return distance > 0.0 && det > 0.0 && std::isfinite(scale + reach + det);
    }

    double depthOf(Point p) const { return dotOf(normal, p - eye); }

    // The plane coordinates of the point where the line from the eye through p (in front of
    // the eye) crosses the plane.
    void project(Point p, double& u, double& v) const {
        const Point w = p - eye;
        const Point q = eye + w * (distance / dotOf(normal, w)) - corner;
        u = dotOf(uAlong, q);
        v = dotOf(vAlong, q);
    }
};

// Plane coordinates spanned by the projections of a part of space.
struct PlaneRect {
    double uMin = HUGE_VAL, uMax = -HUGE_VAL, vMin = HUGE_VAL, vMax = -HUGE_VAL;
    bool empty() const { return !(uMin <= uMax); }
    void add(double u, double v) {
        uMin = std::min(uMin, u);
        uMax = std::max(uMax, u);
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
    }
};

// The least and greatest of coordinate . q over the plane points q whose lines from the eye
// pass through the ball, which lies wholly in front of the eye (`along` is the coordinate's
// uAlong or vAlong). Along such a line the coordinate is distance * (along . w) / (normal . w)
// plus a constant, for w from the eye into the ball, and the ratio is extreme where the plane
// through the eye of along - lambda * normal touches the ball: the roots lambda of a quadratic.
bool ballSpan(const ViewPlane& plane, Point along, Point centre, double radius, double& low, double& high) {
    const Point c = centre - plane.eye;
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

// The projection of a ball that lies wholly at depth `nearest` or more, tighter than its box's;
// false for a ball nearer the eye.
bool projectBall(const ViewPlane& plane, Point centre, double radius, double nearest, PlaneRect& rect) {
    if (!(plane.depthOf(centre) - radius >= nearest)) return false;
    return ballSpan(plane, plane.uAlong, centre, radius, rect.uMin, rect.uMax) &&
           ballSpan(plane, plane.vAlong, centre, radius, rect.vMin, rect.vMax);
}

// The projection of the part of the box at depth `nearest` or more: the box's corners there,
// and the points where its edges cross that depth.
PlaneRect projectBox(const ViewPlane& plane, Point low, Point high, double nearest) {
    Point corners[8];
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

}  // namespace

void ViewCoverage::markPixels(int x0, int y0, int x1, int y1) {
    for (int by = y0 / kBlock; by <= y1 / kBlock; ++by) {
        std::uint8_t* row = &blocks[static_cast<std::size_t>(by - firstBlockRow) * blockColumns];
        std::fill(row + x0 / kBlock, row + x1 / kBlock + 1, std::uint8_t{1});
    }
}

void ViewCoverage::cover(const Scene& scene, const Camera& camera, float stepX, float stepY, int width,
                         int rowBegin, int rowEnd) {
    everything = true;
    if (scene.showCost || width <= 0 || rowEnd <= rowBegin) return;
    if (!(stepX > 0.0f) || !(stepY > 0.0f) || !std::isfinite(stepX) || !std::isfinite(stepY)) return;
    const ShapeExtents& shapes = scene.shapeExtents;
    if (!shapes.describe(scene.tree.root)) return;
    ViewPlane plane;
    if (!plane.set(camera)) return;

    firstBlockRow = rowBegin / kBlock;
    blockColumns = (width + kBlock - 1) / kBlock;
    blocks.assign(static_cast<std::size_t>((rowEnd - 1) / kBlock - firstBlockRow + 1) * blockColumns, 0);

    for (const ShapeExtent& shape : shapes.extents) {
        Point low = wide(shape.box.min), high = wide(shape.box.max);
        Point centre = (low + high) * 0.5;
        double extent = lengthOf(high - low) * 0.5;  // the half diagonal of the box
        double ball = -1.0;  // for a sphere on its own, the radius of the ball its test may hit in
        // The float sphere test finds a root only for a line closer to the centre than
        // sqrt(r^2 + c eps (|e|^2 + r^2)), with e the origin less the centre and c under 64;
        // 256 is taken. That is at most r + 16 sqrt(eps) (|e| + r).
        const double farthest = lengthOf(centre - plane.eye) + extent + plane.reach;
        if (shape.radius >= 0.0f) {
            centre = wide(shape.centre);
            const double r = shape.radius;
            const double e = lengthOf(centre - plane.eye) + plane.reach;
            ball = std::sqrt(r * r + 256.0 * kFloatEpsilon * (e * e + r * r));
            low = centre - Point{ball, ball, ball};
            high = centre + Point{ball, ball, ball};
            extent = ball * std::sqrt(3.0);
        } else if (shape.holdsSpheres) {
            const double beyond = 16.0 * std::sqrt(kFloatEpsilon) * (farthest + extent);
            low = low - Point{beyond, beyond, beyond};
            high = high + Point{beyond, beyond, beyond};
            extent += beyond * std::sqrt(3.0);
        }
        // A primary ray's float steps stray from the line through the eye by far less than this.
        const double margin = kSlack * (plane.scale + plane.reach + lengthOf(centre - plane.eye) + extent);
        if (!std::isfinite(margin) || !(margin < plane.distance / 4)) return;
        // Every point a primary ray reaches lies at least the plane's distance in front of the
        // eye, and the margin keeps any point it may take for a hit deeper than half of that.
        const double nearest = plane.distance / 2;
        PlaneRect rect;
        if (ball < 0.0 || !projectBall(plane, centre, ball + margin, nearest, rect)) {
            low = low - Point{margin, margin, margin};
            high = high + Point{margin, margin, margin};
            rect = projectBox(plane, low, high, nearest);
        }
        if (rect.empty()) continue;
        if (!std::isfinite(rect.uMin + rect.uMax + rect.vMin + rect.vMax)) return;
        // Pixel x samples u = x * stepX rounded to float: a column either side more.
        const double x0 = std::max(std::floor(rect.uMin / stepX) - 1.0, 0.0);
        const double x1 = std::min(std::ceil(rect.uMax / stepX) + 1.0, static_cast<double>(width - 1));
        const double y0 = std::max(std::floor(rect.vMin / stepY) - 1.0, static_cast<double>(rowBegin));
        const double y1 = std::min(std::ceil(rect.vMax / stepY) + 1.0, static_cast<double>(rowEnd - 1));
        if (x0 > x1 || y0 > y1) continue;
        markPixels(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
    }
    everything = false;
}

}  // namespace vrel
