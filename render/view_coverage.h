#pragma once

// Which blocks of a frame's pixels can see a shape at all. A primary ray that can meet no
// shape leaves the tree without a hit whatever cells it steps through, and its pixel is black
// (outside the cost view, which counts those steps): such pixels need no walk. In the demo
// most of the frame is background between the spheres, and its primary rays' walks out of the
// tree were a fifth of the frame.
//
// The answer errs only one way: a block left unmarked holds no pixel whose primary ray the
// sphere or triangle test could accept anything on, rounding included.

#include <cstdint>
#include <vector>

namespace vrel {

class Camera;
class Scene;

class ViewCoverage {
public:
    static constexpr int kBlock = 4;  // a block is kBlock x kBlock pixels, from pixel (0, 0)
    // Marks the blocks of rows [rowBegin, rowEnd) of a width-wide frame, pixel (x, y) sampling
    // the camera's view plane at (x * stepX, y * stepY) as traceRows does, where a primary ray
    // may meet one of the shapes the scene's tree lists (as its ShapeExtents hold them).
    // Everything is marked where that cannot be told: extents not gathered from the tree, a
    // shape of another kind, a view plane through the eye, numbers out of range; and in the
    // cost view, which shows every ray's steps.
    void cover(const Scene& scene, const Camera& camera, float stepX, float stepY, int width, int rowBegin,
               int rowEnd);

    // May a primary ray of a pixel in columns [x0, x1], rows [y0, y1] meet a shape? The rows
    // lie within the last cover's.
    bool mayMeet(int x0, int y0, int x1, int y1) const {
        if (everything) return true;
        for (int by = y0 / kBlock; by <= y1 / kBlock; ++by) {
            const std::uint8_t* row = &blocks[static_cast<std::size_t>(by - firstBlockRow) * blockColumns];
            for (int bx = x0 / kBlock; bx <= x1 / kBlock; ++bx) {
                if (row[bx] != 0) return true;
            }
        }
        return false;
    }

private:
    void markPixels(int x0, int y0, int x1, int y1);

    bool everything = true;
    int blockColumns = 0;
    int firstBlockRow = 0;
    std::vector<std::uint8_t> blocks;  // block rows from firstBlockRow, blockColumns each
};

}  // namespace vrel
