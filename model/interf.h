// model/interf.h - the interface family: the abstract Interf and its test implementation.
#pragma once

#include <cstdint>
#include <cstdio>

// The one interface. An Interf exists only as the Interf part of an implementing
// object; its part holds the pointer to its virtual table and stamp.
class Interf {
public:
    // Writes one line naming the implementing class, then stores that class's
    // number in stamp.
    virtual void whoAmI() = 0;

    // Set by every whoAmI call and never read by the program; no constructor
    // gives it a value.
    std::int32_t stamp;

protected:
    Interf() = default;
};

class TestInterf : public Interf {
public:
    void whoAmI() override {
        std::puts("I am TestInterf()");
        stamp = 5;
    }
};
