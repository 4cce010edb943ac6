/*
 * One test that passes whenever this test binary compiles and runs.
 */
#include <gtest/gtest.h>

TEST(Module, Builds) { SUCCEED(); }
