#include "bench/embree_tracer.h"

#include <embree3/rtcore.h>

#include <cassert>
#include <cmath>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bench/sphere_columns.h"
#include "bench/wide_kernels.h"
#include "core/constants.h"
#include "core/palette.h"
#include "geometry/mesh.h"
#include "geometry/sphere.h"
#include "geometry/triangle.h"
#include "render/pixel_loop.h"
#include "render/scene.h"
#include "render/surface_shading.h"

namespace vrel {

namespace {

// u = column * stepX for the four columns from x on, each converted and multiplied as the
// pixel loop does.
__m128 columnsFrom(int x, float stepX) {
    return lanes::FourRays::mul(lanes::FourRays::countingFrom(x), lanes::FourRays::broadcast(stepX));
}

using bench::RayPacketView;
using bench::SphereColumns;
using bench::WideKernels;

// What the user geometry's callbacks see: the spheres, and the packet kernels this processor
// runs (null where it does not).
struct SphereGeometry {
    explicit SphereGeometry(const Scene& scene)
        : spheres(scene), packet8(bench::wideKernels(8)), packet16(bench::wideKernels(16)) {}

    SphereColumns spheres;
    const WideKernels* packet8;
    const WideKernels* packet16;
};

// Lane i of a packet of N rays.
Ray laneRay(RTCRayN* ray, unsigned n, unsigned i) {
    return {{RTCRayN_org_x(ray, n, i), RTCRayN_org_y(ray, n, i), RTCRayN_org_z(ray, n, i)},
            {RTCRayN_dir_x(ray, n, i), RTCRayN_dir_y(ray, n, i), RTCRayN_dir_z(ray, n, i)}};
}

// vrel's acceptance rule: the sphere's smaller root only, strictly beyond tnear (0) and
// strictly nearer than the best so far.
bool acceptedHit(const Sphere& sphere, RTCRayN* ray, unsigned n, unsigned i, float& t) {
    return sphere.hit(laneRay(ray, n, i), t) != nullptr && t > RTCRayN_tnear(ray, n, i) &&
           t < RTCRayN_tfar(ray, n, i);
}

void sphereBounds(const RTCBoundsFunctionArguments* args) {
    const auto* geometry = static_cast<const SphereGeometry*>(args->geometryUserPtr);
    Box box;
    geometry->spheres.sphere(static_cast<int>(args->primID)).bounds(box);
    *args->bounds_o = {box.min.x, box.min.y, box.min.z, 0.0f, box.max.x, box.max.y, box.max.z, 0.0f};
}

void recordHit(const RTCIntersectFunctionNArguments* args, RTCHitN* hit, unsigned i) {
    RTCHitN_primID(hit, args->N, i) = args->primID;
    RTCHitN_geomID(hit, args->N, i) = args->geomID;
    RTCHitN_instID(hit, args->N, i, 0) = RTC_INVALID_GEOMETRY_ID;
}

// The vector kernel for a packet of n rays, where this processor has one of that width.
const WideKernels* packetKernels(const SphereGeometry& geometry, unsigned n) {
    return n == 8 ? geometry.packet8 : n == 16 ? geometry.packet16 : nullptr;
}

// The lanes of valid rays of the packet that take the sphere's hit (their tfar becomes its
// distance), by the vector kernel.
unsigned packetHits(const SphereGeometry& geometry, const WideKernels& kernels, unsigned primID,
                    const int* valid, RTCRayN* ray, unsigned n) {
    const RayPacketView rays{{&RTCRayN_org_x(ray, n, 0), &RTCRayN_org_y(ray, n, 0),
                              &RTCRayN_org_z(ray, n, 0)},
                             {&RTCRayN_dir_x(ray, n, 0), &RTCRayN_dir_y(ray, n, 0),
                              &RTCRayN_dir_z(ray, n, 0)},
                             &RTCRayN_tnear(ray, n, 0),
                             &RTCRayN_tfar(ray, n, 0)};
    return kernels.sphereAgainstRays(geometry.spheres.table(), static_cast<int>(primID), valid,
                                     rays);
}

// The library asks one sphere against a single ray (N = 1) or a packet (N = 8, 16), whose
// invalid lanes must be left alone. Packets go to the vector kernel of their width; any other
// count, lane by lane to the scalar test.
void sphereIntersect(const RTCIntersectFunctionNArguments* args) {
    const auto* geometry = static_cast<const SphereGeometry*>(args->geometryUserPtr);
    const unsigned n = args->N;
    RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, n);
    RTCHitN* hit = RTCRayHitN_HitN(args->rayhit, n);
    if (const WideKernels* kernels = packetKernels(*geometry, n)) {
        for (unsigned taken = packetHits(*geometry, *kernels, args->primID, args->valid, ray, n);
             taken != 0; taken &= taken - 1) {
            recordHit(args, hit, static_cast<unsigned>(__builtin_ctz(taken)));
        }
        return;
    }
    const Sphere& sphere = geometry->spheres.sphere(static_cast<int>(args->primID));
    for (unsigned i = 0; i < n; ++i) {
        float t;
        if (args->valid[i] == 0 || !acceptedHit(sphere, ray, n, i, t)) continue;
        RTCRayN_tfar(ray, n, i) = t;
        recordHit(args, hit, i);
    }
}

// As sphereIntersect, for rays that only ask whether anything is in the way: a hit marks the
// ray occluded (tfar -FLT_MAX, the library's mark), and an occluded ray takes no further hit.
void sphereOccluded(const RTCOccludedFunctionNArguments* args) {
    const auto* geometry = static_cast<const SphereGeometry*>(args->geometryUserPtr);
    const unsigned n = args->N;
    if (const WideKernels* kernels = packetKernels(*geometry, n)) {
        for (unsigned taken = packetHits(*geometry, *kernels, args->primID, args->valid, args->ray, n);
             taken != 0; taken &= taken - 1) {
            RTCRayN_tfar(args->ray, n, static_cast<unsigned>(__builtin_ctz(taken))) = -kFltMax;
        }
        return;
    }
    const Sphere& sphere = geometry->spheres.sphere(static_cast<int>(args->primID));
    for (unsigned i = 0; i < n; ++i) {
        float t;
        if (args->valid[i] == 0 || !acceptedHit(sphere, args->ray, n, i, t)) continue;
        RTCRayN_tfar(args->ray, n, i) = -kFltMax;
    }
}

// Exactly the same ray, component for component.
bool sameRay(const Ray& a, const Ray& b) { return a.origin == b.origin && a.direction == b.direction; }

// The library's triangle test has no notion of a ray leaving the triangle it starts on: rays
// from a triangle scene's surfaces skip this much distance first, the usual remedy (world
// units; the generated scenes span about ten).
constexpr float kTriangleRayOffset = 1e-4f;

RTCRay makeRay(const Ray& ray, float tfar, bool offset = false) {
    RTCRay r{};
    r.org_x = ray.origin.x;
    r.org_y = ray.origin.y;
    r.org_z = ray.origin.z;
    r.tnear = offset ? kTriangleRayOffset / std::sqrt(dot(ray.direction, ray.direction)) : 0.0f;
    r.dir_x = ray.direction.x;
    r.dir_y = ray.direction.y;
    r.dir_z = ray.direction.z;
    r.time = 0.0f;
    r.tfar = tfar;
    r.mask = ~0u;
    r.flags = 0;
    return r;
}

// Walks a width x height frame in tiles four columns wide and `rows` rows high:
// tile(x, y, rows) for every tile (the last row of tiles may reach below the frame), then
// single(x, y) for each pixel right of the last whole group of four columns.
template <class Tile, class Single>
void forEachTile(int width, int height, int rows, Tile tile, Single single) {
    const int wholeColumns = width - width % RayLanes::kLanes;
    for (int y = 0; y < height; y += rows) {
        for (int x = 0; x < wholeColumns; x += RayLanes::kLanes) tile(x, y);
        for (int row = y; row < height && row < y + rows; ++row) {
            for (int x = wholeColumns; x < width; ++x) single(x, row);
        }
    }
}

}  // namespace

