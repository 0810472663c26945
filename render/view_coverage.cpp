#include "render/view_coverage.h"

#include <algorithm>
#include <cmath>

#include "render/camera.h"
#include "render/plane_projection.h"
#include "render/scene.h"
#include "render/shape_extents.h"

namespace vrel {

namespace {

// A float operation rounds by at most this much relative to its result.
constexpr double kFloatEpsilon = 1.0 / (1 << 24);

// How far from a sphere's centre a line may pass and still give the float sphere test a root:
// sqrt(r^2 + c eps (|e|^2 + r^2)), with e the ray's origin less the centre and c under 64, of
// which 256 is taken. `originDistance` bounds |e|.
double sphereTestReach(double radius, double originDistance) {
    return std::sqrt(radius * radius +
                     256.0 * kFloatEpsilon * (originDistance * originDistance + radius * radius));
}

// Slack for the rays' float steps, relative to the magnitudes they work on: a primary ray's
// origin and direction, and the triangle test, lose a few kFloatEpsilon of them; this is
// some hundred times that.
constexpr double kSlack = 1e-5;

// The camera's view plane, seen from the eye.
struct ViewPlane : ProjectionPlane {
    double reach;  // the farthest corner of the plane from the eye
    double scale;  // the magnitudes a primary ray's float steps round

    // False where the plane gives no projection: flat, through the eye, or not finite.
    bool set(const Camera& camera) {
        const float* m = camera.planeMatrix;
        if (!ProjectionPlane::set(wide(camera.position), wide(camera.planeCorner), {m[0], m[3], m[6]},
                                  {m[1], m[4], m[7]})) {
            return false;
        }
        reach = 0.0;
        for (const WidePoint p : {corner, corner + across, corner + down, corner + across + down}) {
            reach = std::max(reach, lengthOf(p - eye));
        }
        scale = 1.0 + lengthOf(eye) + lengthOf(corner) + lengthOf(across) + lengthOf(down);
        return std::isfinite(scale + reach);
    }
};

// Where on the view plane a primary ray may meet the shapes of an extent: the extent grown by
// more than the float tests and the ray's own rounding can stray, and projected from the eye.
// False where that cannot be told (margins too wide for the plane, numbers out of range).
bool projectExtent(const ViewPlane& plane, const ShapeExtent& shape, PlaneRect& rect) {
    WidePoint low = wide(shape.box.min), high = wide(shape.box.max);
    WidePoint centre = (low + high) * 0.5;
    double extent = lengthOf(high - low) * 0.5;  // the half diagonal of the box
    double ball = -1.0;  // for a sphere on its own, the radius of the ball its test may hit in
    if (shape.radius >= 0.0f) {
        centre = wide(shape.centre);
        ball = sphereTestReach(shape.radius, lengthOf(centre - plane.eye) + plane.reach);
        low = centre - WidePoint{ball, ball, ball};
        high = centre + WidePoint{ball, ball, ball};
        extent = ball * std::sqrt(3.0);
    } else if (shape.holdsSpheres) {
        // sphereTestReach is at most r + 16 sqrt(eps) (|e| + r), for each sphere in the box.
        const double farthest = lengthOf(centre - plane.eye) + extent + plane.reach;
        const double beyond = 16.0 * std::sqrt(kFloatEpsilon) * (farthest + extent);
        low = low - WidePoint{beyond, beyond, beyond};
        high = high + WidePoint{beyond, beyond, beyond};
        extent += beyond * std::sqrt(3.0);
    }
    // A primary ray's float steps stray from the line through the eye by far less than this.
    const double margin = kSlack * (plane.scale + plane.reach + lengthOf(centre - plane.eye) + extent);
    if (!std::isfinite(margin) || !(margin < plane.distance / 4)) return false;
    // Every point a primary ray reaches lies at least the plane's distance in front of the
    // eye, and the margin keeps any point it may take for a hit deeper than half of that.
    const double nearest = plane.distance / 2;
    if (ball < 0.0 || !projectBall(plane, centre, ball + margin, nearest, rect)) {
        low = low - WidePoint{margin, margin, margin};
        high = high + WidePoint{margin, margin, margin};
        rect = projectBox(plane, low, high, nearest);
    }
    return rect.empty() || rect.finite();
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
        PlaneRect rect;
        if (!projectExtent(plane, shape, rect)) return;
        if (rect.empty()) continue;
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
