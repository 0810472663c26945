#pragma once

#include "core/vec3.h"

namespace vrel {

// What a surface does with light. Shared by many shapes; plain and copyable.
struct Material {
    Color diffuse;       // lit by the lights; exactly Black means the lights are skipped
    Color ambient;       // every hit starts from this, independent of the lights
    float reflectivity;  // weight of the mirror reflection; exactly 0 casts no reflection ray
};

}  // namespace vrel
