/*
 * Runs CSpoolFolder on the real file system through one file's life: published as .tmp, then
 * .spool, then handed to a reader as .claim. Each folder object acts as one owner whose lock lasts
 * as long as the object, so ending a scope stands for a process that has gone. The tests then
 * compare the sorted directory listing, or the claims a later reader gets, with what should be
 * left. Files of other owners are planted by hand under fixed names.
 */
#include "spool/spool_folder.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "spool_test_util.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using platform::Env;
using platform::ShareMode;

class SpoolFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    // Only named here, not created, so that tests can tell whether reading or publishing makes the
    // folder. The trailing slash lets file names be appended directly.
    folder_ = temp_.text() + "/spool/";
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    env_->ListDirectory(folder_, &names);
    // Sorted so that tests can use indexes and compare whole lists, whatever order the system
    // lists in.
    std::sort(names.begin(), names.end());
    return names;
  }

  static bool PublishWith(CSpoolFolder& folder, const std::function<bool(std::FILE*)>& write) {
    uint32_t error = 0;
    return folder.Publish(write, &error);
  }

  static bool Publish(CSpoolFolder& folder, const std::string& content) {
    return PublishWith(folder, [&content](std::FILE* file) {
      // A short write returns false, which makes Publish fail rather than leave a truncated file.
      return std::fwrite(content.data(), 1, content.size(), file) == content.size();
    });
  }

  // Plants a file under a chosen name, as another owner would have left it, without going through
  // CSpoolFolder.
  void Touch(const std::string& name, const std::string& content = "x") {
    testing::WriteFileBytes(folder_ + name, content);
  }

  static bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  testing::TempDir temp_;
  std::string folder_;
  Env* env_ = Env::Default();
  testing::RecordingErrorSink errors_;
};

