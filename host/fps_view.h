#pragma once

// A window client that counts the frames it presents, turns the count into a frame rate at a
// minimum interval and, once the user switches it on with T, writes an overlay into the
// top-left corner of the framebuffer: the subclass's statistics and then the rate.

#include <cstddef>
#include <cstdint>

#include "host/window_client.h"

namespace vrel {

class FpsView : public WindowClient {
public:
    // Size of the overlay text buffer, terminating zero included.
    static constexpr std::size_t kOverlayBytes = 52;
    static constexpr int kOverlayKey = 'T';  // toggles the overlay on key-down

    // `interval`: seconds between two rate updates at least.
    explicit FpsView(double interval);
    ~FpsView() override = default;

    // Draws the overlay when it is on, presents, counts the frame and, once `interval` has
    // passed since the last update (equal counts), updates the rate. Uses currentTime as the
    // last updateClock left it. Subclasses call it after their own drawing.
    void frame() override;
    // T going down flips the overlay (auto-repeats too); everything else goes to the root.
    bool onKey(int virtualKey, bool down) override;
    // Writes the first, zero-terminated part of the overlay, at most kOverlayBytes bytes with
    // the zero (use snprintf with kOverlayBytes). The rate line is appended after it.
    virtual void statsText(char* buffer) = 0;

    // The overlay as frame() draws it: statsText, then "\n%.3f fps", both kept inside the
    // buffer (a longer text is cut short).
    void composeOverlay(char (&buffer)[kOverlayBytes]);

protected:
    std::int32_t frameCount = 0;  // frames presented since the last rate update
    double lastUpdate = 0.0;      // seconds: currentTime at the last update; 0 is the origin
    float fps = 0.0f;             // frames per second at the last update
    double interval;              // seconds: minimum time between two updates
    bool showOverlay = false;     // whether frame() draws the overlay
};

}  // namespace vrel
