#pragma once

// Pointers that threads share without ordering: each load and store is atomic (relaxed), as
// std::atomic's with std::memory_order_relaxed, through the compiler's atomic built-ins.
//
// Their members are always inlined, even without optimisation, so that a translation unit built
// for a wider instruction set (render/lane_kernels_avx2.cpp and the like) never holds a copy of
// them under a name the whole program shares: std::atomic<T*>'s members are ordinary inline
// functions, which an unoptimised build emits as such copies, and the linker may then call the
// wide unit's copy from code that any processor runs.

#include <cassert>
#include <cstdint>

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

// A RelaxedPointer in four bytes, for pointers into the same array as the pointer itself: it
// keeps the distance from its own address in units of its own size, so it reaches anything
// within 8 GiB on either side. Zero is null: an object never points at the word inside it.
template <class T>
class RelaxedNearPointer {
public:
    RelaxedNearPointer() = default;
    RelaxedNearPointer(const RelaxedNearPointer&) = delete;
    RelaxedNearPointer& operator=(const RelaxedNearPointer&) = delete;

    [[gnu::always_inline]] T* load() const {
        const std::int32_t words = __atomic_load_n(&distance, __ATOMIC_RELAXED);
        if (words == 0) return nullptr;
        return reinterpret_cast<T*>(const_cast<char*>(reinterpret_cast<const char*>(this)) +
                                    static_cast<std::intptr_t>(words) * kUnit);
    }
    // `pointer` lies in the same array as this word, at a multiple of four bytes from it.
    [[gnu::always_inline]] void store(T* pointer) {
        std::int32_t words = 0;
        if (pointer != nullptr) {
            const std::intptr_t bytes = reinterpret_cast<const char*>(pointer) - reinterpret_cast<const char*>(this);
            assert(bytes % kUnit == 0 && bytes / kUnit == static_cast<std::int32_t>(bytes / kUnit) && bytes != 0);
            words = static_cast<std::int32_t>(bytes / kUnit);
        }
        __atomic_store_n(&distance, words, __ATOMIC_RELAXED);
    }

private:
    static constexpr std::intptr_t kUnit = sizeof(std::int32_t);
    std::int32_t distance = 0;
};

}  // namespace vrel
