/*
 * Default cell test for shapes: it asks the virtual bounds for a box, rejects it or trims it to
 * the cell.
 */
#include "geometry/shape.h"

#include "core/constants.h"

namespace vrel {

bool Shape::overlapsCell(const Box& cell, Box& clipped) const {
    bounds(clipped);
    return clipBoundsToCell(cell, clipped);
}

void Shape::bounds(Box& box) const {
    box.min = {-kFltMax, -kFltMax, -kFltMax};
    box.max = {kFltMax, kFltMax, kFltMax};
}

bool Shape::clipBoundsToCell(const Box& cell, Box& clipped) {
    if (!boundsOverlapCell(cell, clipped)) return false;
    for (int axis = 0; axis < 3; ++axis) {
        // Bounds 0 to 5 in a cell 2 to 3 become 2 to 3.
        if (cell.min[axis] > clipped.min[axis]) clipped.min[axis] = cell.min[axis];
        if (cell.max[axis] < clipped.max[axis]) clipped.max[axis] = cell.max[axis];
    }
    return true;
}

}  // namespace vrel
