// tests/entries_fixture.cpp - small classes whose tables hold each kind of entry the facts name.
#include <cstdio>

namespace geo {

// A pure slot, in a class in a namespace; name() is defined below, so every
// Itanium build emits the table here.
class Shape {
public:
    virtual int corners() const = 0;
    virtual const char* name() const;
    virtual int mark() const { return 0; }
};

class Square : public Shape {
public:
    int corners() const override { return 4; }
    const char* name() const override;
};

}  // namespace geo

const char* geo::Shape::name() const { return "shape"; }
const char* geo::Square::name() const { return "square"; }

// An operator as a virtual, and a method that both bases of a Pen declare: the
// one overrider is reached from the second base's table by a step of a constant.
class Functor {
public:
    virtual int operator()() const;
    virtual int mark() const { return 1; }
    int calls = 0;
};

int Functor::operator()() const { return calls; }

namespace draw {

class Pen : public geo::Square, public Functor {
public:
    int operator()() const override { return 2; }
    int mark() const override { return 2; }
};

}  // namespace draw

// A virtual destructor in a second base: in the Itanium ABI the Jar's first
// table holds both of its destructor's entries (the complete one and the
// deleting one), and the Lid part's table reaches them through thunks, one
// each; in Microsoft's the Lid part's table holds the one deleting destructor,
// reached through an adjustor.
class Lid {
public:
    virtual ~Lid() = default;
    int lid = 4;
};

class Jar : public Functor, public Lid {
public:
    int operator()() const override { return 5; }
};

// A virtual base with overriders: vcall offsets in the Itanium ABI. Left has a
// constructor of its own, during which its virtual base need not lie where a
// whole object puts it: Microsoft's ABI gives the base a vtordisp, which the
// entries that reach Left's overrider through the base subtract from this.
class Base {
public:
    virtual int who() const;
    virtual int size() const;
    int base = 1;
};

int Base::who() const { return 0; }
int Base::size() const { return 1; }

class Left : public virtual Base {
public:
    explicit Left(int value) : left(value) {}
    int who() const override;
    int left;
};

int Left::who() const { return 1; }

class Right : public virtual Base {
public:
    int right = 3;
};

class Join : public Left, public Right {
public:
    Join() : Left(2) {}
    int who() const override;
    int size() const override { return 3; }
};

int Join::who() const { return 3; }

int main() {
    draw::Pen pen;
    Join join;
    const geo::Shape& shape = pen;
    const Functor& functor = pen;
    const Base& base = join;
    const Jar jar;
    const Lid& lid = jar;
    std::printf("%d %d %d %d %d %d\n", shape.corners(), functor(), functor.mark(), base.who(),
                base.size(), lid.lid);
    return 0;
}