struct EmbreeTracer::State {
    explicit State(const Scene& scene) : geometry(scene) {}

    SphereGeometry geometry;
    unsigned sphereGeomID = RTC_INVALID_GEOMETRY_ID;
    // Each triangle geometry's triangles by primID, keyed by geomID.
    std::unordered_map<unsigned, std::vector<const Triangle*>> triangles;
    RTCDevice device = nullptr;
    RTCScene bvh = nullptr;
    bool nativePackets8 = false;
    bool nativePackets16 = false;
    mutable RTCIntersectContext context;
    // Neighbouring pixels' primary rays: the library may trace them as one beam.
    mutable RTCIntersectContext coherentContext;

    const Sphere& sphere(unsigned primID) const {
        return geometry.spheres.sphere(static_cast<int>(primID));
    }
};

// A packet of rays: the primary rays of one tile of the frame, four columns by Lanes / 4 rows,
// or rays gathered lane by lane (the reflected or shadow rays of such a tile's hits).
template <int Lanes>
struct EmbreeTracer::Packets {
    static constexpr int kRows = Lanes / RayLanes::kLanes;
    using RayHit = std::conditional_t<Lanes == 8, RTCRayHit8, RTCRayHit16>;

    alignas(64) int valid[Lanes];
    RayHit packet;

