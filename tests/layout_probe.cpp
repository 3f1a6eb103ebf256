// tests/layout_probe.cpp - the layout this build's compiler gives the classes, written as text into
// the object file.
//
// A cross build's programs cannot run here, so the facts are read from the object
// itself (tests/layout_facts.sh): one string "LAYOUT:name=value,...;" whose values
// the compiler computes and the assembler spells out, four digits each.
#include "model/animal.h"
#include "model/interf.h"

// name is protected: a class of the family reaches it in an Animal of its own.
// It derives from Animal alone, so that a Dog may be final.
struct AnimalProbe : Animal {
    static void facts();
};

namespace {

// Where a part or a field lies is its distance from the object's address. The
// compiler knows it for a whole object of static storage even through a virtual
// base, where offsetof and constant expressions cannot go.
const Dog probe;
const AnimalProbe animalProbe;

}  // namespace

// How far TO lies from FROM, in bytes. A function's result would be a constant
// only once optimised; written out in place, the compiler folds it at -O0 too.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): it must be an expression, not a call
#define DEMO_DISTANCE(from, to)                               \
    (static_cast<const char*>(static_cast<const void*>(to)) - \
     static_cast<const char*>(static_cast<const void*>(from)))

// Nothing calls it; its external name keeps it in the object. The text lies in
// its code, jumped over, which each object format and assembler here takes.
// "n" makes the compiler give every value as a constant, or refuse the probe;
// the assembler's macro writes a fact's name, its four digits and what ends it.
void AnimalProbe::facts() {
    asm volatile(
        ".macro demo_fact name, value, end\n"
        ".ascii \"\\name=\"\n"
        ".byte 48+(\\value/1000)%%10, 48+(\\value/100)%%10, 48+(\\value/10)%%10, 48+\\value%%10\n"
        ".ascii \"\\end\"\n"
        ".endm\n"
        "jmp 1f\n"
        ".ascii \"LAYOUT:\"\n"
        "demo_fact pointer, %c0, \",\"\n"
        "demo_fact animal, %c1, \",\"\n"
        "demo_fact dog, %c2, \",\"\n"
        "demo_fact cat, %c3, \",\"\n"
        "demo_fact name, %c4, \",\"\n"
        "demo_fact stamp, %c5, \",\"\n"
        "demo_fact interf-stamp, %c6, \",\"\n"
        "demo_fact animal-part, %c7, \",\"\n"
        "demo_fact interf, %c8, \";\"\n"
        "1:\n"
        :
        : "n"(sizeof(void*)), "n"(sizeof(Animal)), "n"(sizeof(Dog)), "n"(sizeof(Cat)),
          "n"(DEMO_DISTANCE(&probe, static_cast<const Animal*>(&probe)) +
              DEMO_DISTANCE(&animalProbe, &animalProbe.name)),
          "n"(DEMO_DISTANCE(&probe, &probe.stamp)),
          "n"(DEMO_DISTANCE(static_cast<const Interf*>(&probe), &probe.stamp)),
          "n"(DEMO_DISTANCE(&probe, static_cast<const Animal*>(&probe))),
          "n"(DEMO_DISTANCE(&probe, static_cast<const Interf*>(&probe))));
}
