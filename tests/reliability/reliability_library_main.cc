// The lifetime soak starts this program again as one process lifetime of a
// host; otherwise it runs the tests.
#include <cstring>

#include <gtest/gtest.h>

#include "soak_lifetime.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], reportsdk::reliability::kSoakLifetimeFlag) == 0) {
    return reportsdk::reliability::RunSoakLifetime(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
