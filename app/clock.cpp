#include "app/clock.h"

#include "platform/win_api.h"

namespace vrel {

double currentTime = 0.0;
std::uint16_t fpuControlWord = 0;

namespace {

std::int64_t clockOffset = 0;   // milliseconds added to the timer reading
std::uint32_t lastReading = 0;  // the previous timer reading; 0: none yet

constexpr std::uint16_t kPrecisionField = 0x0300;   // bits 8 and 9 of the control word
constexpr std::uint16_t kDoublePrecision = 0x0200;  // field value 2; 0 is single precision

}  // namespace

void updateClock() {
    const std::uint32_t now = timeGetTime();
    if (now < lastReading) {
        // The timer only goes backwards when it wraps past 2^32 milliseconds.
        clockOffset += std::int64_t{1} << 32;
    } else if (lastReading == 0) {
        clockOffset -= now;  // the first reading is the origin
    }
    lastReading = now;
    currentTime = static_cast<double>(clockOffset + now) * 0.001;
}

bool keyDown(int virtualKey) { return (GetAsyncKeyState(virtualKey) & 0x8000) != 0; }

void setFpuPrecision(float level) {
#if defined(__i386__) || defined(__x86_64__)
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    word = static_cast<std::uint16_t>(word & ~kPrecisionField);
    const double p = static_cast<double>(level) * 3.0;
    // Written as "not below" so that a not-a-number level selects double precision.
    if (!(p < 0.375)) word = static_cast<std::uint16_t>(word | kDoublePrecision);
    fpuControlWord = word;
    __asm__ volatile("fldcw %0" : : "m"(fpuControlWord));
#else
    (void)level;
#endif
}

void adoptFpuPrecision() {
#if defined(__i386__) || defined(__x86_64__)
    // 0 is never a loaded word: setFpuPrecision keeps the exception masks, which are set.
    if (fpuControlWord != 0) __asm__ volatile("fldcw %0" : : "m"(fpuControlWord));
#endif
}

void resetClock() {
    currentTime = 0.0;
    clockOffset = 0;
    lastReading = 0;
}

}  // namespace vrel
