// tests/test_main.cpp - runs the unit tests with an unbuffered stdout.
#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Before any output: each puts of the classes then reaches the descriptor at
    // once, and a refused write fails inside the operation, not at a later flush.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
