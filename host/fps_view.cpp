#include "host/fps_view.h"

#include <cstdio>
#include <cstring>

#include "app/clock.h"

namespace vrel {

FpsView::FpsView(double interval) : interval(interval) {}

void FpsView::composeOverlay(char (&buffer)[kOverlayBytes]) {
    buffer[0] = '\0';
    statsText(buffer);
    // A statistics text that filled the buffer without its zero ends at the last byte.
    buffer[kOverlayBytes - 1] = '\0';
    const std::size_t length = std::strlen(buffer);
    std::snprintf(buffer + length, kOverlayBytes - length, "\n%.3f fps", static_cast<double>(fps));
}

void FpsView::frame() {
    if (showOverlay) {
        char overlay[kOverlayBytes];
        composeOverlay(overlay);
        const Point topLeft{0, 0};
        drawText(overlay, &topLeft);
    }
    // The root frame, called directly: it presents.
    WindowClient::frame();

    ++frameCount;
    const double elapsed = currentTime - lastUpdate;
    // An elapsed time equal to the interval closes it too.
    if (!(interval > elapsed)) {
        fps = static_cast<float>(frameCount / elapsed);
        lastUpdate = currentTime;
        frameCount = 0;
    }
}

bool FpsView::onKey(int virtualKey, bool down) {
    if (down && virtualKey == kOverlayKey) {
        showOverlay = !showOverlay;
        return true;
    }
    return WindowClient::onKey(virtualKey, down);
}

}  // namespace vrel
