// How long the demo takes from its start to its first frame on screen: loading, building the
// scene and its tree, registering the class, opening the window and rendering the first frame,
// on the in-memory display so that no window system's own latency is counted. Each run is a
// fresh process, timed from just before it is started to the first frame it presents; the
// program is then closed. Prints the median, fastest and slowest of the runs.
//
//   vrel-startup-bench [--runs N]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Runs the program once in this process and returns the clock's reading, in nanoseconds, at
// the first presentation that shows a rendered frame (the paint inside window creation shows
// the still black framebuffer); negative when the run failed.
std::int64_t firstFrameTime() {
    if (!vrel::platform::useHeadlessDisplay() || !vrel::platform::forgetWindowClasses()) return -1;
    vrel::resetClock();
    vrel::exitCode = 0;

    std::int64_t firstFrame = -1;
    vrel::platform::headless::onPresentation([&](const Presentation& shown) {
        if (firstFrame < 0 && showsSomething(shown)) {
            firstFrame = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             Clock::now().time_since_epoch())
                             .count();
        }
        if (firstFrame >= 0) vrel::platform::headless::requestClose(shown.window);
    });
    char noCommandLine[] = "";
    const int result = WinMain(nullptr, nullptr, noCommandLine, SW_SHOWDEFAULT);
    vrel::platform::headless::onPresentation(nullptr);
    return result == 0 ? firstFrame : -1;
}

// Starts this program again with --child and returns the milliseconds from just before the
// start to the first frame it reports, or a negative value when it failed. The steady clock is
// the system's monotonic clock, shared by both processes.
double timeFreshProcess(const char* self) {
    int output[2];
    if (pipe(output) != 0) return -1.0;
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return -1.0;
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execl(self, self, "--child", static_cast<char*>(nullptr));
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

int parseRuns(int argc, char** argv) {
    if (argc == 1) return 15;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) {
        char* end = nullptr;
        const long runs = std::strtol(argv[2], &end, 10);
        if (*end == '\0' && runs >= 1 && runs <= 1000) return static_cast<int>(runs);
    }
    std::fprintf(stderr, "usage: vrel-startup-bench [--runs N]   (1 <= N <= 1000)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--child") == 0) {
        const std::int64_t firstFrame = firstFrameTime();
        if (firstFrame < 0) return 1;
        std::printf("%lld\n", static_cast<long long>(firstFrame));
        return 0;
    }
    const int runs = parseRuns(argc, argv);
    if (runs == 0) return 2;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double ms = timeFreshProcess("/proc/self/exe");
        if (ms < 0.0) {
            std::fprintf(stderr, "vrel-startup-bench: run %d did not show a frame\n", run + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("start to first frame on screen (fresh process, headless display, %d runs): "
                "median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
                runs, times[times.size() / 2], times.front(), times.back());
    return 0;
}
