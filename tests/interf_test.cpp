// tests/interf_test.cpp - every Interf implementation answers through the interface pointer.
#include "model/interf.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "model/animal.h"
#include "tests/capture.h"

namespace {

// Nothing stores this; whoAmI must replace it on its first call.
constexpr std::int32_t unset = -1;

// Two rounds per object, with stamp put back to -1 before each: an implementation that stored its
// number only on the first call would pass round one and still hold -1 in round two.
TEST(InterfFamily, WhoAmIWritesItsLineThenSetsStampEveryCall) {
    TestInterf test;
    Dog dog;
    const struct {
        Interf* who;
        const char* line;
        std::int32_t stamp;
    } cases[] = {{&test, "I am TestInterf()\n", 5}, {&dog, "I am Dog()\n", 7}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.line);
        for (int call = 1; call <= 2; ++call) {
            SCOPED_TRACE(call);
            // Reset before every call: each one must store the number itself.
            row.who->stamp = unset;
            EXPECT_EQ(capturedStdout([&] { row.who->whoAmI(); }), row.line);
            EXPECT_EQ(row.who->stamp, row.stamp);
        }
    }
}

TEST(InterfFamily, OnePointerReachesWhatItIsBoundToNow) {
    TestInterf test;
    Dog dog;
    test.stamp = unset;
    dog.stamp = unset;
    Interf* interf = &test;
    // The lambda captures by reference, so rebinding interf inside it changes which object the
    // second call reaches. The lines come out in call order in one capture, and the separate
    // stamps 5 and 7 show that each call wrote to its own object.
    const auto lines = capturedStdout([&] {
        interf->whoAmI();
        interf = &dog;
        interf->whoAmI();
    });
    EXPECT_EQ(lines, "I am TestInterf()\nI am Dog()\n");
    EXPECT_EQ(test.stamp, 5);
    EXPECT_EQ(dog.stamp, 7);
}

TEST(InterfFamily, WhoAmISetsStampWhenStdoutRefusesWrites) {
    TestInterf test;
    Dog dog;
    const struct {
        Interf* who;
        std::int32_t stamp;
    } cases[] = {{&test, 5}, {&dog, 7}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stamp);
        row.who->stamp = unset;
        // Checked before stamp: unless the stream really saw a failed write, the stamp check below
        // would prove nothing about refused output.
        EXPECT_TRUE(failedWritesDuring([&] { row.who->whoAmI(); }));
        EXPECT_EQ(row.who->stamp, row.stamp);
    }
}

}  // namespace
