/*
 * Checks the behaviour that callers may expect of Env on whichever backend is built in: clocks,
 * identity and file operations. The tests reach it through the pointer from Env::Default() and
 * assert properties, since exact results depend on the host; a host without adapters or an
 * application-data folder skips the checks that need one. The file tests share a fixture that
 * builds one scratch folder before each test and clears it afterwards, so they can run in any
 * order.
 */
#include "platform/env.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/raw_thread.h"
#include "test_helpers.h"

namespace reportsdk {
namespace platform {
namespace {

constexpr uint32_t kAdapterBufferSize = 16384;

TEST(EnvClockTest, TickCountAdvances) {
  Env* env = Env::Default();
  const uint32_t start = env->TickCount();
  SleepMs(50);
  // Unsigned subtraction stays right when the 32-bit counter wraps: from 4294967290 to 44 gives
  // 50. The bound is 30 for a sleep of 50 to leave room for a coarse counter.
  EXPECT_GE(static_cast<uint32_t>(env->TickCount() - start), 30u);
}

TEST(EnvClockTest, CalendarTimeIsTheSystemTimeInSeconds) {
  Env* env = Env::Default();
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = env->CalendarTime();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
}

TEST(EnvClockTest, DiffCalendarTimeIsEndMinusStart) {
  struct Case {
    int64_t end;
    int64_t start;
    double difference;
  };
  const Case cases[] = {
      {1700000060, 1700000000, 60.0},
      {1700000000, 1700000060, -60.0},
      {604800, 0, 604800.0},
      {5, 5, 0.0},
  };
  for (const Case& c : cases) {
    // Exact comparison of doubles is fine here, because whole numbers of this size have an exact
    // double representation.
    EXPECT_EQ(Env::Default()->DiffCalendarTime(c.end, c.start), c.difference)
        << c.end << " - " << c.start;
  }
}

TEST(EnvClockTest, SystemTimeMsIsTheCalendarTimeInMilliseconds) {
  Env* env = Env::Default();
  const int64_t before = env->CalendarTime();
  const int64_t now = env->SystemTimeMs();
  const int64_t after = env->CalendarTime();
  EXPECT_GE(now, before * 1000);
  // The clock may pass into a new second between the calls, so the upper bound comes from the
  // later reading. With both readings at 1700000000, the allowed range is 1700000000000 to
  // 1700000000999.
  EXPECT_LT(now, (after + 1) * 1000);
}

TEST(EnvClockTest, LocalOffsetIsWholeMinutesWithinADay) {
  const int64_t offset = Env::Default()->LocalOffsetMs();
  EXPECT_EQ(offset % 60000, 0);
  // Local time may be behind UTC, so the size of the offset is compared; 14 hours is 50400000 ms.
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600000);
}

TEST(EnvClockTest, LocalNowHasFieldsInRange) {
  const LocalTime now = Env::Default()->LocalNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
  EXPECT_GE(now.second, 0);
  // 60 is allowed for a leap second.
  EXPECT_LE(now.second, 60);
  EXPECT_GE(now.milliseconds, 0);
  EXPECT_LE(now.milliseconds, 999);
}

TEST(EnvIdentityTest, GuidsAreFreshAndNotZero) {
  Guid first{};
  Guid second{};
  Env::Default()->CreateGuid(&first);
  Env::Default()->CreateGuid(&second);
  // Both Guids start zeroed, so a CreateGuid that wrote nothing would fail this comparison instead
  // of passing on stray stack bytes.
  const Guid zero{};
  EXPECT_NE(std::memcmp(&first, &zero, sizeof(Guid)), 0);
  EXPECT_NE(std::memcmp(&first, &second, sizeof(Guid)), 0);
}

TEST(EnvIdentityTest, AdapterListHonoursTheBufferSize) {
  Env* env = Env::Default();
  std::vector<AdapterInfo> adapters;
  uint32_t required = 0;
  uint32_t result = env->ListAdapters(kAdapterBufferSize, &adapters, &required);
  if (result == kErrorBufferOverflow) {
    ASSERT_GT(required, kAdapterBufferSize);
    // The size goes in by value and the same variable takes the new requirement, so it can serve
    // as both arguments.
    result = env->ListAdapters(required, &adapters, &required);
  }
  ASSERT_EQ(result, kErrorSuccess);
  for (const AdapterInfo& adapter : adapters) {
    EXPECT_LE(adapter.hardwareAddress.size(), 8u);
    EXPECT_GE(adapter.operStatus, 1);
  }
  if (adapters.empty()) GTEST_SKIP() << "no adapters to overflow a small buffer with";

  // A new vector and a reset size keep the first query's results from satisfying the checks below:
  // an overflow has to report the size itself and add no adapters.
  std::vector<AdapterInfo> untouched;
  required = 0;
  EXPECT_EQ(env->ListAdapters(1, &untouched, &required), kErrorBufferOverflow);
  EXPECT_GT(required, 1u);
  EXPECT_TRUE(untouched.empty());

  std::vector<AdapterInfo> again;
  // The size reported by the overflow has to be enough for the very next call.
  EXPECT_EQ(env->ListAdapters(required, &again, &required), kErrorSuccess);
  EXPECT_EQ(again.size(), adapters.size());
}

// "/home/u", "\\server\share" or "C:\Users\u"; never relative to the
// host's current directory.
bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  // The length test comes first so that index 2 exists. "C:" and "C:x" are refused, since both
  // depend on the drive's current directory.
  return path.size() > 2 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// A fresh account may have no such folder yet (the library makes the log
// folders itself), but a relative path or a file standing at it would be a
// wrong answer.
TEST(EnvIdentityTest, AppDataFolderIsAbsoluteAndNoFileWhenFound) {
  std::string folder;
  if (!Env::Default()->AppDataFolder(&folder)) GTEST_SKIP() << "no application-data folder";
  EXPECT_TRUE(IsAbsolutePath(folder)) << folder;
  EXPECT_NE(Env::Default()->GetFileKind(folder), FileKind::kFile) << folder;
}

// Files and directories of these tests live below the working directory.
class EnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run that was cut short may have left the folder behind, and MakeDirectory would then
    // answer kErrorAlreadyExists and fail the assertion.
    RemoveTree();
    ASSERT_EQ(env_->MakeDirectory(root_), kErrorSuccess);
  }
  void TearDown() override { RemoveTree(); }

