// model/animal.h - the animal family: a concrete base and two kinds, one of them also an Interf.
#pragma once

#include <cstdio>

#include "model/interf.h"

class Animal {
public:
    void printName() const { std::puts(name); }
    virtual void speak() const { std::puts("rata rata xsy xsy"); }

protected:
    // Always a string literal; the kinds point it at their own in their constructors.
    const char* name = "alien evil spider cyborg";
};

// Animal first, then Interf: a Dog shares its address with its Animal part, and
// its Interf part lies behind the whole Animal part. Neither kind is final, so a
// call through a Dog* or a Cat* goes through the table like any other.
class Dog : public Animal, public Interf {
public:
    Dog() { name = "dog"; }

    void speak() const override { std::puts("hau hau"); }
    void whoAmI() override {
        std::puts("I am Dog()");
        stamp = 7;
    }
};

class Cat : public Animal {
public:
    Cat() { name = "cat"; }

    void speak() const override { std::puts("miau nyau"); }
};
