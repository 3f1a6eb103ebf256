// mistakes/slicing.cpp - the Dog is copied into an Animal by value.
//
// Its row in the README's "What goes wrong otherwise" (script/readme writes it,
// adding each build's exit status; tests/mistakes_test.sh checks it against a run).
// Sizes in braces are the compiler's: {animal} is sizeof(Animal), {dog} sizeof(Dog),
// in a column that build's; in why, x86_64's / 32-bit's, or {column:dog} one column's.
// Entries in braces are the tables': {first:Animal} the one the Animal part's vptr
// points at, {slot:Interf:whoAmI} the one where that part reads whoAmI; ms before
// either names Microsoft's.
// code: `const Animal animal = dog;`
// host: "dog", "rata rata xsy xsy"
// sanitizers: "dog", "rata rata xsy xsy"; nothing on stderr
// target: "dog", "rata rata xsy xsy"
// msabi: "dog", "rata rata xsy xsy"
// why: The copy takes the `Animal` part's fields, `name` with them, but its vptr is the
//     `Animal`'s own: `speak` reads the `Animal`'s table, not the `Dog`'s {slot:Animal:speak}.
#include "model/animal.h"

int main() {
    const Dog dog;
    // The mistake: only the Animal part is copied, with the Animal's table.
    const Animal animal = dog;
    animal.printName();
    animal.speak();
    return 0;
}
