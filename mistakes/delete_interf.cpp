// mistakes/delete_interf.cpp - the Dog is released through the interface pointer.
#include <cstdio>

#include "model/animal.h"
#include "model/interf.h"

int main() {
    Interf* interf = new Dog;
    interf->whoAmI();
    // The mistake: interf holds the address of the Interf part, not of the block
    // that new gave out, and Interf has no virtual destructor to find the Dog.
#pragma GCC diagnostic push
// g++ warns of exactly this mistake, which the program makes on purpose.
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete interf;
#pragma GCC diagnostic pop
    std::puts("released");
    return 0;
}