  // Files go first, then the subfolder, then the root, because each folder must be empty by its
  // turn. Results are ignored, as most tests create only some of these names. A test that creates
  // another name has to add it here, or the root survives and the next SetUp fails.
  void RemoveTree() {
    for (const char* name : {"/a.txt", "/b.txt", "/sub/c.txt"}) env_->RemoveFile(root_ + name);
    RemoveEmptyDirectory(root_ + "/sub");
    RemoveEmptyDirectory(root_);
  }

  void WriteFile(const std::string& path, const char* text) {
    std::FILE* file = env_->OpenSharedFile(path, "wb", ShareMode::kDenyNone);
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    std::fclose(file);
  }
  std::string ReadBack(const std::string& path) {
    std::FILE* file = env_->OpenSharedFile(path, "rb", ShareMode::kDenyNone);
    // The marker tells a file that could not be opened from an empty one. At most 64 bytes are
    // read back, so test contents must stay short.
    if (file == nullptr) return "(not opened)";
    char text[64];
    const size_t read = std::fread(text, 1, sizeof text, file);
    std::fclose(file);
    return std::string(text, read);
  }

  Env* env_ = Env::Default();
  const std::string root_ = "platform_test_files";
};

TEST_F(EnvFileTest, MakeDirectoryReportsWhatHappened) {
  const std::string sub = root_ + "/sub";
  EXPECT_EQ(env_->GetFileKind(sub), FileKind::kMissing);
  EXPECT_EQ(env_->MakeDirectory(sub), kErrorSuccess);
  EXPECT_EQ(env_->GetFileKind(sub), FileKind::kDirectory);
  EXPECT_EQ(env_->MakeDirectory(sub), kErrorAlreadyExists);

  // A missing parent is not created along the way, and its error must differ from
  // kErrorAlreadyExists, which callers could take for a usable folder.
  const uint32_t missingParent = env_->MakeDirectory(root_ + "/none/sub");
  EXPECT_NE(missingParent, kErrorSuccess);
  EXPECT_NE(missingParent, kErrorAlreadyExists);
}

TEST_F(EnvFileTest, BackslashSeparatesToo) {
  // Creating with one separator and querying with the other shows that both reach the same entry;
  // a backslash kept as part of the name would leave the second path missing.
  EXPECT_EQ(env_->MakeDirectory(root_ + "\\sub"), kErrorSuccess);
  EXPECT_EQ(env_->GetFileKind(root_ + "/sub"), FileKind::kDirectory);
  WriteFile(root_ + "\\a.txt", "x");
  EXPECT_EQ(env_->GetFileKind(root_ + "/a.txt"), FileKind::kFile);
}