TEST_F(SpoolFolderTest, APublishedFileIsCompleteAndNothingElseStays) {
  {
    // The folder object must be gone before the names are read, or its lock file would be listed
    // as well.
    CSpoolFolder folder(env_, &errors_, folder_);
    ASSERT_TRUE(Publish(folder, "first"));
    ASSERT_TRUE(Publish(folder, "second"));
  }
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  std::vector<std::string> contents;
  for (const std::string& name : names) {
    EXPECT_TRUE(EndsWith(name, ".spool")) << name;
    contents.push_back(testing::ReadFileBytes(folder_ + name));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

TEST_F(SpoolFolderTest, AFailedWriteLeavesNoFile) {
  {
    CSpoolFolder folder(env_, &errors_, folder_);
    EXPECT_FALSE(PublishWith(folder, [](std::FILE* file) {
      std::fputs("half", file);
      return false;
    }));
    // Memory running out while the records are made.
    EXPECT_FALSE(PublishWith(folder, [](std::FILE* file) -> bool {
      // Publish has to catch this itself and return false: an exception that got out would fail
      // the test. The same folder object has already had one failed write, so the two must not
      // disturb each other.
      std::fputs("half", file);
      throw std::bad_alloc();
    }));
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(SpoolFolderTest, WhileWritingTheFileIsTemporaryAndItsOwnerHoldsALock) {
  CSpoolFolder folder(env_, &errors_, folder_);
  std::vector<std::string> during;
  ASSERT_TRUE(PublishWith(folder, [&](std::FILE* file) {
    // Taken inside the callback, the only moment the .tmp name exists, and before the reader is
    // made, so that just the writer's two files are listed.
    during = Names();
    // A reader meanwhile finds nothing to claim and removes nothing.
    CSpoolFolder reader(env_, &errors_, folder_);
    EXPECT_TRUE(reader.ClaimFiles().empty());
    return std::fputs("content", file) >= 0;
  }));
  ASSERT_EQ(during.size(), 2u);
  // Both names start with the same owner, and the digit after it in the .tmp name sorts before the
  // l of .lock.
  EXPECT_TRUE(EndsWith(during[0], ".tmp")) << during[0];
  EXPECT_TRUE(EndsWith(during[1], ".lock")) << during[1];
  // 36 characters are the length of a GUID text, the owner part of both names.
  EXPECT_EQ(during[0].substr(0, 36), during[1].substr(0, 36));
}

TEST_F(SpoolFolderTest, EachFileIsClaimedOnce) {
  {
    CSpoolFolder writer(env_, &errors_, folder_);
    ASSERT_TRUE(Publish(writer, "a"));
    ASSERT_TRUE(Publish(writer, "b"));
  }
  CSpoolFolder first(env_, &errors_, folder_);
  const std::vector<CSpoolFolder::Claim> claims = first.ClaimFiles();
  ASSERT_EQ(claims.size(), 2u);
  for (const CSpoolFolder::Claim& claim : claims) {
    // The name is the one the file was found under, for messages; the path is where it lies now,
    // after the rename.
    EXPECT_TRUE(EndsWith(claim.name, ".spool"));
    EXPECT_TRUE(EndsWith(claim.path, ".claim"));
    EXPECT_EQ(env_->GetFileKind(claim.path), platform::FileKind::kFile);
  }
  // A second reader while the first still holds its claims.
  CSpoolFolder second(env_, &errors_, folder_);
  // Must run while first is alive: once its lock is gone, its claims count as left behind and a
  // reader may take them.
  EXPECT_TRUE(second.ClaimFiles().empty());
  for (const CSpoolFolder::Claim& claim : claims) EXPECT_EQ(env_->RemoveFile(claim.path), 0);
}

// What other owners left, depending on whether their lock still opens.
TEST_F(SpoolFolderTest, FilesOfEndedOwnersAreTakenOverAndThoseOfRunningOnesLeftAlone) {
  const std::string running = "11111111-1111-4111-8111-111111111111";
  const std::string ended = "22222222-2222-4222-8222-222222222222";
  ASSERT_EQ(env_->MakeDirectory(temp_.text() + "/spool"), platform::kErrorSuccess);
  // The open handle is what marks this owner as running; the deny-write share keeps others from
  // opening the lock.
  std::FILE* held = env_->OpenSharedFile(folder_ + running + ".lock", "wb", ShareMode::kDenyWrite);
  ASSERT_NE(held, nullptr);
  Touch(running + ".0.tmp");
  Touch(running + ".1.claim", "running's claim");
  // This lock file exists but nobody holds it, so it still opens, which shows that its owner has
  // ended.
  Touch(ended + ".lock");
  Touch(ended + ".0.tmp");
  Touch(ended + ".1.claim", "ended's claim");
  // An owner that ended without a lock file left, the lock alone of one
  // killed before its first file, and the held lock of one before its first.
  const std::string vanished = "33333333-3333-4333-8333-333333333333";
  Touch(vanished + ".4.claim", "vanished's claim");
  const std::string alone = "44444444-4444-4444-8444-444444444444";
  Touch(alone + ".lock");
  const std::string starting = "55555555-5555-4555-8555-555555555555";
  std::FILE* heldAlone =
      env_->OpenSharedFile(folder_ + starting + ".lock", "wb", ShareMode::kDenyWrite);
  ASSERT_NE(heldAlone, nullptr);

  std::vector<CSpoolFolder::Claim> claims;
  {
    CSpoolFolder reader(env_, &errors_, folder_);
    claims = reader.ClaimFiles();
    ASSERT_EQ(claims.size(), 2u);
    std::vector<std::string> taken;
    for (const CSpoolFolder::Claim& claim : claims) {
      // Pairs the old name with the bytes under the new path, so a claim that mixed up two files
      // would show.
      taken.push_back(claim.name + "=" + testing::ReadFileBytes(claim.path));
    }
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{ended + ".1.claim=ended's claim",
                                               vanished + ".4.claim=vanished's claim"}));
  }
  // Closed only after the reader has finished, since both owners had to look running throughout
  // its pass.
  std::fclose(held);
  std::fclose(heldAlone);
  // The reader's own lock is gone; its claims stay until it removes them.
  std::vector<std::string> expected{running + ".0.tmp", running + ".1.claim", running + ".lock",
                                    starting + ".lock"};
  for (const CSpoolFolder::Claim& claim : claims) {
    // The new claim names are made by the reader and cannot be known beforehand, so they come from
    // the claims themselves.
    expected.push_back(claim.path.substr(folder_.size()));
  }
  std::sort(expected.begin(), expected.end());
  // Also shows what went: the ended owner's lock and .tmp file, and the lock that stood alone. The
  // running owner's .tmp stays, as it may still be being written.
  EXPECT_EQ(Names(), expected);
}

TEST_F(SpoolFolderTest, ClaimsLeftByAReaderAreTakenOverOnceItHasGone) {
  {
    CSpoolFolder writer(env_, &errors_, folder_);
    ASSERT_TRUE(Publish(writer, "kept"));
  }
  {
    // This reader could not remove its claim, and so keeps its reports.
    CSpoolFolder reader(env_, &errors_, folder_);
    // The claims are dropped without removing their files, so the .claim file outlives its reader.
    ASSERT_EQ(reader.ClaimFiles().size(), 1u);
  }
  CSpoolFolder next(env_, &errors_, folder_);
  const std::vector<CSpoolFolder::Claim> claims = next.ClaimFiles();
  ASSERT_EQ(claims.size(), 1u);
  // The content has come through two renames by two readers unchanged.
  EXPECT_EQ(testing::ReadFileBytes(claims[0].path), "kept");
}

TEST_F(SpoolFolderTest, AMissingFolderHasNothingToClaimAndIsNotCreated) {
  CSpoolFolder reader(env_, &errors_, folder_);
  EXPECT_TRUE(reader.ClaimFiles().empty());
  // Looking for reports must leave no trace on a profile that never saved any.
  EXPECT_EQ(env_->GetFileKind(temp_.text() + "/spool"), platform::FileKind::kMissing);
}

TEST_F(SpoolFolderTest, PublishCreatesTheFolderChain) {
  // None of the three levels below the temporary folder exists yet.
  const std::string deep = temp_.text() + "/a/b/spool/";
  {
    CSpoolFolder folder(env_, &errors_, deep);
    ASSERT_TRUE(Publish(folder, "deep"));
  }
  CSpoolFolder reader(env_, &errors_, deep);
  EXPECT_EQ(reader.ClaimFiles().size(), 1u);
}

}  // namespace
}  // namespace reportsdk
