// How long the demo takes from its start to its first frame on screen: loading, building the
// scene and its tree, registering the class, opening the window and rendering the first frame.
// By default on the in-memory display, so that no window system's own latency is counted; with
// --window in a real window on the display SDL finds (an X server or Xvfb, say), the time until
// the frame has been handed to it. Each run is a fresh process, timed from just before it is
// started to the first frame it presents; the program is then closed. Prints the median,
// fastest and slowest of the runs.
//
//   vrel-startup-bench [--window] [--runs N]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/clock.h"
#include "app/program.h"
#include "platform/display.h"

namespace {

using Clock = std::chrono::steady_clock;
using vrel::platform::headless::Presentation;

bool showsSomething(const Presentation& shown) {
    return std::any_of(shown.pixels.begin(), shown.pixels.end(),
                       [](std::uint32_t pixel) { return pixel != 0; });
}

bool showsSomething(const vrel::platform::ShownPixels& shown) {
    for (int row = 0; row < shown.height; ++row) {
        const std::uint32_t* first = shown.pixels + static_cast<std::ptrdiff_t>(row) * shown.stride;
        if (std::any_of(first, first + shown.width, [](std::uint32_t pixel) { return pixel != 0; })) {
            return true;
        }
    }
    return false;
}

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Runs the program once in this process and returns the clock's reading, in nanoseconds, at
// the first presentation that shows a rendered frame (the paint inside window creation shows
// the still black framebuffer); negative when the run failed.
std::int64_t firstFrameTime() {
    if (!vrel::platform::useHeadlessDisplay() || !vrel::platform::forgetWindowClasses()) return -1;
    vrel::resetClock();
    vrel::exitCode = 0;

    std::int64_t firstFrame = -1;
    vrel::platform::headless::onPresentation([&](const Presentation& shown) {
        if (firstFrame < 0 && showsSomething(shown)) firstFrame = nowNanoseconds();
        if (firstFrame >= 0) vrel::platform::headless::requestClose(shown.window);
    });
    char noCommandLine[] = "";
    const int result = WinMain(nullptr, nullptr, noCommandLine, SW_SHOWDEFAULT);
    vrel::platform::headless::onPresentation(nullptr);
    return result == 0 ? firstFrame : -1;
}

// The same in a real window: the run ends at the first frame, which is reported at once (the
// time is all that is wanted of this process).
[[noreturn]] void reportFirstFrameInWindow() {
    if (!vrel::platform::useSdlDisplay()) std::_Exit(1);
    vrel::platform::onPixelsShown([](const vrel::platform::ShownPixels& shown) {
        if (!showsSomething(shown)) return;
        std::printf("%lld\n", static_cast<long long>(nowNanoseconds()));
        std::fflush(stdout);
        std::_Exit(0);
    });
    char noCommandLine[] = "";
    WinMain(nullptr, nullptr, noCommandLine, SW_SHOWDEFAULT);
    std::_Exit(1);  // closed, or failed, before showing a frame
}

// Starts this program again with --child and returns the milliseconds from just before the
// start to the first frame it reports, or a negative value when it failed. The steady clock is
// the system's monotonic clock, shared by both processes.
double timeFreshProcess(const char* self, const char* childMode) {
    int output[2];
    if (pipe(output) != 0) return -1.0;
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return -1.0;
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execl(self, self, childMode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    char reply[64] = {};
    std::size_t length = 0;
    for (ssize_t got = 1; got > 0 && length < sizeof reply - 1; length += static_cast<std::size_t>(got)) {
        got = read(output[0], reply + length, sizeof reply - 1 - length);
        if (got <= 0) break;
    }
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    const long long firstFrame = std::strtoll(reply, nullptr, 10);
    const long long started =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    return firstFrame > started ? static_cast<double>(firstFrame - started) / 1e6 : -1.0;
}

constexpr int kPauseBetweenRuns = 500;  // milliseconds

struct Options {
    int runs = 15;
    bool window = false;
};

// False, after a usage line, when the arguments are not [--window] [--runs N].
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0) {
            options.window = true;
            continue;
        }
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long runs = std::strtol(argv[++i], &end, 10);
            if (*end == '\0' && runs >= 1 && runs <= 1000) {
                options.runs = static_cast<int>(runs);
                continue;
            }
        }
        std::fprintf(stderr, "usage: vrel-startup-bench [--window] [--runs N]   (1 <= N <= 1000)\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--child") == 0) {
        const std::int64_t firstFrame = firstFrameTime();
        if (firstFrame < 0) return 1;
        std::printf("%lld\n", static_cast<long long>(firstFrame));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--window-child") == 0) reportFirstFrameInWindow();
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    std::vector<double> times;
    for (int run = 0; run < options.runs; ++run) {
        // A user's start does not follow one that has just ended: let the previous run's exit
        // (its memory returning to the system, the window system tidying up after its window)
        // finish first. Back to back, the window's first frame comes some 30 ms later here.
        if (run > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseBetweenRuns));
        const double ms =
            timeFreshProcess("/proc/self/exe", options.window ? "--window-child" : "--child");
        if (ms < 0.0) {
            std::fprintf(stderr, "vrel-startup-bench: run %d did not show a frame%s\n", run + 1,
                         options.window ? " (is there a display?)" : "");
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("start to first frame on screen (fresh process, %s, %d runs): "
                "median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
                options.window ? "real window" : "headless display", options.runs,
                times[times.size() / 2], times.front(), times.back());
    return 0;
}
