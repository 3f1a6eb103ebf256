// tests/animal_test.cpp - every kind answers through the base class; where a Dog's parts lie.
#include "model/animal.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "model/interf.h"
#include "tests/capture.h"

namespace {

const char* bytes(const void* address) { return static_cast<const char*>(address); }

// From a base part back to the whole object: static_cast where the part's place
// is fixed, dynamic_cast where it is a virtual base's, which only the object's
// table knows.
template <class Whole, class Part>
const Whole* wholeOf(const Part* part) {
    if constexpr (requires { static_cast<const Whole*>(part); }) {
        return static_cast<const Whole*>(part);
    } else {
        return dynamic_cast<const Whole*>(part);
    }
}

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
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdelete-non-abstract-non-virtual-dtor"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
#endif
    // Each is deleted as its own class, as the program does.
    EXPECT_EQ(capturedStdout([] {
                  delete new Dog;
                  delete new Cat;
              }),
              "");
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// A Dog's two parts: the base declared first shares the Dog's address, and the
// other starts behind it, inside the Dog. Which comes first is the classes'
// choice (Animal, as they are); the Itanium ABI may put the second in the first
// one's tail padding, so it need not start past the first one's sizeof. What a
// conversion must do is the same either way.
TEST(DogLayout, OnePartStartsTheDogAndTheOtherLiesBehindItInside) {
    Dog dog;
    const Animal* asAnimal = &dog;
    const Interf* asInterf = &dog;
    const std::ptrdiff_t animalAt = bytes(asAnimal) - bytes(&dog);
    const std::ptrdiff_t interfAt = bytes(asInterf) - bytes(&dog);
    EXPECT_TRUE((animalAt == 0 && interfAt > 0) || (interfAt == 0 && animalAt > 0))
        << "the Animal part at " << animalAt << ", the Interf part at " << interfAt;
    EXPECT_LE(animalAt + static_cast<std::ptrdiff_t>(sizeof(Animal)),
              static_cast<std::ptrdiff_t>(sizeof(Dog)));
    EXPECT_LE(interfAt + static_cast<std::ptrdiff_t>(sizeof(Interf)),
              static_cast<std::ptrdiff_t>(sizeof(Dog)));
    // Converting back undoes the shift.
    EXPECT_EQ(wholeOf<Dog>(asInterf), &dog);
    EXPECT_EQ(wholeOf<Dog>(asAnimal), &dog);
}

}  // namespace
