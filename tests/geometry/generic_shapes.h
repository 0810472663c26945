#pragma once

// Test shapes that keep Shape's generic operations, for the tests of those operations and of
// the builds that meet them.

#include "geometry/shape.h"

namespace vrel::test {

// The generic bounds (the everything box) and the generic cell test: it covers every cell on
// every axis.
class EverywhereShape final : public Shape {
public:
    const Shape* intersectBoth(const Ray&, float&, float&) const override { return nullptr; }
    const Shape* intersect(const Ray&, float&) const override { return nullptr; }
    void normalAt(const Ray&, Vec3, Vec3&) const override {}
    float rayDistance(const Ray&) const override { return 0.0f; }
    const Material* material() const override { return nullptr; }
};

// Bounds of its own and the generic cell test, which goes through the virtual bounds.
class BoxShape final : public Shape {
public:
    explicit BoxShape(const Box& box) : box_(box) {}
    const Shape* intersectBoth(const Ray&, float&, float&) const override { return nullptr; }
    const Shape* intersect(const Ray&, float&) const override { return nullptr; }
    void normalAt(const Ray&, Vec3, Vec3&) const override {}
    float rayDistance(const Ray&) const override { return 0.0f; }
    const Material* material() const override { return nullptr; }
    void bounds(Box& box) const override { box = box_; }

private:
    Box box_;
};

}  // namespace vrel::test
