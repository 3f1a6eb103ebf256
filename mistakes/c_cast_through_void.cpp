// mistakes/c_cast_through_void.cpp - the Dog reaches the interface pointer by a C cast via void*.
#include <cstdio>

#include "model/animal.h"
#include "model/interf.h"

int main() {
    Dog dog;
    void* untyped = &dog;
    // The mistake: from void* no cast knows where the Interf part lies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // the cast this program shows
    auto* interf = (Interf*)untyped;
#pragma GCC diagnostic pop
    std::printf("%p %p\n", static_cast<void*>(interf), static_cast<void*>(&dog));
    interf->whoAmI();
    return 0;
}