    // Every lane invalid.
    void clear() {
        for (int& v : valid) v = 0;
    }

    // Lane `lane` becomes `ray`, searched from 0 to tFar.
    void set(int lane, const Ray& ray, float tFar) {
        packet.ray.org_x[lane] = ray.origin.x;
        packet.ray.org_y[lane] = ray.origin.y;
        packet.ray.org_z[lane] = ray.origin.z;
        packet.ray.dir_x[lane] = ray.direction.x;
        packet.ray.dir_y[lane] = ray.direction.y;
        packet.ray.dir_z[lane] = ray.direction.z;
        reset(lane, tFar);
        valid[lane] = -1;
    }

    // Fills the packet with the primary rays of the tile at (x, y); rows below the frame are
    // invalid.
    void aim(const Camera& camera, float stepX, float stepY, int x, int y, int height) {
        const __m128 columns = columnsFrom(x, stepX);
        for (int row = 0; row < kRows; ++row) {
            const bool inside = y + row < height;
            const RayLanes rays =
                camera.raysThrough<lanes::FourRays>(columns, static_cast<float>(inside ? y + row : y) * stepY);
            const int lane = row * RayLanes::kLanes;
            float* fields[6] = {packet.ray.org_x, packet.ray.org_y, packet.ray.org_z,
                                packet.ray.dir_x, packet.ray.dir_y, packet.ray.dir_z};
            for (int a = 0; a < 3; ++a) {
                _mm_storeu_ps(fields[a] + lane, rays.origin.axis[a]);
                _mm_storeu_ps(fields[3 + a] + lane, rays.direction.axis[a]);
            }
            for (int i = lane; i < lane + RayLanes::kLanes; ++i) valid[i] = inside ? -1 : 0;
        }
        for (int i = 0; i < Lanes; ++i) reset(i, kFltMax);
    }

    bool any() const {
        for (const int v : valid) {
            if (v != 0) return true;
        }
        return false;
    }

    void intersect(const State& state, RTCIntersectContext* context) {
        if constexpr (Lanes == 8) {
            rtcIntersect8(valid, state.bvh, context, &packet);
        } else {
            rtcIntersect16(valid, state.bvh, context, &packet);
        }
    }

