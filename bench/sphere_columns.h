#pragma once

// The scene's spheres, in the order of its object list, with the columns of floats the wide
// kernels read (sphere_table.h). Built once per scene, before any ray is traced.

#include <memory>
#include <vector>

#include "bench/sphere_table.h"

namespace vrel {

class Scene;
class Sphere;

namespace bench {

class SphereColumns {
public:
    // The scene's objects must all be spheres; anything else ends the program with a message,
    // as the peers cannot trace it.
    explicit SphereColumns(const Scene& scene);

    const SphereTable& table() const { return view; }
    // The sphere at index i of the table.
    const Sphere& sphere(int i) const { return *spheres[static_cast<std::size_t>(i)]; }
    // The spheres, indexed as the table.
    const std::vector<const Sphere*>& all() const { return spheres; }

private:
    struct AlignedFree {
        void operator()(float* p) const;
    };

    std::vector<const Sphere*> spheres;
    std::unique_ptr<float[], AlignedFree> storage;  // the four columns, one after another
    SphereTable view{};
};

}  // namespace bench
}  // namespace vrel
