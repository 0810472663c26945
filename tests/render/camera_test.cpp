// Camera: axes from Euler angles, the view plane and primary rays; FlyCamera's flight model.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/camera.h"

namespace vrel {
namespace {

// Checks camera geometry and motion against values worked out by hand, rebuilt from the camera's
// own axes or taken from a second camera. The orientation and flight tests build their cameras
// through makeFly, which fixes the view plane and fills in defaults, so a test spells out little
// beyond what it varies. Flight tests then set the inputs, call an update and read the public
// state back. Results that pass through rounding are compared with a tolerance, while state that
// must be untouched, copied or computed the same way twice is compared exactly.
constexpr float kQuarter = 1.57079632679f;  // pi / 2
// Width and height of the view plane, then its distance from the eye along forward. Centred on the
// view axis, it reaches 0.025 to each side.
constexpr Vec3 kPlane{0.05f, 0.05f, 0.066f};

// The tolerance is absolute and applies to each component on its own, not to the length of the
// difference.
void expectNear(Vec3 got, Vec3 expected, float tolerance) {
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
}

// Exact float equality: +0 and -0 count as equal, and a NaN on either side fails.
void expectSame(Vec3 got, Vec3 expected) {
    EXPECT_EQ(got.x, expected.x);
    EXPECT_EQ(got.y, expected.y);
    EXPECT_EQ(got.z, expected.z);
}

// By default the camera starts at rest, keeps a quarter of its velocity per second and has equal
// thrust and turn rates on its three axes. Tests where a mix-up of axes should show pass unequal
// values instead.
FlyCamera makeFly(Vec3 position, Vec3 angles, float damping = 0.25f, Vec3 thrust = {10, 10, 10},
                  Vec3 turnRate = {0.1f, 0.1f, 0.1f}, Vec3 velocity = {0, 0, 0}) {
    return FlyCamera(position, kPlane, angles, damping, thrust, turnRate, velocity);
}

// Compares position, axes, plane and flight state exactly, but leaves out moveInput and turnInput.
// Callers rely on that: they set inputs after taking a copy, and a test that cares about the
// inputs must check them itself.
void expectSameCamera(const FlyCamera& a, const FlyCamera& b) {
    expectSame(a.position, b.position);
    expectSame(a.right, b.right);
    expectSame(a.up, b.up);
    expectSame(a.forward, b.forward);
    expectSame(a.viewPlane, b.viewPlane);
    expectSame(a.planeCorner, b.planeCorner);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a.planeMatrix[i], b.planeMatrix[i]) << "entry " << i;
    EXPECT_EQ(a.damping, b.damping);
    expectSame(a.thrust, b.thrust);
    expectSame(a.velocity, b.velocity);
    expectSame(a.angles, b.angles);
    expectSame(a.turnRate, b.turnRate);
}

TEST(CameraOrient, QuarterTurns) {
    // The angles are pitch, yaw and roll in x, y and z. Each row gives the three axes expected in
    // world space, so a wrong sign or a wrong rotation order changes at least one of them.
    struct Case {
        const char* what;
        Vec3 angles, right, up, forward;
    } cases[] = {
        {"at rest", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"pitch: looks down", {kQuarter, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {"yaw: looks right", {0, kQuarter, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {"roll: right tilts up", {0, 0, kQuarter}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        // Roll first, then pitch, then yaw: right rolls to (0, 1, 0), pitches to (0, 0, 1) and
        // yaws to (1, 0, 0); forward stays, pitches to (0, -1, 0) and keeps that under yaw.
        {"all three", {kQuarter, kQuarter, kQuarter}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const FlyCamera camera = makeFly({0, 0, 0}, k.angles);
        // kQuarter is only the float nearest to pi / 2, so its cosine is tiny rather than 0 and
        // the axes cannot match exactly.
        expectNear(camera.right, k.right, 1e-6f);
        expectNear(camera.up, k.up, 1e-6f);
        expectNear(camera.forward, k.forward, 1e-6f);
    }
}

TEST(CameraOrient, AxesStayOrthonormal) {
    for (int i = 0; i < 20; ++i) {
        // The angles run well past a full turn and take both signs: pitch from -3 to 4.03, yaw up
        // to 24.7 and roll down to -13.49 radians.
        const Vec3 angles{0.37f * static_cast<float>(i) - 3.0f, 1.3f * static_cast<float>(i),
                          -0.71f * static_cast<float>(i)};
        SCOPED_TRACE(i);
        const FlyCamera c = makeFly({0, 0, 0}, angles);
        EXPECT_NEAR(dot(c.right, c.right), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(c.up, c.up), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(c.forward, c.forward), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(c.right, c.up), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(c.right, c.forward), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(c.up, c.forward), 0.0f, 1e-5f);
        // Right-handed the way the image is: right x up = forward.
        const Vec3 cross{c.right.y * c.up.z - c.right.z * c.up.y,
                         c.right.z * c.up.x - c.right.x * c.up.z,
                         c.right.x * c.up.y - c.right.y * c.up.x};
        expectNear(cross, c.forward, 1e-5f);
    }
}

TEST(CameraRays, ThroughCornerAndCentre) {
    // The plain Camera takes its axes directly, so this test does not depend on how angles become
    // axes.
    const Camera camera({0, 0, -10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, kPlane);
    // The corner is the top left one: half the width against right, half the height along up, and
    // -10 + 0.066 = -9.934 along forward.
    expectNear(camera.planeCorner, {-0.025f, 0.025f, -9.934f}, 1e-6f);

    Ray ray;
    camera.rayThrough(0.5f, 0.5f, ray);
    // Rays start on the view plane, not at the eye, which is why z is -9.934 here and not -10.
    expectNear(ray.origin, {0, 0, -9.934f}, 1e-6f);
    expectNear(ray.direction, {0, 0, 1}, 1e-6f);

    // The ray is filled in place and returned by reference, so a caller can use the call as an
    // expression.
    EXPECT_EQ(&camera.rayThrough(0, 0, ray), &ray);
    expectSame(ray.origin, camera.planeCorner);
    // The offset from the eye is (-0.025, 0.025, 0.066), of length about 0.07487; dividing by it
    // gives these components.
    expectNear(ray.direction, {-0.3339f, 0.3339f, 0.8815f}, 1e-4f);

    // (1, 1) is the bottom-right corner: u grows to the right, v downward.
    camera.rayThrough(1, 1, ray);
    expectNear(ray.origin, {0.025f, -0.025f, -9.934f}, 1e-6f);
}

TEST(CameraRays, StartOnThePlaneWithUnitDirections) {
    // Whatever the orientation, the ray through (u, v) starts on the view plane (at distance d
    // along forward) and points away from the eye through its origin.
    const Vec3 angles[] = {{0, 0, 0}, {0.3f, -1.2f, 2.0f}, {-2.5f, 0.7f, -0.4f}};
    const float points[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.25f, 0.8f}};
    for (const Vec3& a : angles) {
        FlyCamera camera = makeFly({1, -2, 3}, a);
        // Replacing the plane after the camera has been turned makes the new corner depend on the
        // current axes and position, not on the unrotated ones.
        camera.setViewPlane({0.4f, 0.3f, 0.5f});
        for (const auto& p : points) {
            SCOPED_TRACE(testing::Message() << "angles " << a.x << "," << a.y << "," << a.z
                                            << " point " << p[0] << "," << p[1]);
            Ray ray;
            camera.rayThrough(p[0], p[1], ray);
            const Vec3 fromEye = ray.origin - camera.position;
            EXPECT_NEAR(dot(fromEye, camera.forward), 0.5f, 1e-5f);
            // Width 0.4 is centred on the axis, so u = 0.25 lies 0.1 to the left. Height 0.3 is
            // measured downward from the top, so v = 0.8 lies 0.09 below the centre.
            EXPECT_NEAR(dot(fromEye, camera.right), (p[0] - 0.5f) * 0.4f, 1e-5f);
            EXPECT_NEAR(dot(fromEye, camera.up), (0.5f - p[1]) * 0.3f, 1e-5f);
            EXPECT_NEAR(dot(ray.direction, ray.direction), 1.0f, 1e-6f);
            const float length = std::sqrt(dot(fromEye, fromEye));
            expectNear(ray.direction, fromEye * (1.0f / length), 1e-6f);
        }
    }
}

TEST(CameraRays, SetViewPlaneMovesTheCorner) {
    Camera camera({0, 0, -10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, kPlane);
    camera.setViewPlane({0.06f, 0.05f, 0.066f});
    expectSame(camera.viewPlane, {0.06f, 0.05f, 0.066f});
    // Only the width changed, so only x moves, from -0.025 to -0.03.
    expectNear(camera.planeCorner, {-0.03f, 0.025f, -9.934f}, 1e-6f);
    Ray ray;
    // The far end of the top edge shows that the span across the plane was renewed along with the
    // corner: with the old width the ray would start at x = -0.03 + 0.05 = 0.02.
    camera.rayThrough(1, 0, ray);
    expectNear(ray.origin, {0.03f, 0.025f, -9.934f}, 1e-6f);
}

TEST(FlyCameraUpdate, NoStepChangesNothing) {
    // NaN fails every ordered comparison, so a guard that only rejects dt <= 0 would let it
    // through and spread it into the position and velocity.
    const float steps[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
    for (float dt : steps) {
        SCOPED_TRACE(dt);
        FlyCamera camera = makeFly({1, 2, 3}, {0.1f, 0.2f, 0.3f}, 0.25f, {10, 10, 10},
                                   {0.1f, 0.1f, 0.1f}, {4, 5, 6});
        const FlyCamera before(camera);
        // Inputs are held and the velocity is non-zero, so a step that slipped past the guard
        // would show. The turn matters most, because update does not scale it by dt and even a
        // zero step would change the angles.
        camera.moveInput = {1, -1, 1};
        camera.turnInput = {1, 1, -1};
        camera.update(dt);
        expectSameCamera(camera, before);
    }
}

TEST(FlyCameraUpdate, DampingKeepsTheFractionPerSecond) {
    // Velocity (4, 0, 0) with damping 0.25 and no input: after one second 1, however the
    // second is divided; the distance depends on the division.
    struct Case {
        int updates;
        float dt;
        // Each update moves by the already damped velocity. One step: 4 * 0.25 = 1, moved for 1 s,
        // gives 1. Two steps: the velocity halves to 2 and then 1, each moved for 0.5 s, giving 1
        // + 0.5 = 1.5.
        float distance;
    } cases[] = {{1, 1.0f, 1.0f}, {2, 0.5f, 1.5f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.updates);
        FlyCamera camera =
            makeFly({0, 0, 0}, {0, 0, 0}, 0.25f, {10, 10, 10}, {0.1f, 0.1f, 0.1f}, {4, 0, 0});
        for (int i = 0; i < k.updates; ++i) camera.update(k.dt);
        expectNear(camera.velocity, {1, 0, 0}, 1e-6f);
        expectNear(camera.position, {k.distance, 0, 0}, 1e-6f);
    }
}

TEST(FlyCameraUpdate, ThrustIsAddedBeforeDamping) {
    FlyCamera camera = makeFly({0, 0, 0}, {0, 0, 0});
    camera.moveInput = {0, 0, 1};
    // If damping came before thrust, the new thrust would escape it and the speed would be the
    // full 10 * 0.1 = 1.
    camera.update(0.1f);
    // (10 * 0.1) * 0.25^0.1 along forward; the position moves with the damped velocity.
    expectNear(camera.velocity, {0, 0, 0.8706f}, 1e-4f);
    expectNear(camera.position, {0, 0, 0.08706f}, 1e-5f);
    // The plane follows the camera.
    expectNear(camera.planeCorner, camera.position + Vec3{-0.025f, 0.025f, 0.066f}, 1e-6f);
}

TEST(FlyCameraUpdate, ThrustFollowsTheCameraAxes) {
    struct Case {
        const char* what;
        Vec3 angles, input, direction;
    } cases[] = {
        {"forward after a quarter yaw goes +x", {0, kQuarter, 0}, {0, 0, 1}, {1, 0, 0}},
        {"right after a quarter yaw goes -z", {0, kQuarter, 0}, {1, 0, 0}, {0, 0, -1}},
        {"up after a quarter roll goes -x", {0, 0, kQuarter}, {0, 1, 0}, {-1, 0, 0}},
        {"backward at rest goes -z", {0, 0, 0}, {0, 0, -1}, {0, 0, -1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The thrusts differ per axis, but each case pushes along a single axis and compares only
        // the direction, so the magnitude drops out.
        FlyCamera camera = makeFly({0, 0, 0}, k.angles, 0.25f, {10, 20, 30});
        camera.moveInput = k.input;
        camera.turnInput = {0, 0, 0};
        camera.update(0.1f);
        const float speed = std::sqrt(dot(camera.velocity, camera.velocity));
        // ASSERT rather than EXPECT, because the next line divides by the speed and a camera that
        // never moved would yield infinities or NaN.
        ASSERT_GT(speed, 0.0f);
        expectNear(camera.velocity * (1.0f / speed), k.direction, 1e-6f);
    }
}

TEST(FlyCameraUpdate, TurningIsPerUpdateNotPerSecond) {
    // The two steps differ by a factor of 1000 and must still give the same angles.
    for (float dt : {1.0f, 0.001f}) {
        SCOPED_TRACE(dt);
        FlyCamera camera = makeFly({0, 0, 0}, {0, 0, 0}, 0.25f, {10, 10, 10}, {0.1f, 0.2f, 0.3f});
        // With no thrust and no starting velocity the camera stays at the origin, so its plane
        // corner can be compared exactly with that of a camera built there.
        camera.moveInput = {0, 0, 0};
        camera.turnInput = {1, -1, 1};
        camera.update(dt);
        expectNear(camera.angles, {0.1f, -0.2f, 0.3f}, 1e-7f);
        // The axes follow the new angles within the same update.
        const FlyCamera turned = makeFly({0, 0, 0}, camera.angles);
        expectSame(camera.forward, turned.forward);
        expectSame(camera.right, turned.right);
        expectSame(camera.up, turned.up);
        expectSame(camera.planeCorner, turned.planeCorner);
    }
}

// Scenes turn at a rate per second: a second of held arrows turns the camera by the rate
// whether the second is cut into 30 frames or 300, where the demo's update turns ten times as
// far at 300.
TEST(FlyCameraUpdate, TurningPerSecondIsTheSameAtAnyFrameRate) {
    const Vec3 rate{0.6f, -1.2f, 2.4f};  // radians per second
    Vec3 turned[2];
    const int frameRates[2] = {30, 300};
    for (int run = 0; run < 2; ++run) {
        FlyCamera camera = makeFly({0, 0, -10}, {0, 0, 0}, 0.25f, {10, 10, 10}, rate);
        for (int i = 0; i < frameRates[run]; ++i) {
            // The inputs are set again before each update, so the result does not depend on
            // whether an update leaves them as they were.
            camera.moveInput = {0, 0, 1};
            camera.turnInput = {1, 1, -1};
            camera.updateTurningPerSecond(1.0f / static_cast<float>(frameRates[run]));
        }
        turned[run] = camera.angles;
        // At 30 frames each one adds 0.6 / 30 = 0.02 to the pitch, at 300 each adds 0.002; both
        // sum to 0.6. The tolerance covers the rounding of up to 300 additions.
        expectNear(turned[run], {rate.x, rate.y, -rate.z}, 1e-5f);
    }
    expectNear(turned[0], turned[1], 1e-5f);

    FlyCamera perUpdate = makeFly({0, 0, -10}, {0, 0, 0}, 0.25f, {10, 10, 10}, rate);
    for (int i = 0; i < 300; ++i) {
        perUpdate.moveInput = {0, 0, 0};
        perUpdate.turnInput = {1, 0, 0};
        perUpdate.update(1.0f / 300.0f);
    }
    // 300 updates of 0.6 make 180 radians, which also shows that the stored angle is not wrapped
    // into one turn. The tolerance is wider because rounding errors grow with so large a sum.
    EXPECT_NEAR(perUpdate.angles.x, 300 * rate.x, 1e-3f) << "the demo's turn is per update";
}

// Apart from the turn, updateTurningPerSecond is update: the same axes, thrust, damping and
// plane, so one frame at dt = 1 with rates per second equals update with the same rates.
TEST(FlyCameraUpdate, TurningPerSecondFliesAsUpdateDoes) {
    // These are the steps where the two methods must agree: at 1 the scaled rate equals the rate
    // itself, and at 0 or NaN neither may change anything. At 0.5, for example, the turns would
    // differ by a factor of two.
    for (float dt : {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(dt);
        FlyCamera a = makeFly({1, 2, 3}, {0.1f, 0.2f, 0.3f}, 0.25f, {10, 20, 30},
                              {0.1f, 0.2f, 0.3f}, {4, 5, 6});
        FlyCamera b(a);
        // Both cameras get their inputs after the copy, since copying does not carry them over.
        for (FlyCamera* camera : {&a, &b}) {
            camera->moveInput = {1, -1, 1};
            camera->turnInput = {1, 1, -1};
        }
        a.update(dt);
        b.updateTurningPerSecond(dt);
        expectSameCamera(a, b);
    }
}

TEST(FlyCameraCopy, CopiesTheFlightStateButNotTheInputs) {
    FlyCamera original = makeFly({1, 2, 3}, {0.4f, -0.5f, 0.6f}, 0.3f, {1, 2, 3},
                                 {0.01f, 0.02f, 0.03f}, {7, 8, 9});
    // The plane is changed after construction, so a copy that fell back to the plane given to the
    // constructor would be caught.
    original.setViewPlane({0.06f, 0.05f, 0.066f});
    original.moveInput = {1, 1, 1};
    original.turnInput = {-1, -1, -1};
    const FlyCamera copy(original);
    expectSameCamera(copy, original);
    expectSame(copy.moveInput, {0, 0, 0});
    expectSame(copy.turnInput, {0, 0, 0});
}

}  // namespace
}  // namespace vrel