    void occluded(const State& state, RTCIntersectContext* context) {
        if constexpr (Lanes == 8) {
            rtcOccluded8(valid, state.bvh, context, &packet.ray);
        } else {
            rtcOccluded16(valid, state.bvh, context, &packet.ray);
        }
    }

    bool hit(int lane) const { return packet.hit.geomID[lane] != RTC_INVALID_GEOMETRY_ID; }
    unsigned geomID(int lane) const { return packet.hit.geomID[lane]; }
    unsigned primID(int lane) const { return packet.hit.primID[lane]; }
    float tFar(int lane) const { return packet.ray.tfar[lane]; }
    bool isOccluded(int lane) const { return packet.ray.tfar[lane] < 0.0f; }

    Ray ray(int lane) const {
        return {{packet.ray.org_x[lane], packet.ray.org_y[lane], packet.ray.org_z[lane]},
                {packet.ray.dir_x[lane], packet.ray.dir_y[lane], packet.ray.dir_z[lane]}};
    }

    // The word of every lane inside the frame, from word(lane) for the pixel at row `row`
    // and column `column` of the tile.
    template <class Word>
    void write(std::uint32_t* pixels, int width, int x, int y, int height, Word word) const {
        for (int row = 0; row < kRows && y + row < height; ++row) {
            std::uint32_t* out = pixels + static_cast<std::ptrdiff_t>(y + row) * width + x;
            for (int column = 0; column < RayLanes::kLanes; ++column) {
                out[column] = word(row * RayLanes::kLanes + column);
            }
        }
    }

private:
    void reset(int lane, float tFar) {
        packet.ray.tnear[lane] = 0.0f;
        packet.ray.tfar[lane] = tFar;
        packet.ray.time[lane] = 0.0f;
        packet.ray.mask[lane] = ~0u;
        packet.ray.flags[lane] = 0;
        packet.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
        packet.hit.primID[lane] = RTC_INVALID_GEOMETRY_ID;
    }
};

// The first surface of a packet's hits with its reflected and shadow rays in packets. The
// shading itself stays shadeSurface's: it runs twice per hit, first with a tracer that only
// writes down the rays it is asked to trace (which depend on the hit alone, never on an
// answer), then, once those rays have gone to the library as packets, with a tracer that
// answers each request from the packets' results. A request that differs from the one written
// down (none should) is traced on its own, so the answers are always the rays' own.
template <int Lanes>
struct EmbreeTracer::Bounces {
    static constexpr int kMaxShadows = 8;  // shadow rays per surface answered from packets

    struct Requests {
        bool reflects;
        Ray reflection;
        int shadows;  // shadow rays asked for; those past kMaxShadows are traced on their own
        Ray shadow[kMaxShadows];
    };

    struct Recorder {
        Requests& requests;

        float trace(const Ray& ray, Color& colour, int /*depth*/) const {
            requests.reflects = true;
            requests.reflection = ray;
            colour = Black;
            return kFltMax;
        }
        bool shadowed(const Ray& ray) const {
            if (requests.shadows < kMaxShadows) requests.shadow[requests.shadows] = ray;
            ++requests.shadows;
            return false;
        }
    };

    struct Answerer {
        const EmbreeTracer& tracer;
        const Bounces& bounces;
        int lane;
        mutable int nextShadow = 0;

        float trace(const Ray& ray, Color& colour, int depth) const {
            const Requests& asked = bounces.requests[lane];
            if (depth == 0 || !asked.reflects || !sameRay(ray, asked.reflection)) {
                return tracer.trace(ray, colour, depth);
            }
            const Packets<Lanes>& found = bounces.reflections;
            return tracer.shadeFound(ray, found.hit(lane), found.primID(lane), found.tFar(lane),
                                     depth, colour);
        }
        bool shadowed(const Ray& ray) const {
            const Requests& asked = bounces.requests[lane];
            const int k = nextShadow++;
            if (k >= kMaxShadows || k >= asked.shadows || !sameRay(ray, asked.shadow[k])) {
                return tracer.shadowed(ray);
            }
            return bounces.shadows[k].isOccluded(lane);
        }
    };

