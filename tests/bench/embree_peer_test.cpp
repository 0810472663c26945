// The library BVH peer, one ray at a time and with its primary rays in packets: the same
// frames as vrel, word for word, and the same first hits as the brute force.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bench/embree_tracer.h"
#include "render/scene.h"
#include "tests/tools/frame_test_support.h"
#include "tools/brute_force_trace.h"

namespace vrel::test {
namespace {

std::string describe(int lanes, const FrameRequest& r) {
    std::ostringstream text;
    text << (lanes == 1 ? std::string("single rays") : "packets of " + std::to_string(lanes))
         << ", " << r.width << "x" << r.height << " at t = " << r.time;
    return text.str();
}

// Sizes whose rows end in a partial group of four and whose heights leave a partial packet
// (4x2 and 4x4 tiles); none holds a pixel where vrel's walk is known to lose a hit.
const FrameRequest kFrames[] = {
    {61, 37, 0.0, false},
    {66, 50, 2.5, false},
    {224, 161, 6.25, false},
};

class EmbreePeer : public ::testing::Test {
protected:
    // Single rays always; packets where this machine has them.
    std::vector<int> lanes() const {
        std::vector<int> all{1};
        for (const int n : {8, 16}) {
            if (tracer.packetsAvailable(n)) all.push_back(n);
        }
        return all;
    }

    DemoScene& demo = sharedDemo();
    EmbreeTracer tracer{demo.scene};
};

TEST_F(EmbreePeer, FramesEqualVrelsWordForWord) {
    for (const int n : lanes()) {
        for (const EmbreeTracer::Bounce bounce :
             {EmbreeTracer::Bounce::Single, EmbreeTracer::Bounce::Packets}) {
            if (n == 1 && bounce == EmbreeTracer::Bounce::Packets) continue;
            for (const FrameRequest& request : kFrames) {
                SCOPED_TRACE(describe(n, request) + (bounce == EmbreeTracer::Bounce::Packets
                                                         ? ", first bounce in packets"
                                                         : ""));
                const std::vector<std::uint32_t> vrel = renderFrame(request);
                demo.moveLights(request.time);
                const DemoView view(request.width, request.height);
                std::vector<std::uint32_t> words(vrel.size(), 0xdeadbeef);
                tracer.frame(n, bounce, view.camera, view.stepX, view.stepY, words.data(),
                             request.width, request.height);
                int differing = 0;
                for (std::size_t i = 0; i < words.size(); ++i) differing += words[i] != vrel[i];
                EXPECT_EQ(differing, 0);
            }
        }
    }
}

TEST_F(EmbreePeer, PrimaryHitsAreTheBruteForcesFirstHits) {
    std::vector<const void*> order;
    for (const ListNode* entry = demo.scene.objects; entry != nullptr; entry = entry->next) {
        order.push_back(entry->value);
    }
    for (const FrameRequest& request : kFrames) {
        const DemoView view(request.width, request.height);
        std::vector<std::uint32_t> expected;
        for (int y = 0; y < request.height; ++y) {
            for (int x = 0; x < request.width; ++x) {
                Ray ray;
                view.camera.rayThrough(static_cast<float>(x) * view.stepX,
                                       static_cast<float>(y) * view.stepY, ray);
                float t;
                const Shape* hit = bruteForceNearestHit(demo.scene, ray, t);
                std::uint32_t word = 0;
                for (std::size_t i = 0; i < order.size(); ++i) {
                    if (order[i] == hit) word = static_cast<std::uint32_t>(i) + 1;
                }
                expected.push_back(word);
            }
        }
        for (const int n : lanes()) {
            SCOPED_TRACE(describe(n, request));
            std::vector<std::uint32_t> words(expected.size(), 0xdeadbeef);
            tracer.primaryHits(n, view.camera, view.stepX, view.stepY, words.data(), request.width,
                               request.height);
            EXPECT_EQ(words, expected);
        }
    }
}

}  // namespace
}  // namespace vrel::test
