#pragma once

// A lane type's masks (bit i for lane i) as the walk in lanes reads them: the bit of one lane,
// and the lowest lane of a mask. A template on L, as everything the wide units compile, so
// that each width's unit shares no code with the others.

namespace vrel {

template <class L>
struct LaneMasks {
    using Mask = typename L::Mask;

    static Mask bit(int lane) { return static_cast<Mask>(1 << lane); }
    // The lowest lane of a mask that holds one or more.
    static int lowest(Mask lanes) { return __builtin_ctz(static_cast<unsigned>(lanes)); }
};

}  // namespace vrel
