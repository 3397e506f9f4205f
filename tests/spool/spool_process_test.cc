/*
 * Runs three saving and three restoring child processes against one spool folder and tallies, by
 * GUID, what each of them lists in its ready file. A final restore in the test process then adds
 * whatever the children left behind to the same tally. The saved and restored tallies have to
 * agree and the folder has to end up empty.
 */
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "spool/report_spool.h"
#include "spool_child.h"
#include "spool_test_util.h"
#include "support/child_handshake.h"
#include "support/handshake_child.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::HandshakeChild;

// Empty lines are dropped, so "a\n\nb\n" gives a and b, and a child that lists nothing adds
// nothing to the tally.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Processes that save while others restore, all at once on one folder: every
// report saved is restored exactly once, by one of them or by the start that
// comes after.
TEST(SpoolProcessTest, SavesAndRestoresRacingEachOtherLoseAndDoubleNothing) {
  testing::TempDir temp;
  ASSERT_TRUE(temp.valid());
  const std::string folder = temp.text() + "/spool/";
  const std::string go = temp.text() + "/go";
  constexpr uint32_t kSavers = 3;
  constexpr uint32_t kRestorers = 3;
  constexpr uint32_t kPerChild = 200;

  // The go file is every child's quit file: they all start at once.
  std::vector<std::unique_ptr<HandshakeChild>> children;
  for (uint32_t i = 0; i < kSavers + kRestorers; ++i) {
    const bool saver = i < kSavers;
    children.emplace_back(new HandshakeChild(temp.text() + "/ready" + std::to_string(i), go));
    // Each child gets its own start number, 0, 200 and 400 for the savers, so their reports do not
    // overlap and 600 different GUIDs are expected below.
    ASSERT_TRUE(children.back()->Launch({testing::kSpoolChildFlag, saver ? "save" : "restore",
                                         folder, std::to_string(i * kPerChild),
                                         std::to_string(kPerChild), go,
                                         children.back()->readyFile()}))
        << children.back()->startError();
  }
  testing::WriteQuitFile(go);

  std::map<std::string, int> saved;
  std::map<std::string, int> restored;
  for (uint32_t i = 0; i < children.size(); ++i) {
    ASSERT_TRUE(children[i]->WaitReady()) << "child " << i;
    EXPECT_EQ(children[i]->Wait(), 0) << "child " << i;
    for (const std::string& guid : Lines(children[i]->ready())) {
      ++(i < kSavers ? saved : restored)[guid];
    }
  }
  testing::RecordingErrorSink errors;
  CReportSpool after(platform::Env::Default(), &errors, folder, 10000, 8u << 20, 65536);
  after.Restore([] { return size_t{1000000}; },
                [&restored](std::vector<std::shared_ptr<CConnectData>> reports) {
                  for (const auto& report : reports) ++restored[report->guid()];
                });
  EXPECT_TRUE(errors.lines.empty());

  EXPECT_EQ(saved.size(), size_t(kSavers * kPerChild));
  // Comparing the maps compares the counts too: a report restored twice stands at 2 against 1, and
  // a lost one has no entry at all.
  EXPECT_EQ(restored, saved);
  std::vector<std::string> left;
  platform::Env::Default()->ListDirectory(folder, &left);
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left[0];
}

}  // namespace
}  // namespace reportsdk
