// mistakes/reinterpret_cast.cpp - the Dog reaches the interface pointer by reinterpret_cast.
//
// Its row in the README's "What goes wrong otherwise" (script/readme writes it,
// adding each build's exit status; tests/mistakes_test.sh checks it against a run).
// Sizes in braces are the compiler's: {animal} is sizeof(Animal), {dog} sizeof(Dog),
// in a column that build's; in why, x86_64's / 32-bit's, or {column:dog} one column's.
// Entries in braces are the tables': {slot:Interf:whoAmI} the one where the Interf
// part reads whoAmI, {misread:Animal:Interf:whoAmI} the one as far into the Animal
// part's table as that is into the Interf part's; ms before either names Microsoft's.
// code: `auto* interf = reinterpret_cast<Interf*>(&dog);`
// host: one address twice; "hau hau"
// sanitizers: "runtime error: member call on address", "which does not point to an
//     object of type 'Interf'"
// target: one address twice; "hau hau"
// msabi: one address twice; "hau hau"
// why: The address stays at the start of the `Dog`, where the `Animal` part's vptr is;
//     `whoAmI` takes the slot there that lies where its own does in an `Interf` table,
//     {misread:Animal:Interf:whoAmI}, instead of the `Interf` part's {slot:Interf:whoAmI}
//     (in Microsoft's ABI, {msmisread:Animal:Interf:whoAmI} and {msslot:Interf:whoAmI}).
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
