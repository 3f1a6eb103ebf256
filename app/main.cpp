// app/main.cpp - the run: three animals, a test object, and one interface pointer that moves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "model/animal.h"
#include "model/interf.h"

namespace {

constexpr const char* programName = "inheritance-demo";

// Called by operator new when the heap cannot give a creation its memory. The
// usual std::bad_alloc would need memory for the exception object itself, which
// may be gone too; this needs none: stderr is unbuffered, and the process ends
// here, before anything has been written to stdout.
[[noreturn]] void outOfMemory() noexcept {
    std::fputs("inheritance-demo: out of memory\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

// No class has a virtual destructor, so each object goes back through a pointer
// of its own class, in the order of creation. The compilers warn about every
// delete of a class with virtual operations and no virtual destructor; here each
// pointer holds an object of exactly its own class.
void release(Animal* animal, Dog* dog, Cat* cat) {
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdelete-non-abstract-non-virtual-dtor"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
#endif
    delete animal;
    delete dog;
    delete cat;
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// The operations ignore what their writes return, so a full disk or a closed
// stdout would otherwise end in exit status 0. This is the one place that looks.
int finish() {
    // Line-buffered or unbuffered, each line has already failed in its own write
    // and left the reason in errno, and the flush finds nothing left to write;
    // fully buffered, the flush is the write that fails and sets errno itself.
    const int earlierReason = errno;
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return 0;
    }
    const int reason = errno != 0 ? errno : earlierReason;
    if (reason != 0) {
        std::fprintf(stderr, "%s: write error: %s\n", programName, std::strerror(reason));
    } else {
        std::fprintf(stderr, "%s: write error\n", programName);
    }
    return 1;
}

}  // namespace

int main() {
    std::set_new_handler(outOfMemory);

    TestInterf testInterf;
    auto* animal = new Animal;
    auto* dog = new Dog;
    auto* cat = new Cat;

    animal->printName();
    animal->speak();
    dog->printName();
    dog->speak();
    cat->printName();
    cat->speak();

    Interf* interf = &testInterf;
    interf->whoAmI();
    // The conversion moves the address from the start of the Dog past its Animal
    // part to its Interf part; the line shows both.
    interf = dog;
#ifdef __MINGW32__
    // The target's line is its C runtime's (msvcrt.dll) rendering of %p, which
    // mingw-w64 would otherwise replace with its own formatter.
    __ms_printf("%p %p\n", static_cast<void*>(interf), static_cast<void*>(dog));
#else
    std::printf("%p %p\n", static_cast<void*>(interf), static_cast<void*>(dog));
#endif
    interf->whoAmI();

    release(animal, dog, cat);
    return finish();
}
