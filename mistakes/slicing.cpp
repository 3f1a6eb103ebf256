// mistakes/slicing.cpp - the Dog is copied into an Animal by value.
#include "model/animal.h"

int main() {
    const Dog dog;
    // The mistake: only the Animal part is copied, with the Animal's table.
    const Animal animal = dog;
    animal.printName();
    animal.speak();
    return 0;
}
