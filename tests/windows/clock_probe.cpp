// Checks the clock library (app/clock.h) against the real Windows services: setFpuPrecision
// must change the x87 precision field of the real control word, and only that field, and the
// x87 unit must then round as selected; the clock must start at 0 and advance with
// timeGetTime. Built and run under Wine by scripts/windows-test.sh; prints one "ok" or "FAIL"
// line per check and exits 1 when any failed.

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/clock.h"
#include "platform/win_api.h"

namespace {

int failures = 0;

void check(bool ok, const char* what, unsigned detail) {
    std::printf("  %-4s  %s (0x%04x)\n", ok ? "ok" : "FAIL", what, detail);
    if (!ok) ++failures;
}

std::uint16_t controlWord() {
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

// A division on the x87 unit: rounded to 24 significant bits at single precision, to more at
// double precision.
bool x87RoundsToFloat() {
    volatile long double one = 1.0L;
    volatile long double three = 3.0L;
    const long double third = one / three;
    return third == static_cast<long double>(1.0f / 3.0f);
}

struct PrecisionCase {
    const char* name;
    float level;
    unsigned field;  // expected precision field, bits 8 and 9
};

}  // namespace

int main() {
    constexpr std::uint16_t kPrecisionField = 0x0300;
    const PrecisionCase cases[] = {
        {"level 0 selects single precision", 0.0f, 0x000},
        {"level -1 selects single precision", -1.0f, 0x000},
        {"level 0.125 (p exactly 0.375) selects double precision", 0.125f, 0x200},
        {"level 1 selects double precision", 1.0f, 0x200},
        {"a not-a-number level selects double precision", std::nanf(""), 0x200},
        {"level 0 again selects single precision", 0.0f, 0x000},
    };
    for (const PrecisionCase& c : cases) {
        const std::uint16_t before = controlWord();
        vrel::setFpuPrecision(c.level);
        const std::uint16_t after = controlWord();
        check((after & kPrecisionField) == c.field, c.name, after);
        check((after & ~kPrecisionField) == (before & ~kPrecisionField),
              "  ... and every other bit of the control word is kept", before);
        check(vrel::fpuControlWord == after, "  ... and fpuControlWord is the loaded word",
              vrel::fpuControlWord);
        check(x87RoundsToFloat() == (c.field == 0),
              c.field == 0 ? "  ... and the x87 unit rounds to float"
                           : "  ... and the x87 unit keeps more than float",
              after);
    }

    vrel::resetClock();
    vrel::updateClock();
    check(vrel::currentTime == 0.0, "the first updateClock makes currentTime 0", 0);
    const DWORD start = timeGetTime();
    while (timeGetTime() == start) Sleep(1);  // until the millisecond timer moves on
    vrel::updateClock();
    check(vrel::currentTime > 0.0, "currentTime advances with timeGetTime", timeGetTime() - start);
    check(!vrel::keyDown('A'), "keyDown is false for a key nobody holds", 0);
    return failures == 0 ? 0 : 1;
}
