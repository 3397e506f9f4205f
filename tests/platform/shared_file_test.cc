/*
 * Checks how Env opens files under share modes: which second opens are refused, what a refused
 * open leaves in the file, and when a lock is given up again. The tests open one lock file twice
 * within this process, or once here and once in a child process running this same test program.
 * Parent and child take turns through a ready file and a release file. The fixture deletes these
 * files around its tests, so each one starts without a lock file.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/child_handshake.h"
#include "support/handshake_child.h"

namespace reportsdk {
namespace platform {
namespace {

// The names are relative, so the parent and the child it starts must run in the same working
// directory to meet at the same files.
const char kLockPath[] = "platform_test_slot.lock";
const char kChildReadyPath[] = "platform_test_child.ready";
const char kChildReleasePath[] = "platform_test_child.release";

// Size in bytes, or -1 when the file cannot be opened. Opening with kDenyNone lets it measure a
// file that a deny-write holder still has open.
long FileSize(const char* path) {
  std::FILE* file = Env::Default()->OpenSharedFile(path, "rb", ShareMode::kDenyNone);
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

class SharedFileTest : public ::testing::Test {
 protected:
  // Clearing before the test as well as after it covers files left behind by a run that was cut
  // short.
  void SetUp() override { RemoveAll(); }
  void TearDown() override { RemoveAll(); }
  static void RemoveAll() {
    for (const char* path : {kLockPath, kChildReadyPath, kChildReleasePath}) {
      Env::Default()->RemoveFile(path);
    }
  }
  Env* env_ = Env::Default();
};

// Pairs of opens that give the same answer with _fsopen share flags on
// Windows and with the lock emulation on POSIX.
struct OpenPair {
  const char* name;
  const char* heldMode;
  ShareMode heldShare;
  const char* secondMode;
  // On Windows the second open must also tolerate the access the first one already has. A reader
  // asking for kDenyWrite would be refused while a writer is open, which is why the reader row
  // uses kDenyNone.
  ShareMode secondShare;
  bool secondOpens;
};

const OpenPair kOpenPairs[] = {
    {"deny-write twice", "wb", ShareMode::kDenyWrite, "wb", ShareMode::kDenyWrite, false},
    {"deny-write then appending deny-write", "wb", ShareMode::kDenyWrite, "a+b",
     ShareMode::kDenyWrite, false},
    {"deny-write then a reader", "wb", ShareMode::kDenyWrite, "rb", ShareMode::kDenyNone, true},
    {"deny-none twice", "a+b", ShareMode::kDenyNone, "a+b", ShareMode::kDenyNone, true},
};

// The held open creates the file in its "wb" or "a+b" mode, so the "rb" row finds something to
// read. Both handles are closed before the next pair, or its first open would meet the old lock.
TEST_F(SharedFileTest, SecondOpenFollowsTheShareModes) {
  for (const OpenPair& pair : kOpenPairs) {
    SCOPED_TRACE(pair.name);
    std::FILE* held = env_->OpenSharedFile(kLockPath, pair.heldMode, pair.heldShare);
    ASSERT_NE(held, nullptr);
    std::FILE* second = env_->OpenSharedFile(kLockPath, pair.secondMode, pair.secondShare);
    EXPECT_EQ(second != nullptr, pair.secondOpens);
    if (second != nullptr) std::fclose(second);
    std::fclose(held);
  }
}

TEST_F(SharedFileTest, DenyWriteOpensAgainOnceTheHolderCloses) {
  std::FILE* held = env_->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(env_->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite), nullptr);
  std::fclose(held);

  std::FILE* again = env_->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite);
  ASSERT_NE(again, nullptr);
  std::fclose(again);
}

// A "wb" open empties the file, so the lock has to be checked before anything is truncated. The
// flush puts the 4 bytes of "held" in the file first; a truncation by the refused open would then
// show as a size other than 4.
TEST_F(SharedFileTest, RefusedOpenLeavesTheHoldersContent) {
  std::FILE* held = env_->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite);
  ASSERT_NE(held, nullptr);
  ASSERT_GE(std::fputs("held", held), 0);
  std::fflush(held);
  EXPECT_EQ(env_->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite), nullptr);
  std::fclose(held);
  EXPECT_EQ(FileSize(kLockPath), 4);
}

// The same rules across processes. The child signals readiness only after it has the lock, so the
// opens below must come after WaitReady or they could win the race.
TEST_F(SharedFileTest, DenyWriteHeldByAnotherProcessRefusesUntilItEnds) {
  testing::HandshakeChild child(kChildReadyPath, kChildReleasePath);
  // The filter picks the one child test by its full name, and the second flag is needed because
  // gtest skips tests with the DISABLED_ prefix.
  ASSERT_TRUE(child.Launch({"--gtest_filter=SharedFileChildTest.DISABLED_HoldsTheLockUntilReleased",
                            "--gtest_also_run_disabled_tests"}))
      << child.startError();
  ASSERT_TRUE(child.WaitReady());

  EXPECT_EQ(env_->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite), nullptr);
  std::FILE* reader = env_->OpenSharedFile(kLockPath, "rb", ShareMode::kDenyNone);
  EXPECT_NE(reader, nullptr);
  if (reader != nullptr) std::fclose(reader);

  // The 0 is the status the child passes to _Exit once it has seen the release file.
  EXPECT_EQ(child.Quit(), 0);

  // The child ended without closing the file; its lock went with it.
  std::FILE* reused = env_->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite);
  EXPECT_NE(reused, nullptr);
  if (reused != nullptr) std::fclose(reused);
}

// Runs only in the child process that the test above starts.
// Profile files keep the share rules, and open as their mode says: "wb"
// empties the file, "ab" and "rb" keep it, "rb" needs it to exist; a refused
// open leaves the holder's bytes alone and says why.
TEST_F(SharedFileTest, ProfileFilesOpenAsTheirModeSays) {
  uint32_t error = 0;
  // SetUp removed the file, so "rb" has nothing to open and must report an error.
  std::FILE* held = env_->OpenProfileFile(kLockPath, "rb", ShareMode::kDenyWrite, &error);
  EXPECT_EQ(held, nullptr);
  EXPECT_NE(error, kErrorSuccess);

  held = env_->OpenProfileFile(kLockPath, "wb", ShareMode::kDenyWrite, &error);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(error, kErrorSuccess);
  ASSERT_GE(std::fputs("content", held), 0);
  // The flush moves the 7 bytes of "content" out of the stdio buffer, so that FileSize can count
  // them through its own handle while this one is still open.
  ASSERT_TRUE(env_->FlushFileToDisk(held));
  EXPECT_EQ(env_->OpenProfileFile(kLockPath, "ab", ShareMode::kDenyWrite, &error), nullptr);
  EXPECT_EQ(error, kErrorSharingViolation);
  EXPECT_EQ(FileSize(kLockPath), 7);
  std::fclose(held);

  for (const char* keeping : {"ab", "rb"}) {
    std::FILE* again = env_->OpenProfileFile(kLockPath, keeping, ShareMode::kDenyWrite, &error);
    ASSERT_NE(again, nullptr) << keeping;
    std::fclose(again);
    EXPECT_EQ(FileSize(kLockPath), 7) << keeping;
  }
  std::FILE* emptied = env_->OpenProfileFile(kLockPath, "wb", ShareMode::kDenyNone, &error);
  ASSERT_NE(emptied, nullptr);
  std::fclose(emptied);
  EXPECT_EQ(FileSize(kLockPath), 0);
}

// A directory is no profile file.
TEST_F(SharedFileTest, AProfileFileIsNeverADirectory) {
  // RemoveAll does not know this folder, so the test removes it itself at the end.
  const std::string folder = "platform_test_folder";
  ASSERT_EQ(env_->MakeDirectory(folder), kErrorSuccess);
  for (const char* mode : {"rb", "ab", "wb"}) {
    uint32_t error = 0;
    EXPECT_EQ(env_->OpenProfileFile(folder, mode, ShareMode::kDenyWrite, &error), nullptr) << mode;
    EXPECT_NE(error, kErrorSuccess) << mode;
  }
  std::filesystem::remove(folder);
}

// A plain TEST, not one on the fixture: SetUp and TearDown would delete the handshake and lock
// files while the parent is using them.
TEST(SharedFileChildTest, DISABLED_HoldsTheLockUntilReleased) {
  std::FILE* held = Env::Default()->OpenSharedFile(kLockPath, "wb", ShareMode::kDenyWrite);
  ASSERT_NE(held, nullptr);
  testing::WriteReadyFile(kChildReadyPath, "held");
  ASSERT_TRUE(testing::WaitForQuitFile(kChildReleasePath));
  // Ends like a crashed process would: the file is never closed.
  std::_Exit(0);
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