    // The colour of each lane of `primary` that hit, as trace would give it.
    void shade(const EmbreeTracer& tracer, const Packets<Lanes>& primary, Color (&colours)[Lanes]) {
        const State& state = *tracer.state;
        for (int lane = 0; lane < Lanes; ++lane) {
            requests[lane] = Requests{};
            if (primary.valid[lane] == 0 || !primary.hit(lane)) continue;
            Color ignored;
            shadeSurface(tracer.scene, Recorder{requests[lane]}, primary.ray(lane),
                         state.sphere(primary.primID(lane)), primary.tFar(lane), kTraceDepth,
                         ignored, nullptr);
        }
        reflections.clear();
        for (Packets<Lanes>& packet : shadows) packet.clear();
        for (int lane = 0; lane < Lanes; ++lane) {
            const Requests& asked = requests[lane];
            if (asked.reflects) reflections.set(lane, asked.reflection, kFltMax);
            for (int k = 0; k < asked.shadows && k < kMaxShadows; ++k) {
                shadows[k].set(lane, asked.shadow[k], 1.0f);  // the light is at t = 1
            }
        }
        if (reflections.any()) reflections.intersect(state, &state.context);
        for (Packets<Lanes>& packet : shadows) {
            if (packet.any()) packet.occluded(state, &state.context);
        }
        for (int lane = 0; lane < Lanes; ++lane) {
            if (primary.valid[lane] == 0 || !primary.hit(lane)) continue;
            shadeSurface(tracer.scene, Answerer{tracer, *this, lane}, primary.ray(lane),
                         state.sphere(primary.primID(lane)), primary.tFar(lane), kTraceDepth,
                         colours[lane], nullptr);
        }
    }

    Requests requests[Lanes];
    Packets<Lanes> reflections;
    Packets<Lanes> shadows[kMaxShadows];  // packet k: each lane's k-th shadow ray
};

EmbreeTracer::EmbreeTracer(const Scene& scene)
    : scene(scene), state(std::make_unique<State>(scene)) {
    state->device = rtcNewDevice("threads=1");
    state->bvh = rtcNewScene(state->device);
    rtcSetSceneFlags(state->bvh, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry geometry = rtcNewGeometry(state->device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry,
                                     static_cast<unsigned>(state->geometry.spheres.all().size()));
    rtcSetGeometryUserData(geometry, &state->geometry);
    rtcSetGeometryBoundsFunction(geometry, sphereBounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, sphereIntersect);
    rtcSetGeometryOccludedFunction(geometry, sphereOccluded);
    rtcCommitGeometry(geometry);
    state->sphereGeomID = rtcAttachGeometry(state->bvh, geometry);
    rtcReleaseGeometry(geometry);
    addTriangleGeometries(scene, *state);
    rtcCommitScene(state->bvh);
    rtcInitIntersectContext(&state->context);
    rtcInitIntersectContext(&state->coherentContext);
    state->coherentContext.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    state->nativePackets8 =
        rtcGetDeviceProperty(state->device, RTC_DEVICE_PROPERTY_NATIVE_RAY8_SUPPORTED) != 0;
    state->nativePackets16 =
        rtcGetDeviceProperty(state->device, RTC_DEVICE_PROPERTY_NATIVE_RAY16_SUPPORTED) != 0;
}

void EmbreeTracer::addTriangleGeometries(const Scene& scene, State& state) {
    std::unordered_map<const Mesh*, std::vector<const Triangle*>> byMesh;
    std::vector<const Mesh*> order;
    for (const ListNode* entry = scene.objects; entry != nullptr; entry = entry->next) {
        const auto* shape = static_cast<const Shape*>(entry->value);
        if (shape->kind != Shape::Kind::Triangle) continue;
        const auto* triangle = static_cast<const Triangle*>(shape);
        auto& list = byMesh[triangle->mesh];
        if (list.empty()) order.push_back(triangle->mesh);
        list.push_back(triangle);
    }
    for (const Mesh* mesh : order) {
        const std::vector<const Triangle*>& triangles = byMesh[mesh];
        RTCGeometry geometry = rtcNewGeometry(state.device, RTC_GEOMETRY_TYPE_TRIANGLE);
        const std::vector<Vec3>& positions = mesh->positions();
        // New buffers: the library pads them for its vector loads.
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), positions.size()));
        for (std::size_t i = 0; i < positions.size(); ++i) {
            vertices[3 * i] = positions[i].x;
            vertices[3 * i + 1] = positions[i].y;
            vertices[3 * i + 2] = positions[i].z;
        }
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles.size()));
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            for (int k = 0; k < 3; ++k) indices[3 * i + static_cast<std::size_t>(k)] = triangles[i]->corners[k];
        }
        rtcCommitGeometry(geometry);
        const unsigned geomID = rtcAttachGeometry(state.bvh, geometry);
        rtcReleaseGeometry(geometry);
        state.triangles.emplace(geomID, triangles);
    }
}

