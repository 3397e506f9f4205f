// The spool tests start this program again as a child for their
// multi-process cases; otherwise it runs the tests.
#include <cstring>

#include <gtest/gtest.h>

#include "spool_child.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], reportsdk::testing::kSpoolChildFlag) == 0) {
    return reportsdk::testing::RunSpoolChild(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
