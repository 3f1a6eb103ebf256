// tests/failnew.cpp - linked into a test copy of the program where no library can be preloaded
// (the Windows target): makes one chosen new-expression fail.
//
// It replaces the global operator new, as the language allows, and reads the same
// settings as failalloc.c: FAILALLOC_NTH=N fails the Nth allocation of the process,
// FAILALLOC_REPORT names a file that receives the size of the failed request.
// In Microsoft's C++ ABI the Nth allocation really exhausts the heap and then goes
// on to the runtime's operator new; with mingw-w64 it stands in for the library's.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#if defined(_MSC_VER)
#include <windows.h>

#include "runtime/aligned_block.h"
#endif

namespace {

// Allocations up to and including the one to fail: -1 until the settings are
// read, 0 once nothing is left to fail.
long& countdown() {
    static long left = -1;
    return left;
}

void report(std::size_t size) {
    const char* path = std::getenv("FAILALLOC_REPORT");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "w")) {
        std::fprintf(file, "%zu\n", size);
        std::fclose(file);
    }
}

// Counts this allocation; true for the one that FAILALLOC_NTH names.
bool isTheOneToFail() {
    long& left = countdown();
    if (left < 0) {
        const char* nth = std::getenv("FAILALLOC_NTH");
        left = nth != nullptr ? std::strtol(nth, nullptr, 10) : 0;
    }
    return left > 0 && --left == 0;
}

}  // namespace

#if defined(_MSC_VER)

namespace {

// Microsoft's C++ ABI on msvcrt.dll: the runtime's own operator new, which the
// replacement below hides from the linker but not from the loader.
void* runtimeNew(std::size_t size) {
    using OperatorNew = void* (*)(std::size_t);
    // Asked each time: a local static would need the runtime's guard for
    // thread-safe initialisation, which msvcrt.dll does not have.
    const auto function = reinterpret_cast<OperatorNew>(  // NOLINT: a DLL's export
        GetProcAddress(GetModuleHandleA("msvcrt.dll"), "??2@YAPAXI@Z"));
    return function(size);
}

// Leaves the heap with nothing to give: every block it will still hand out is
// taken and never given back.
void exhaustHeap() {
    for (std::size_t block = std::size_t{1} << 30; block != 0; block /= 2) {
        while (std::malloc(block) != nullptr) {  // NOLINT(cppcoreguidelines-no-malloc)
        }
    }
}

}  // namespace

// The chosen allocation meets a heap that has really run out, in the runtime's
// own operator new: it calls the handler installed with _set_new_handler, as
// when memory runs out for real.
void* operator new(std::size_t size) {
    if (isTheOneToFail()) {
        report(size);
        exhaustHeap();
    }
    return runtimeNew(size);
}

// A class aligned beyond the heap's 8 bytes is created through these, replaced
// too, so that its creation is counted and fails at the class's own size, as a
// plain one does: the object lies in a block of the runtime's operator new, as
// with the runtime's own pair (runtime/aligned_new.cpp), whose delete this
// one's matches.
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (isTheOneToFail()) {
        report(size);
        exhaustHeap();
    }
    const auto asked = static_cast<std::size_t>(alignment);
    return aligned_block::place(runtimeNew(aligned_block::blockSize(size, asked)), asked);
}

void operator delete(void* object, std::align_val_t /*alignment*/) noexcept {
    if (object != nullptr) {
        ::operator delete(aligned_block::blockOf(object));
    }
}

#else

void* operator new(std::size_t size) {
    if (isTheOneToFail()) {
        report(size);
        // The heap has nothing left, as when memory has really run out: the
        // library's operator new calls the program's new-handler, and without one
        // (or after one that returns) it would throw bad_alloc, whose exception
        // object then finds no memory either, and the runtime terminates.
        if (const std::new_handler handler = std::get_new_handler()) {
            handler();
        }
        std::terminate();
    }
    // The allocation functions themselves cannot use new; the library's own take
    // their memory from malloc too.
    if (void* block = std::malloc(size != 0 ? size : 1)) {  // NOLINT(cppcoreguidelines-no-malloc)
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

#endif
