#include "kdtree/kd_node_store.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "core/large_block.h"
#include "core/sanitizers.h"
#include "kdtree/kd_node.h"

namespace vrel::kd_node_store {

#if defined(VREL_ADDRESS_SANITIZER) || defined(VREL_THREAD_SANITIZER)
void* allocate(std::size_t bytes) noexcept { return ::operator new(bytes, std::nothrow); }
void release(void* node) noexcept { ::operator delete(node); }
#else
namespace {

// Slots one after another from a block's start keep every node aligned.
constexpr std::size_t kSlotBytes = sizeof(KdNode);
static_assert(kSlotBytes % alignof(KdNode) == 0 && kLargeBlockAlignment % alignof(KdNode) == 0 &&
                  kSlotBytes >= sizeof(void*),
              "slots in a row are aligned nodes and hold a free slot's link");
// Blocks double from the first to the largest, so that a small tree takes little memory and
// a large one few blocks; the largest is four huge pages, a mapping of its own where the
// program's source maps large blocks.
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockBytes = std::size_t{8} << 20;

// A free slot holds the next free one.
struct FreeSlot {
    FreeSlot* next;
};

class Store {
public:
    void* allocate() {
        const std::lock_guard<std::mutex> lock(mutex);
        if (freeSlots != nullptr) {
            FreeSlot* slot = freeSlots;
            freeSlots = slot->next;
            return slot;
        }
        if (static_cast<std::size_t>(blockEnd - nextFresh) < kSlotBytes && !takeBlock()) return nullptr;
        void* slot = nextFresh;
        nextFresh += kSlotBytes;
        return slot;
    }

    void release(void* node) {
        const std::lock_guard<std::mutex> lock(mutex);
        auto* slot = static_cast<FreeSlot*>(node);
        slot->next = freeSlots;
        freeSlots = slot;
    }

private:
    bool takeBlock() {
        const std::size_t bytes = blocks.empty() ? kFirstBlockBytes : std::min(2 * blocks.back().size(), kLargestBlockBytes);
        LargeBlock block(bytes);
        if (!block) return false;
        nextFresh = block.get();
        blockEnd = block.get() + bytes;
        blocks.push_back(std::move(block));
        return true;
    }

    std::mutex mutex;
    FreeSlot* freeSlots = nullptr;
    std::byte* nextFresh = nullptr;  // the current block's slots not handed out yet
    std::byte* blockEnd = nullptr;
    std::vector<LargeBlock> blocks;
};

// Never destroyed: nodes of trees that outlive every other static object still come back.
Store& store() {
    static Store* const instance = new Store;
    return *instance;
}

}  // namespace

void* allocate(std::size_t bytes) noexcept {
    if (bytes > kSlotBytes) return nullptr;
    try {
        return store().allocate();
    } catch (...) {
        // The block list could not grow, or the lock failed.
        return nullptr;
    }
}

void release(void* node) noexcept {
    if (node != nullptr) store().release(node);
}
#endif

}  // namespace vrel::kd_node_store
