/*
 * Writes usage to standard output and errors to standard error, flushing before the Windows
 * message box, which blocks until it is dismissed.
 */
#include "app/user_message.h"

#include <cstdio>

#include "platform/win_api.h"

namespace vrel {

namespace {

constexpr char kCaption[] = "vrel";

}  // namespace

void showUsage(const char* text) {
    // Written as it stands: percent signs are not interpreted and no newline is added.
    std::fputs(text, stdout);
    std::fflush(stdout);
#ifdef _WIN32
    MessageBoxA(nullptr, text, kCaption, MB_OK | MB_ICONINFORMATION);
#endif
}

void showError(const std::string& reason) {
    const std::string line = std::string(kCaption) + ": " + reason;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
#ifdef _WIN32
    MessageBoxA(nullptr, line.c_str(), kCaption, MB_OK | MB_ICONERROR);
#endif
}

}  // namespace vrel