EmbreeTracer::~EmbreeTracer() {
    rtcReleaseScene(state->bvh);
    rtcReleaseDevice(state->device);
}

bool EmbreeTracer::packetsAvailable(int lanes) const {
    if (lanes == 8) return state->nativePackets8 && state->geometry.packet8 != nullptr;
    if (lanes == 16) return state->nativePackets16 && state->geometry.packet16 != nullptr;
    return false;
}

float EmbreeTracer::trace(const Ray& ray, Color& colour, int depth) const {
    if (depth == 0) {
        colour = Black;
        return kFltMax;
    }
    RTCRayHit rayHit;
    rayHit.ray = makeRay(ray, kFltMax, !state->triangles.empty());
    rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rayHit.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(state->bvh, &state->context, &rayHit);
    return shadeFoundOn(ray, rayHit.hit.geomID, rayHit.hit.primID, rayHit.ray.tfar, depth, colour);
}

float EmbreeTracer::shadeFoundOn(const Ray& ray, unsigned geomID, unsigned primID, float t,
                                 int depth, Color& colour) const {
    if (geomID == state->sphereGeomID || geomID == RTC_INVALID_GEOMETRY_ID) {
        return shadeFound(ray, geomID != RTC_INVALID_GEOMETRY_ID, primID, t, depth, colour);
    }
    shadeSurface(scene, *this, ray, *state->triangles.at(geomID)[primID], t, depth, colour, nullptr);
    return t;
}

float EmbreeTracer::shadeFound(const Ray& ray, bool hit, unsigned primID, float t, int depth,
                               Color& colour) const {
    if (!hit) {
        colour = Black;
        return kFltMax;
    }
    shadeSurface(scene, *this, ray, state->sphere(primID), t, depth, colour, nullptr);
    return t;
}

bool EmbreeTracer::shadowed(const Ray& ray) const {
    RTCRay shadowRay = makeRay(ray, 1.0f, !state->triangles.empty());
    rtcOccluded1(state->bvh, &state->context, &shadowRay);
    return shadowRay.tfar < 0.0f;
}

