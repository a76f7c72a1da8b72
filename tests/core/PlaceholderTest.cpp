/*
 * Checks only that the core test target compiles and links, using an empty test.
 */
#include <gtest/gtest.h>
TEST(Core, Builds) {}
