// mistakes/reinterpret_cast.cpp - the Dog reaches the interface pointer by reinterpret_cast.
#include <cstdio>

#include "model/animal.h"
#include "model/interf.h"

int main() {
    Dog dog;
    // The mistake: the address is kept as it is, so it points at the Animal part.
#if defined(__clang__)
#pragma clang diagnostic push
// clang warns of exactly this mistake, which the program makes on purpose.
#pragma clang diagnostic ignored "-Wreinterpret-base-class"
#endif
    auto* interf = reinterpret_cast<Interf*>(&dog);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    std::printf("%p %p\n", static_cast<void*>(interf), static_cast<void*>(&dog));
    interf->whoAmI();
    return 0;
}
