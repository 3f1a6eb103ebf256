// mistakes/delete_interf.cpp - the Dog is released through the interface pointer.
//
// Its row in the README's "What goes wrong otherwise" (script/readme writes it,
// adding each build's exit status; tests/mistakes_test.sh checks it against a run).
// Sizes in braces are the compiler's: {animal} is sizeof(Animal), {dog} sizeof(Dog),
// in a column that build's; in why, x86_64's / 32-bit's, or {column:dog} one column's.
// code: `delete interf;`
// host: "munmap_chunk(): invalid pointer"; no "I am Dog()"
// sanitizers: "attempting free on address which was not malloc()-ed"
// target: "I am Dog()", "released"; nothing on stderr
// msabi: "I am Dog()", "released"; nothing on stderr
// why: `new` gave out the `Dog`'s address; `delete` hands back the `Interf` part's,
//     line 8's first value, which the heap never gave out. glibc aborts, and the
//     unflushed "I am Dog()" is lost; Wine's heap lets it pass. g++ warns of this
//     line.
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
