#include <gtest/gtest.h>

// Keeps the executable non-empty until its first test lands.
TEST(Placeholder, Builds) {}