// Whatever the stream's own position and mode, the bytes go to the end of
// the file, and they are there at once.
TEST_F(EnvFileTest, AppendToStreamFileWritesAtTheEndPastTheStream) {
  const std::string a = root_ + "/a.txt";
  WriteFile(a, "abc");
  for (const char* mode : {"a+b", "r+b"}) {
    std::FILE* stream = env_->OpenSharedFile(a, mode, ShareMode::kDenyNone);
    ASSERT_NE(stream, nullptr) << mode;
    // In "r+b" a plain write would now land on the first bytes and overwrite "abc".
    std::fseek(stream, 0, SEEK_SET);
    EXPECT_TRUE(env_->AppendToStreamFile(stream, "de", 2)) << mode;
    EXPECT_TRUE(env_->AppendToStreamFile(stream, "f", 1)) << mode;
    // The reader opens while the stream is still open, so bytes waiting in the stream's buffer
    // would not be seen.
    std::FILE* reader = env_->OpenSharedFile(a, "rb", ShareMode::kDenyNone);
    ASSERT_NE(reader, nullptr);
    char text[16] = {};
    const size_t read = std::fread(text, 1, sizeof text - 1, reader);
    std::fclose(reader);
    // The file is kept between passes: "abc" becomes "abcdef" with "a+b", and the "r+b" pass adds
    // "def" again to give "abcdefdef".
    EXPECT_EQ(std::string(text, read), std::string(mode) == "a+b" ? "abcdef" : "abcdefdef")
        << mode;
    std::fclose(stream);
  }
}

TEST_F(EnvFileTest, RenameAndRemoveMoveFiles) {
  const std::string a = root_ + "/a.txt";
  const std::string b = root_ + "/b.txt";
  WriteFile(a, "content");
  EXPECT_EQ(env_->GetFileKind(a), FileKind::kFile);

  EXPECT_EQ(env_->RenameFile(a, b), 0);
  EXPECT_EQ(env_->GetFileKind(a), FileKind::kMissing);
  EXPECT_EQ(env_->GetFileKind(b), FileKind::kFile);
  EXPECT_NE(env_->RenameFile(a, b), 0);

  EXPECT_EQ(env_->RemoveFile(b), 0);
  EXPECT_EQ(env_->GetFileKind(b), FileKind::kMissing);
  EXPECT_NE(env_->RemoveFile(b), 0);
}

TEST_F(EnvFileTest, ReplaceFileMovesOverAnExistingFile) {
  const std::string a = root_ + "/a.txt";
  const std::string b = root_ + "/b.txt";
  WriteFile(a, "new");
  WriteFile(b, "old");
  EXPECT_EQ(env_->ReplaceFile(a, b), 0);
  EXPECT_EQ(env_->GetFileKind(a), FileKind::kMissing);
  EXPECT_EQ(ReadBack(b), "new");
  // The source is gone after the first move, so a repeat must report failure.
  EXPECT_NE(env_->ReplaceFile(a, b), 0);
}

TEST_F(EnvFileTest, ListDirectoryNamesFilesAndFolders) {
  // The old entry shows that a listing replaces the vector's contents and does not add to them.
  // The empty result also rules out "." and "..".
  std::vector<std::string> names{"left over"};
  ASSERT_TRUE(env_->ListDirectory(root_, &names));
  EXPECT_TRUE(names.empty());

  WriteFile(root_ + "/a.txt", "a");
  WriteFile(root_ + "/b.txt", "b");
  ASSERT_EQ(env_->MakeDirectory(root_ + "/sub"), kErrorSuccess);
  const std::vector<std::string> expected{"a.txt", "b.txt", "sub"};
  for (const std::string& spelling : {root_, root_ + "/", root_ + "\\"}) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(env_->ListDirectory(spelling, &names));
    // Directory order is not fixed, so the names are sorted before comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(EnvFileTest, ListDirectoryFailsWhereThereIsNoDirectory) {
  WriteFile(root_ + "/a.txt", "a");
  for (const std::string& path : {root_ + "/missing", root_ + "/a.txt", std::string()}) {
    SCOPED_TRACE(path);
    std::vector<std::string> names{"left over"};
    EXPECT_FALSE(env_->ListDirectory(path, &names));
    // Failure must clear the output too, so that a caller cannot go on with names from an earlier
    // listing.
    EXPECT_TRUE(names.empty());
  }
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