void EmbreeTracer::frame(int lanes, Bounce bounce, const Camera& camera, float stepX,
                         float stepY, std::uint32_t* pixels, int width, int height) const {
    const auto colourOf = [this](const Ray& ray) {
        Color colour;
        trace(ray, colour, kTraceDepth);
        return colour;
    };
    const auto single = [&](int x, int y) {
        Ray ray;
        camera.rayThrough(static_cast<float>(x) * stepX, static_cast<float>(y) * stepY, ray);
        pixels[static_cast<std::ptrdiff_t>(y) * width + x] = packPixel(colourOf(ray));
    };
    const auto run = [&](auto& packets, auto& bounces) {
        constexpr int kLanes = sizeof(packets.valid) / sizeof(int);
        constexpr int kRows = std::decay_t<decltype(packets)>::kRows;
        forEachTile(width, height, kRows, [&](int x, int y) {
            packets.aim(camera, stepX, stepY, x, y, height);
            packets.intersect(*state, &state->coherentContext);
            Color colours[kLanes];
            // The bounces' packets take their hits for spheres (see frame in the header).
            assert(bounce != Bounce::Packets || state->triangles.empty());
            if (bounce == Bounce::Packets) {
                bounces.shade(*this, packets, colours);
            } else {
                // The rest of each primary ray's trace, once the packet found its hit (a sphere
                // or a triangle).
                for (int lane = 0; lane < kLanes; ++lane) {
                    if (packets.valid[lane] == 0) continue;
                    shadeFoundOn(packets.ray(lane), packets.geomID(lane), packets.primID(lane),
                                 packets.tFar(lane), kTraceDepth, colours[lane]);
                }
            }
            packets.write(pixels, width, x, y, height, [&](int lane) {
                return packets.hit(lane) ? packPixel(colours[lane]) : packPixel(Black);
            });
        }, single);
    };
    if (lanes == 8) {
        Packets<8> packets;
        Bounces<8> bounces;
        run(packets, bounces);
    } else if (lanes == 16) {
        Packets<16> packets;
        Bounces<16> bounces;
        run(packets, bounces);
    } else {
        renderRows(camera, stepX, stepY, pixels, width, 0, height, colourOf);
    }
}

void EmbreeTracer::primaryHits(int lanes, const Camera& camera, float stepX, float stepY,
                               std::uint32_t* words, int width, int height) const {
    const auto hitWord = [](unsigned geomID, unsigned primID) {
        return geomID == RTC_INVALID_GEOMETRY_ID ? 0u : primID + 1;
    };
    const auto nearest = [&](const Ray& ray) {
        RTCRayHit rayHit;
        rayHit.ray = makeRay(ray, kFltMax);
        rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rayHit.hit.primID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(state->bvh, &state->context, &rayHit);
        return hitWord(rayHit.hit.geomID, rayHit.hit.primID);
    };
    const auto single = [&](int x, int y) {
        Ray ray;
        camera.rayThrough(static_cast<float>(x) * stepX, static_cast<float>(y) * stepY, ray);
        words[static_cast<std::ptrdiff_t>(y) * width + x] = nearest(ray);
    };
    if (lanes == 8 || lanes == 16) {
        const auto run = [&](auto& packets) {
            constexpr int kRows = std::decay_t<decltype(packets)>::kRows;
            forEachTile(width, height, kRows, [&](int x, int y) {
                packets.aim(camera, stepX, stepY, x, y, height);
                packets.intersect(*state, &state->coherentContext);
                packets.write(words, width, x, y, height, [&](int lane) {
                    return hitWord(packets.packet.hit.geomID[lane], packets.packet.hit.primID[lane]);
                });
            }, single);
        };
        if (lanes == 8) {
            Packets<8> packets;
            run(packets);
        } else {
            Packets<16> packets;
            run(packets);
        }
        return;
    }
    // One ray at a time, formed four at a time as the packets' are.
    forEachTile(width, height, 1, [&](int x, int y) {
        const RayLanes lanesOfFour =
            camera.raysThrough<lanes::FourRays>(columnsFrom(x, stepX), static_cast<float>(y) * stepY);
        Ray rays[RayLanes::kLanes];
        lanesOfFour.unpack(rays);
        std::uint32_t* out = words + static_cast<std::ptrdiff_t>(y) * width + x;
        for (const Ray& ray : rays) *out++ = nearest(ray);
    }, single);
}

}  // namespace vrel
