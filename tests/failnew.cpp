// tests/failnew.cpp - linked into a test copy of the program where no library can be preloaded
// (the Windows target): makes one chosen new-expression fail.
//
// It replaces the global operator new, as the language allows, and reads the same
// settings as failalloc.c: FAILALLOC_NTH=N fails the Nth allocation of the process,
// FAILALLOC_REPORT names a file that receives the size of the failed request.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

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

}  // namespace

void* operator new(std::size_t size) {
    long& left = countdown();
    if (left < 0) {
        const char* nth = std::getenv("FAILALLOC_NTH");
        left = nth != nullptr ? std::strtol(nth, nullptr, 10) : 0;
    }
    if (left > 0 && --left == 0) {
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
