// mistakes/c_cast_through_void.cpp - the Dog reaches the interface pointer by a C cast via void*.
//
// Its row in the README's "What goes wrong otherwise" (script/readme writes it,
// adding each build's exit status; tests/mistakes_test.sh checks it against a run).
// Sizes in braces are the compiler's: {animal} is sizeof(Animal), {dog} sizeof(Dog),
// in a column that build's; in why, x86_64's / 32-bit's, or {column:dog} one column's.
// code: `auto* interf = (Interf*)untyped;`
// host: one address twice; "hau hau"
// sanitizers: "runtime error: member call on address", "which does not point to an
//     object of type 'Interf'"
// target: one address twice; "hau hau"
// msabi: one address twice; "hau hau"
// why: From `void*` no cast knows that a `Dog` is there, so none adds the {animal}
//     bytes to its `Interf` part; `(Interf*)&dog` would have.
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
