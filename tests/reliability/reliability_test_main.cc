// The reliability tests start this program again as a child for their
// multi-process cases; otherwise it runs the tests.
#include <gtest/gtest.h>

#include "log_children.h"

int main(int argc, char** argv) {
  const int child = reportsdk::reliability::RunLogChild(argc, argv);
  if (child != -1) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
