// mistakes/no_virtual.cpp - a base class whose speak is not virtual, called through a base pointer.
//
// Its row in the README's "What goes wrong otherwise" (script/readme writes it,
// adding each build's exit status; tests/mistakes_test.sh checks it against a run).
// Sizes in braces are the compiler's: {animal} is sizeof(Animal), {dog} sizeof(Dog),
// in a column that build's; in why, x86_64's / 32-bit's, or {column:dog} one column's.
// code: `void speak() const { std::puts("rata rata xsy xsy"); }`
// host: "hau hau", "rata rata xsy xsy"
// sanitizers: "hau hau", "rata rata xsy xsy"; nothing on stderr
// target: "hau hau", "rata rata xsy xsy"
// msabi: "hau hau", "rata rata xsy xsy"
// why: Without `virtual` the class has no vptr and no table: the call through a base
//     pointer is bound when it is compiled, to the base's `speak`.
#include <cstdio>

namespace {

class Beast {
public:
    // The mistake: without virtual, a call through a Beast* is bound to this one.
    void speak() const { std::puts("rata rata xsy xsy"); }
};

class Hound : public Beast {
public:
    void speak() const { std::puts("hau hau"); }
};

}  // namespace

int main() {
    const Hound hound;
    const Beast* beast = &hound;
    hound.speak();
    beast->speak();
    return 0;
}
