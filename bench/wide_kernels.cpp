#include "bench/wide_kernels.h"

namespace vrel::bench {

const WideKernels* wideKernels(int lanes) {
    // The processor must offer the instruction set and the system must save its registers;
    // the compiler's check asks for both.
    if (lanes == 8 && __builtin_cpu_supports("avx2")) return &avx2::kernels;
    if (lanes == 16 && __builtin_cpu_supports("avx512f")) return &avx512::kernels;
    return nullptr;
}

}  // namespace vrel::bench
