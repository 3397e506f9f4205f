// The scripted end-to-end tests start this program again as a host of its
// own for their multi-process cases; otherwise it runs the tests.
#include <cstring>

#include <gtest/gtest.h>

#include "host_child.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], reportsdk::e2e::kHostChildFlag) == 0) {
    return reportsdk::e2e::RunHostChild(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
