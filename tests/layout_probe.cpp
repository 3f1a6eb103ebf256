// tests/layout_probe.cpp - the layout this build's compiler gives the classes, written as text into
// the object file.
//
// A cross build's programs cannot run here, so the facts are read from the object
// itself (tests/layout_facts.sh): one string "LAYOUT:name=value,...;" that the
// compiler computes and stores as it is.
#include <array>
#include <cstddef>
#include <string_view>

#include "model/animal.h"
#include "model/interf.h"

namespace {

// name is protected, so it is named through a class of the family: a Dog with
// nothing added, whose Dog part starts it.
struct DogProbe : Dog {
    static constexpr std::size_t nameOffset();
};

struct Fact {
    std::string_view name;
    std::size_t value;
};

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winvalid-offsetof"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
// offsetof on classes with virtual operations is the compilers' extension; it is
// what is asked here: where each field lies in the object the compiler lays out.
constexpr std::size_t DogProbe::nameOffset() { return offsetof(DogProbe, name); }

constexpr std::array facts = {
    Fact{"pointer", sizeof(void*)},
    Fact{"animal", sizeof(Animal)},
    Fact{"dog", sizeof(Dog)},
    Fact{"cat", sizeof(Cat)},
    Fact{"name", DogProbe::nameOffset()},
    Fact{"stamp", offsetof(Dog, stamp)},
    Fact{"interf-stamp", offsetof(Interf, stamp)},
};
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

constexpr std::string_view prefix = "LAYOUT:";
constexpr std::size_t digits = 4;

// The prefix and, for each fact, its name, '=', four digits and ',' or the final ';'.
constexpr std::size_t textLength() {
    std::size_t total = prefix.size();
    for (const Fact& fact : facts) {
        total += fact.name.size() + digits + 2;
    }
    return total + 1;
}

using Text = std::array<char, textLength()>;

constexpr Text render() {
    Text text{};
    std::size_t end = 0;
    const auto put = [&](char character) { text.at(end++) = character; };
    for (const char character : prefix) {
        put(character);
    }
    for (std::size_t index = 0; index < facts.size(); ++index) {
        const Fact& fact = facts.at(index);
        for (const char character : fact.name) {
            put(character);
        }
        put('=');
        for (std::size_t scale = 1000; scale != 0; scale /= 10) {
            put(static_cast<char>('0' + fact.value / scale % 10));
        }
        put(index + 1 < facts.size() ? ',' : ';');
    }
    return text;
}

}  // namespace

// Kept in the object by its external name; nothing reads it at run time.
extern const Text layoutFacts;
const Text layoutFacts = render();
