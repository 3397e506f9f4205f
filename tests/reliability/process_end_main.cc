// The process-end tests start this program again as a host that ends while
// busy; otherwise it runs the tests.
#include <gtest/gtest.h>

#include "exit_host.h"

int main(int argc, char** argv) {
  const int host = reportsdk::reliability::RunExitHost(argc, argv);
  if (host != -1) return host;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
