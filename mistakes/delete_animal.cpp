// mistakes/delete_animal.cpp - the Dog is released through a pointer to its first base.
//
// Its row in the README's "What goes wrong otherwise" (script/readme writes it,
// adding each build's exit status; tests/mistakes_test.sh checks it against a run).
// Sizes in braces are the compiler's: {animal} is sizeof(Animal), {dog} sizeof(Dog),
// in a column that build's; in why, x86_64's / 32-bit's, or {column:dog} one column's.
// code: `delete animal;`
// host: "hau hau", "released"; nothing on stderr
// sanitizers: "new-delete-type-mismatch", "size of the allocated type:   {dog} bytes",
//     "size of the deallocated type: {animal} bytes"
// target: "hau hau", "released"; nothing on stderr
// msabi: "hau hau", "released"; nothing on stderr
// why: The address is right, since the `Animal` part starts the `Dog`, so the heap
//     takes the block back; but the delete-expression takes it for an `Animal` and
//     says {sanitizers:animal} bytes for a {sanitizers:dog}-byte `Dog`. g++ warns of this
//     line.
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
