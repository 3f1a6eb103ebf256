// mistakes/delete_animal.cpp - the Dog is released through a pointer to its first base.
#include <cstdio>

#include "model/animal.h"

int main() {
    Animal* animal = new Dog;
    animal->speak();
    // The mistake: the address is the Dog's, but without a virtual destructor the
    // delete-expression takes the object for an Animal, half the Dog's size.
#pragma GCC diagnostic push
// g++ warns of exactly this mistake, which the program makes on purpose.
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete animal;
#pragma GCC diagnostic pop
    std::puts("released");
    return 0;
}
