// runtime/aligned_new.cpp - operator new and delete for a class aligned beyond what msvcrt.dll's
// heap gives, which msvcrt.dll lacks.
//
// A file of their own, so that a program that replaces them, as the language
// allows, links without this object.
#include <cstddef>
#include <cstdint>
#include <new>

// A new-expression calls these for a class aligned beyond 8 bytes (a member
// alignas(16)). The block comes from the runtime's own operator new, with room
// for an aligned address inside it and, just before that address, the block's
// start for the delete to give back. So memory running out at such a creation is
// what it is at any other: the same operator new calls the handler, and a copy of
// the program that replaces it (tests/failnew.cpp) sees the creation.
void* operator new(std::size_t size, std::align_val_t alignment) {
    const auto asked = static_cast<std::size_t>(alignment);
    const std::size_t align = asked > alignof(void*) ? asked : alignof(void*);
    const std::size_t padding = align - 1 + sizeof(void*);
    // A size that leaves no room for the padding is more than memory holds:
    // asked for as the largest size, it fails as running out does. No check for
    // null follows: msvcrt.dll's operator new gives null only to a program that
    // installed no handler, and this form of operator new never returns null, so
    // the compiler would drop the check.
    void* const block = ::operator new(size <= SIZE_MAX - padding ? size + padding : SIZE_MAX);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    const std::size_t skip = (align - start % align) % align;
    void** const object = static_cast<void**>(block) + 1 + skip / sizeof(void*);
    object[-1] = block;
    return object;
}

void operator delete(void* object, std::align_val_t /*alignment*/) noexcept {
    if (object != nullptr) {
        ::operator delete(static_cast<void**>(object)[-1]);
    }
}
