// The process-end tests start this program again as a host that ends while
// busy, or as a host of the journal's kill test; otherwise it runs the tests.
#include <gtest/gtest.h>

#include "exit_host.h"
#include "journal_host.h"

int main(int argc, char** argv) {
  const int host = reportsdk::reliability::RunExitHost(argc, argv);
  if (host != -1) return host;
  const int journalHost = reportsdk::reliability::RunJournalHost(argc, argv);
  if (journalHost != -1) return journalHost;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
