// The program's entry. On Linux this hands over to WinMain, as the system does on Windows, and
// leaves the command line where WinMain reads it.

#include "app/program.h"

#ifndef _WIN32

int main(int argc, char** argv) {
    vrel::argumentCount = argc;
    vrel::argumentValues = argv;
    char commandLine[] = "";  // WinMain reads the arguments above, not this text
    return WinMain(nullptr, nullptr, commandLine, SW_SHOWDEFAULT);
}

#else

// On Windows the C runtime's start-up code calls WinMain itself (the executable is a GUI
// program). WinMain lives in the program library, and the runtime's own library, which asks for
// it, comes after that library on the link line; this reference makes the linker take WinMain
// while it searches the program library.
extern "C" {
extern decltype(&WinMain) const vrelEntryPoint;
decltype(&WinMain) const vrelEntryPoint = &WinMain;
}

#endif
