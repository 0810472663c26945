// The Linux entry point: hands over to WinMain, as the system does on Windows. The program
// takes no command line.

#include "app/program.h"

int main() {
    char noCommandLine[] = "";
    return WinMain(nullptr, nullptr, noCommandLine, SW_SHOWDEFAULT);
}
