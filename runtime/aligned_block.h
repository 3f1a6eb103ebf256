// runtime/aligned_block.h - where an object aligned beyond the heap's alignment lies in a block of
// the heap: the block's size, the object's address in it, and the block's start kept before it.
//
// The runtime's aligned operator new and delete (runtime/aligned_new.cpp) use it,
// and so does a replacement of them (tests/failnew.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace aligned_block {

inline std::size_t alignmentOf(std::size_t asked) {
    return asked > alignof(void*) ? asked : alignof(void*);
}

// Room for the object at any address of the block, and for the block's start
// before it. A size that leaves no room for that is more than memory holds: it
// becomes the largest size, which fails as running out does.
inline std::size_t blockSize(std::size_t size, std::size_t asked) {
    const std::size_t padding = alignmentOf(asked) - 1 + sizeof(void*);
    return size <= SIZE_MAX - padding ? size + padding : SIZE_MAX;
}

// The first aligned address in the block with room for the block's start
// before it, which it keeps there.
inline void* place(void* block, std::size_t asked) {
    const std::size_t align = alignmentOf(asked);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    const std::size_t skip = (align - start % align) % align;
    void** const object = static_cast<void**>(block) + 1 + skip / sizeof(void*);
    object[-1] = block;
    return object;
}

inline void* blockOf(void* object) { return static_cast<void**>(object)[-1]; }

}  // namespace aligned_block
