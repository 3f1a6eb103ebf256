// tests/animal_test.cpp - every kind answers through the base class; where a Dog's parts lie.
#include "model/animal.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "model/interf.h"
#include "tests/capture.h"

namespace {

const char* bytes(const void* address) { return static_cast<const char*>(address); }

TEST(AnimalFamily, AnswersThroughBasePointer) {
    Animal animal;
    Dog dog;
    Cat cat;
    const struct {
        Animal* who;
        const char* lines;
    } cases[] = {{&animal, "alien evil spider cyborg\nrata rata xsy xsy\n"},
                 {&dog, "dog\nhau hau\n"},
                 {&cat, "cat\nmiau nyau\n"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.lines);
        EXPECT_EQ(capturedStdout([&] {
                      row.who->printName();
                      row.who->speak();
                  }),
                  row.lines);
    }
}

TEST(AnimalFamily, ConstructionAndEndOfLifeWriteNothing) {
    EXPECT_EQ(capturedStdout([] {
                  [[maybe_unused]] const Animal animal;
                  [[maybe_unused]] const Dog dog;
                  [[maybe_unused]] const Cat cat;
                  [[maybe_unused]] TestInterf test;
              }),
              "");
    EXPECT_EQ(capturedStdout([] {
                  delete new Dog;
                  delete new Cat;
              }),
              "");
}

TEST(DogLayout, InterfPartLiesBehindTheWholeAnimalPart) {
    Dog dog;
    const Animal* asAnimal = &dog;
    const Interf* asInterf = &dog;
    EXPECT_EQ(static_cast<const void*>(asAnimal), static_cast<const void*>(&dog));
    EXPECT_EQ(bytes(asInterf) - bytes(&dog), static_cast<std::ptrdiff_t>(sizeof(Animal)));
    // Converting back undoes the shift.
    EXPECT_EQ(static_cast<const Dog*>(asInterf), &dog);
}

}  // namespace
