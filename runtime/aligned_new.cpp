// runtime/aligned_new.cpp - operator new and delete for a class aligned beyond what msvcrt.dll's
// heap gives, which msvcrt.dll lacks.
//
// A file of their own, so that a program that replaces them, as the language
// allows, links without this object.
#include <cstddef>
#include <new>

#include "runtime/aligned_block.h"

// A new-expression calls these for a class aligned beyond 8 bytes (a member
// alignas(16)). The object lies in a block of the runtime's own operator new,
// so that memory running out at such a creation is what it is at any other:
// that operator new calls the handler. No check for null follows: msvcrt.dll's
// operator new gives null only to a program that installed no handler, and this
// form of operator new never returns null, so the compiler would drop the check.
void* operator new(std::size_t size, std::align_val_t alignment) {
    const auto asked = static_cast<std::size_t>(alignment);
    return aligned_block::place(::operator new(aligned_block::blockSize(size, asked)), asked);
}

void operator delete(void* object, std::align_val_t /*alignment*/) noexcept {
    if (object != nullptr) {
        ::operator delete(aligned_block::blockOf(object));
    }
}
