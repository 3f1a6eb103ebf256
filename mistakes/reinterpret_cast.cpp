// mistakes/reinterpret_cast.cpp - the Dog reaches the interface pointer by reinterpret_cast.
#include <cstdio>

#include "model/animal.h"
#include "model/interf.h"

int main() {
    Dog dog;
    // The mistake: the address is kept as it is, so it points at the Animal part.
    auto* interf = reinterpret_cast<Interf*>(&dog);
    std::printf("%p %p\n", static_cast<void*>(interf), static_cast<void*>(&dog));
    interf->whoAmI();
    return 0;
}
