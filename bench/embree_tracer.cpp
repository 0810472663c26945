#include "bench/embree_tracer.h"

#include <embree3/rtcore.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/constants.h"
#include "core/palette.h"
#include "geometry/sphere.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/surface_shading.h"

namespace vrel {

namespace {

Ray toRay(const RTCRay& ray) {
    return {{ray.org_x, ray.org_y, ray.org_z}, {ray.dir_x, ray.dir_y, ray.dir_z}};
}

void sphereBounds(const RTCBoundsFunctionArguments* args) {
    const auto* spheres = static_cast<const Sphere* const*>(args->geometryUserPtr);
    Box box;
    spheres[args->primID]->bounds(box);
    *args->bounds_o = {box.min.x, box.min.y, box.min.z, 0.0f, box.max.x, box.max.y, box.max.z, 0.0f};
}

// vrel's acceptance rule: the sphere's smaller root only, strictly beyond tnear (0) and
// strictly nearer than the best so far.
bool acceptedHit(const Sphere& sphere, const RTCRay& ray, float& t) {
    return sphere.hit(toRay(ray), t) != nullptr && t > ray.tnear && t < ray.tfar;
}

void sphereIntersect(const RTCIntersectFunctionNArguments* args) {
    if (args->valid[0] == 0) return;
    const auto* spheres = static_cast<const Sphere* const*>(args->geometryUserPtr);
    auto* rayHit = reinterpret_cast<RTCRayHit*>(args->rayhit);
    float t;
    if (!acceptedHit(*spheres[args->primID], rayHit->ray, t)) return;
    rayHit->ray.tfar = t;
    rayHit->hit.primID = args->primID;
    rayHit->hit.geomID = args->geomID;
    rayHit->hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

void sphereOccluded(const RTCOccludedFunctionNArguments* args) {
    if (args->valid[0] == 0) return;
    const auto* spheres = static_cast<const Sphere* const*>(args->geometryUserPtr);
    auto* ray = reinterpret_cast<RTCRay*>(args->ray);
    float t;
    if (acceptedHit(*spheres[args->primID], *ray, t)) ray->tfar = -kFltMax;
}

RTCRay makeRay(const Ray& ray, float tfar) {
    RTCRay r{};
    r.org_x = ray.origin.x;
    r.org_y = ray.origin.y;
    r.org_z = ray.origin.z;
    r.tnear = 0.0f;
    r.dir_x = ray.direction.x;
    r.dir_y = ray.direction.y;
    r.dir_z = ray.direction.z;
    r.time = 0.0f;
    r.tfar = tfar;
    r.mask = ~0u;
    r.flags = 0;
    return r;
}

}  // namespace

struct EmbreeTracer::State {
    RTCDevice device = nullptr;
    RTCScene bvh = nullptr;
    std::vector<const Sphere*> spheres;
    mutable RTCIntersectContext context;
};

EmbreeTracer::EmbreeTracer(const Scene& scene) : scene(scene), state(std::make_unique<State>()) {
    for (const ListNode* entry = scene.objects; entry != nullptr; entry = entry->next) {
        const auto* sphere = dynamic_cast<const Sphere*>(static_cast<const Shape*>(entry->value));
        if (sphere == nullptr) {
            std::fprintf(stderr, "peer tracer: only spheres are supported\n");
            std::exit(1);
        }
        state->spheres.push_back(sphere);
    }
    state->device = rtcNewDevice("threads=1");
    state->bvh = rtcNewScene(state->device);
    rtcSetSceneFlags(state->bvh, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry geometry = rtcNewGeometry(state->device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, static_cast<unsigned>(state->spheres.size()));
    rtcSetGeometryUserData(geometry, state->spheres.data());
    rtcSetGeometryBoundsFunction(geometry, sphereBounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, sphereIntersect);
    rtcSetGeometryOccludedFunction(geometry, sphereOccluded);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(state->bvh, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(state->bvh);
    rtcInitIntersectContext(&state->context);
}

EmbreeTracer::~EmbreeTracer() {
    rtcReleaseScene(state->bvh);
    rtcReleaseDevice(state->device);
}

float EmbreeTracer::trace(const Ray& ray, Color& colour, int depth) const {
    if (depth == 0) {
        colour = Black;
        return kFltMax;
    }
    RTCRayHit rayHit;
    rayHit.ray = makeRay(ray, kFltMax);
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rayHit.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(state->bvh, &state->context, &rayHit);
    if (rayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
        colour = Black;
        return kFltMax;
    }
    const float t = rayHit.ray.tfar;
    shadeSurface(scene, *this, ray, *state->spheres[rayHit.hit.primID], t, depth, colour, nullptr);
    return t;
}

bool EmbreeTracer::shadowed(const Ray& ray) const {
    RTCRay shadowRay = makeRay(ray, 1.0f);
    rtcOccluded1(state->bvh, &state->context, &shadowRay);
    return shadowRay.tfar < 0.0f;
}

void EmbreeTracer::frame(const Camera& camera, float stepX, float stepY, std::uint32_t* pixels,
                         int width, int height) const {
    renderRows(camera, stepX, stepY, pixels, width, 0, height, [this](const Ray& ray) {
        Color colour;
        trace(ray, colour, kTraceDepth);
        return colour;
    });
}

}  // namespace vrel
