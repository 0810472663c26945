#pragma once

// The program's clock, the polled keyboard and the floating-point mode.

#include <cstdint>

namespace vrel {

// Seconds since the first updateClock call; refreshed only by updateClock.
extern double currentTime;

// The x87 control word that setFpuPrecision last loaded (0 before the first call, and always
// 0 where there is no x87 unit).
extern std::uint16_t fpuControlWord;

// Reads the system's 32-bit millisecond timer and refreshes currentTime. The first call makes
// currentTime 0; a wrap of the timer to 0 is carried over without a jump.
void updateClock();

// True while the key is held at the moment of the call. A press and release between two polls
// is not seen.
bool keyDown(int virtualKey);

// Sets the x87 precision: level * 3 below 0.375 selects single precision (24-bit
// significands), anything else (a not-a-number level included) double precision. Only the
// precision field changes: rounding and exception masks keep their values. Where there is no
// x87 unit this does nothing; SSE arithmetic on 32-bit floats is single precision already.
void setFpuPrecision(float level);

// Loads the control word of the last setFpuPrecision into the calling thread's x87 unit: each
// thread has a control word of its own, and a new thread starts with the system's. Threads
// that render beside the one that chose the precision call it first, so that the C library's
// x87 routines (pow, in 32-bit builds) round alike on every thread. Does nothing before the
// first setFpuPrecision, or where there is no x87 unit.
void adoptFpuPrecision();

// Puts the clock back to "not started", as at program start. For tests.
void resetClock();

}  // namespace vrel
