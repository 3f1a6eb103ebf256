// mistakes/no_virtual.cpp - a base class whose speak is not virtual, called through a base pointer.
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
