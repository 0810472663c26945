// Ray casting and shading: the nearest hit by walking the kd-tree from the cell of the ray's
// origin, then ambient, mirror reflection, hard shadows and distance attenuation.

#include <cmath>

#include "core/constants.h"
#include "core/palette.h"
#include "geometry/shape.h"
#include "render/light.h"
#include "render/material.h"
#include "render/scene.h"

namespace vrel {

namespace {

constexpr double kCostPerStep = 0.05;  // colour added per counted kd-cell step

bool inList(const ListNode* head, const void* value) {
    for (; head != nullptr; head = head->next) {
        if (head->value == value) return true;
    }
    return false;
}

// o + t * d, each component formed as t * d + o.
Vec3 pointAlong(const Ray& ray, float t) {
    return {t * ray.direction.x + ray.origin.x, t * ray.direction.y + ray.origin.y,
            t * ray.direction.z + ray.origin.z};
}

void addCost(Color& colour, int steps) {
    const double cost = steps * kCostPerStep;
    colour.r = static_cast<float>(static_cast<double>(colour.r) + cost);
    colour.g = static_cast<float>(static_cast<double>(colour.g) + cost);
    colour.b = static_cast<float>(static_cast<double>(colour.b) + cost);
}

// base^exponent through the double power function, narrowed to float. pow(1, y) is exactly 1
// for every y, so the common unattenuated case skips the call.
float powf64(float base, float exponent) {
    if (base == 1.0f) return 1.0f;
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

}  // namespace

const Shape* Scene::findClosestHit(const Ray& ray, float& tBest, KdCursor& cursor, int* steps) {
    tBest = kFltMax;
    // Shapes already intersected with this ray: a shape listed in several cells is asked once.
    ListNode* tested = nullptr;
    const Shape* candidate = nullptr;
    Vec3 candidatePoint{};
    for (;;) {
        const Shape* cellBest = nullptr;
        for (const ListNode* entry = cursor.node->objects; entry != nullptr; entry = entry->next) {
            const auto* shape = static_cast<const Shape*>(entry->value);
            if (inList(tested, shape)) continue;
            // Without a node the shape may be asked again in a later cell; that cannot change
            // the answer, since the same distance never beats itself.
            pushFront(tested, const_cast<Shape*>(shape));
            float t;
            const Shape* hit = shape->intersect(ray, t);
            if (hit != nullptr && t > 0.0f && t < tBest) {
                tBest = t;
                cellBest = hit;
            }
        }
        if (cellBest != nullptr) {
            candidate = cellBest;
            candidatePoint = pointAlong(ray, tBest);
        }
        // Nothing further along can be nearer once the candidate's hit lies in this cell
        // (faces count as inside).
        if (candidate != nullptr && cursor.node->refs.contains(candidatePoint)) {
            clearList(tested);
            return candidate;
        }
        if (steps != nullptr) ++*steps;
        if (!cursor.advance(ray)) {
            // Left the tree; a candidate never confirmed inside a cell is dropped.
            clearList(tested);
            return nullptr;
        }
    }
}

float Scene::trace(const Ray& ray, Color& colour, int depth) const {
    // A scene that was never finalized has no tree to walk: nothing can be hit.
    if (tree.root == nullptr) {
        colour = Black;
        return kFltMax;
    }
    KdCursor cursor(tree.root);
    cursor.locate(ray.origin);
    return shade(ray, colour, depth, cursor);
}

float Scene::shade(const Ray& ray, Color& colour, int depth, KdCursor& cursor) const {
    int steps = 0;
    float t = 0.0f;
    const Shape* hit = nullptr;
    if (depth != 0) hit = findClosestHit(ray, t, cursor, showCost ? &steps : nullptr);
    if (hit == nullptr) {
        colour = Black;
        if (steps != 0) addCost(colour, steps);
        return kFltMax;
    }

    const Material& material = *hit->material();
    colour = material.ambient;
    const Vec3 point = pointAlong(ray, t);
    Vec3 normal;
    hit->normalAt(ray, point, normal);

    if (material.reflectivity != 0.0f) {
        const Vec3& d = ray.direction;
        const float k = dot(normal, d) * -2.0f;
        const Ray reflectedRay{point, {k * normal.x + d.x, k * normal.y + d.y, k * normal.z + d.z}};
        if (rayCounts != nullptr) ++rayCounts->reflection;
        Color reflected;
        trace(reflectedRay, reflected, depth - 1);
        colour.r += reflected.r * material.reflectivity;
        colour.g += reflected.g * material.reflectivity;
        colour.b += reflected.b * material.reflectivity;
    }

    if (!(material.diffuse == Black)) {
        for (const ListNode* entry = lights; entry != nullptr; entry = entry->next) {
            const auto* light = static_cast<const Light*>(entry->value);
            const Vec3 toLight = light->position - point;
            if (dot(normal, toLight) <= 0.0f) continue;  // the surface faces away

            // The shadow ray runs from the hit to the light, so the light is at t = 1; an
            // occluder exactly at or beyond the light casts no shadow.
            if (rayCounts != nullptr) ++rayCounts->shadow;
            KdCursor shadowCursor(tree.root);
            shadowCursor.locate(point);
            float ts;
            if (findClosestHit({point, toLight}, ts, shadowCursor, nullptr) != nullptr &&
                0.0f < ts && ts < 1.0f) {
                continue;
            }
            // No cosine factor: a light that passes both tests adds its full colour.
            const float f = powf64(attenuationBase, std::sqrt(dot(toLight, toLight)));
            colour.r += (material.diffuse.r * light->color.r) * f;
            colour.g += (material.diffuse.g * light->color.g) * f;
            colour.b += (material.diffuse.b * light->color.b) * f;
        }
    }

    const float attenuation = powf64(attenuationBase, t);
    colour.r *= attenuation;
    colour.g *= attenuation;
    colour.b *= attenuation;
    if (steps != 0) addCost(colour, steps);
    return t;
}

}  // namespace vrel
