// mistakes/pure_call_in_constructor.cpp - a constructor calls its own pure virtual operation.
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
