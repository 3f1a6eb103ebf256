// app/main.cpp - the run: three animals, a test object, and one interface pointer that moves.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "model/animal.h"
#include "model/interf.h"

namespace {

constexpr const char* programName = "inheritance-demo";

// No class has a virtual destructor, so each object goes back through a pointer
// of its own class, in the order of creation. Null pointers are skipped by delete.
void release(Animal* animal, Dog* dog, Cat* cat) {
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdelete-non-abstract-non-virtual-dtor"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
#endif
    // animal points to a plain Animal, never to a Dog or a Cat.
    delete animal;
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    delete dog;
    delete cat;
}

// The operations ignore what their writes return, so a full disk or a closed
// stdout would otherwise end in exit status 0. This is the one place that looks.
int finish() {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return 0;
    }
    const int reason = errno;
    if (reason != 0) {
        std::fprintf(stderr, "%s: write error: %s\n", programName, std::strerror(reason));
    } else {
        std::fprintf(stderr, "%s: write error\n", programName);
    }
    return 1;
}

}  // namespace

int main() {
    TestInterf testInterf;
    Animal* animal = nullptr;
    Dog* dog = nullptr;
    Cat* cat = nullptr;
    try {
        animal = new Animal;
        dog = new Dog;
        cat = new Cat;
    } catch (const std::bad_alloc&) {
        // Nothing has been written yet; give back what was created before the failure.
        release(animal, dog, cat);
        std::fprintf(stderr, "%s: out of memory\n", programName);
        return 1;
    }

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
    std::printf("%p %p\n", static_cast<void*>(interf), static_cast<void*>(dog));
    interf->whoAmI();

    release(animal, dog, cat);
    return finish();
}
