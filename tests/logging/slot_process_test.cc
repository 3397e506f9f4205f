#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slot_child.h"
#include "support/child_handshake.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Each child claims a slot of the same base and holds it until told to quit.
class SlotProcessTest : public ::testing::Test {
 protected:
  ~SlotProcessTest() override {
    // Release every child still holding a slot, also after a failure.
    for (size_t i = 0; i < children_.size(); ++i) Quit(i);
  }

  std::string Base() const { return temp_.text() + "/report"; }
  std::string ReadyFile(size_t i) const { return temp_.text() + "/ready" + std::to_string(i); }
  std::string QuitFile(size_t i) const { return temp_.text() + "/quit" + std::to_string(i); }

  // Starts child i and returns the log path it opened, or "" when it fails.
  std::string StartChild() {
    const size_t i = children_.size();
    children_.emplace_back(new ChildProcess);
    std::string path;
    if (!children_.back()->Start({testing::kSlotChildFlag, Base(), ReadyFile(i), QuitFile(i)}) ||
        !testing::ReadReadyFile(ReadyFile(i), &path)) {
      return "";
    }
    return path;
  }

  // Tells child i to quit and returns its exit code.
  int Quit(size_t i) {
    testing::WriteQuitFile(QuitFile(i));
    return children_[i]->Wait();
  }

  TempDir temp_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_F(SlotProcessTest, SecondProcessGetsTheNextSlotAndAFreedSlotIsReused) {
  ASSERT_EQ(StartChild(), Base() + ".log");
  ASSERT_EQ(StartChild(), Base() + "2.log");
  EXPECT_TRUE(std::filesystem::exists(Base() + ".lock"));
  EXPECT_TRUE(std::filesystem::exists(Base() + "2.lock"));

  EXPECT_EQ(Quit(0), 0);
  EXPECT_FALSE(std::filesystem::exists(Base() + ".lock"));

  EXPECT_EQ(StartChild(), Base() + ".log");
  EXPECT_EQ(Quit(1), 0);
  EXPECT_EQ(Quit(2), 0);
  EXPECT_FALSE(std::filesystem::exists(Base() + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(Base() + "2.lock"));
}

}  // namespace
}  // namespace reportsdk
