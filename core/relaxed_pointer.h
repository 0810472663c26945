#pragma once

// A pointer that threads share without ordering: each load and store is atomic (relaxed), as
// std::atomic's with std::memory_order_relaxed, through the compiler's atomic built-ins.
//
// Its members are always inlined, even without optimisation, so that a translation unit built
// for a wider instruction set (render/lane_kernels_avx2.cpp and the like) never holds a copy of
// them under a name the whole program shares: std::atomic<T*>'s members are ordinary inline
// functions, which an unoptimised build emits as such copies, and the linker may then call the
// wide unit's copy from code that any processor runs.

namespace vrel {

template <class T>
class RelaxedPointer {
public:
    RelaxedPointer() = default;
    RelaxedPointer(const RelaxedPointer&) = delete;
    RelaxedPointer& operator=(const RelaxedPointer&) = delete;

    [[gnu::always_inline]] T* load() const { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
    [[gnu::always_inline]] void store(T* pointer) { __atomic_store_n(&value, pointer, __ATOMIC_RELAXED); }

private:
    T* value = nullptr;
};

}  // namespace vrel
