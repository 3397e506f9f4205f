#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slot_child.h"
#include "support/handshake_child.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::HandshakeChild;
using testing::TempDir;

// Each child claims a slot of the same base and holds it until told to quit.
class SlotProcessTest : public ::testing::Test {
 protected:
  std::string Base() const { return temp_.text() + "/report"; }

  // Starts child i and returns the log path it opened, or "" when it fails.
  std::string StartChild() {
    children_.emplace_back(new HandshakeChild(temp_.text()));
    const ::testing::AssertionResult ready = children_.back()->Start(testing::kSlotChildFlag, {Base()});
    EXPECT_TRUE(ready);
    return ready ? children_.back()->ready() : "";
  }

  // Tells child i to quit and returns its exit code.
  int Quit(size_t i) { return children_[i]->Quit(); }

  TempDir temp_;
  // Every child still holding a slot is released when the test ends, also
  // after a failure.
  std::vector<std::unique_ptr<HandshakeChild>> children_;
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
