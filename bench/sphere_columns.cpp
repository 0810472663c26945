/*
 * Copies a scene's spheres into one aligned block of four float columns: centre x, y, z and
 * squared radius. The constructor first collects pointers in list order, then fills the columns by
 * the same index, so a kernel's hit index leads back to its sphere. The pointers are borrowed, so
 * the scene's spheres must outlive this object.
 */
#include "bench/sphere_columns.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "geometry/sphere.h"
#include "render/scene.h"

namespace vrel::bench {

namespace {

constexpr std::size_t kColumnAlignment = 64;  // bytes: a cache line, and one AVX-512 load

}  // namespace

// Aligned new[] must be paired with delete[] given the same alignment, which the default deleter
// would not pass.
void SphereColumns::AlignedFree::operator()(float* p) const {
    ::operator delete[](p, std::align_val_t{kColumnAlignment});
}

SphereColumns::SphereColumns(const Scene& scene) {
    for (const ListNode* entry = scene.objects; entry != nullptr; entry = entry->next) {
        // Other shapes (triangles) are the peer's own geometry, not these columns'.
        const auto* sphere = dynamic_cast<const Sphere*>(static_cast<const Shape*>(entry->value));
        if (sphere != nullptr) spheres.push_back(sphere);
    }
    const int count = static_cast<int>(spheres.size());
    // Rounds up to whole blocks of 16: 17 spheres give 32 / 16 * 16 = 32, while 16 stay 16 and 0
    // stays 0.
    const int padded =
        (count + SphereTable::kPadding - 1) / SphereTable::kPadding * SphereTable::kPadding;
    const std::size_t column = static_cast<std::size_t>(padded);
    // Each column is a multiple of 16 floats, or 64 bytes, so all four start aligned.
    storage.reset(static_cast<float*>(
        ::operator new[](4 * column * sizeof(float), std::align_val_t{kColumnAlignment})));
    float* columns[4] = {storage.get(), storage.get() + column, storage.get() + 2 * column,
                         storage.get() + 3 * column};
    const float padding = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < padded; ++i) {
        const bool real = i < count;
        const Sphere* s = real ? spheres[static_cast<std::size_t>(i)] : nullptr;
        columns[0][i] = real ? s->center.x : padding;
        columns[1][i] = real ? s->center.y : padding;
        columns[2][i] = real ? s->center.z : padding;
        columns[3][i] = real ? s->radius * s->radius : padding;
    }
    view = SphereTable{count, padded, {columns[0], columns[1], columns[2]}, columns[3]};
}

}  // namespace vrel::bench
