// mistakes/pure_call_in_constructor.cpp - a constructor calls its own pure virtual operation.
//
// Its row in the README's "What goes wrong otherwise" (script/readme writes it,
// adding each build's exit status; tests/mistakes_test.sh checks it against a run).
// Sizes in braces are the compiler's: {animal} is sizeof(Animal), {dog} sizeof(Dog),
// in a column that build's; in why, x86_64's / 32-bit's, or {column:dog} one column's.
// code: `void start() { greet(); }`
// host: "pure virtual method called"
// sanitizers: "pure virtual method called"
// target: "Unhandled page fault on execute access to 00000000"; nothing on stdout
// msabi: nothing on stdout; nothing on stderr; "runtime error R6025" on a terminal
// why: While the base's constructor runs, the vptr points at the base's table, whose
//     `greet` slot holds the runtime's pure-virtual handler. mingw-w64's static link
//     leaves that slot 0 (its reference to the handler is weak), so the call jumps to
//     address 0. In Microsoft's ABI the slot holds msvcrt.dll's `_purecall`, which
//     ends the process with status 255 and writes its message to the console: Wine has
//     one only when stdout is a terminal, and never on stderr.
#include <cstdio>

namespace {

class Greeter {
public:
    Greeter() { start(); }
    Greeter(const Greeter&) = delete;
    Greeter& operator=(const Greeter&) = delete;
    virtual void greet() = 0;

protected:
    ~Greeter() = default;

private:
    // The mistake: while Greeter is being built the object is only a Greeter,
    // and its table's slot for greet holds the pure-virtual handler.
    void start() { greet(); }
};

class Hello final : public Greeter {
public:
    void greet() override { std::puts("hello"); }
};

}  // namespace

int main() {
    Hello hello;
    hello.greet();
    return 0;
}
