#include "spool/consent_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "platform/env.h"
#include "spool/spool_test_util.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::RecordingErrorSink;
using testing::TempDir;

// Fails the file calls of the consent file with chosen codes, and records
// the temporary files it is asked to make.
class FailingFileEnv : public platform::EnvWrapper {
 public:
  FailingFileEnv() : EnvWrapper(platform::Env::Default()) {}
  uint32_t readError = 0;     // the open for reading fails with it
  uint32_t writeError = 0;    // the open of the temporary file fails with it
  uint32_t flushError = 0;    // the flush to the device fails with it
  uint32_t replaceError = 0;  // the replacement fails with it
  std::vector<std::string> written;

  std::FILE* OpenProfileFile(const std::string& path, const char* mode, platform::ShareMode share,
                             uint32_t* error) override {
    const bool reading = std::string(mode) == "rb";
    if (!reading) written.push_back(path);
    const uint32_t injected = reading ? readError : writeError;
    if (injected == 0) return EnvWrapper::OpenProfileFile(path, mode, share, error);
    *error = injected;
    return nullptr;
  }
  bool FlushFileToDisk(std::FILE* stream) override {
    return Fails(flushError) ? false : EnvWrapper::FlushFileToDisk(stream);
  }
  int ReplaceFile(const std::string& from, const std::string& to) override {
    return Fails(replaceError) ? -1 : EnvWrapper::ReplaceFile(from, to);
  }
  uint32_t LastFileError() override {
    return lastInjected_ != 0 ? lastInjected_ : EnvWrapper::LastFileError();
  }

 private:
  bool Fails(uint32_t error) {
    lastInjected_ = error;
    return error != 0;
  }
  uint32_t lastInjected_ = 0;
};

class CConsentFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return temp_.text() + "/spool/consent.0123456789abcdef"; }
  TempDir temp_;
  FailingFileEnv env_;
  RecordingErrorSink errors_;
};

TEST_F(CConsentFileTest, EachChoiceIsKeptAndReadBackAndNoFileMeansNone) {
  CConsentFile file(&env_, &errors_, Path());
  EXPECT_EQ(file.Read(), ConsentChoice::kNone);
  ASSERT_TRUE(file.Write(false));
  EXPECT_EQ(file.Read(), ConsentChoice::kRevoked);
  ASSERT_TRUE(file.Write(true));
  EXPECT_EQ(file.Read(), ConsentChoice::kGiven);
  EXPECT_EQ(testing::ReadFileBytes(Path()), "given\n");
  EXPECT_TRUE(errors_.lines.empty());
  // Each write made a fresh temporary file, and none is left.
  ASSERT_EQ(env_.written.size(), 2u);
  EXPECT_NE(env_.written[0], env_.written[1]);
  std::vector<std::string> names;
  ASSERT_TRUE(env_.ListDirectory(temp_.text() + "/spool", &names));
  EXPECT_EQ(names, std::vector<std::string>{"consent.0123456789abcdef"});
}

// What cannot be told as a choice is a withdrawal, with the reason logged;
// a missing file is no choice and logs nothing.
TEST_F(CConsentFileTest, UnreadableOrDamagedFilesCountAsRevoked) {
  struct Case {
    const char* name;
    uint32_t readError;
    std::string contents;
    ConsentChoice choice;
    std::string error;
  };
  const Case cases[] = {
      {"access denied", 5, "given\n", ConsentChoice::kRevoked, "\terror:5"},
      {"a link", platform::kErrorNotRegularFile, "given\n", ConsentChoice::kRevoked,
       "\terror:1920"},
      {"too large", 0, std::string(65, 'x'), ConsentChoice::kRevoked, "\terror:223"},
      {"as large as a file may be", 0, std::string(64, 'x'), ConsentChoice::kRevoked,
       "\tdamaged"},
      {"missing folder", platform::kErrorPathNotFound, "given\n", ConsentChoice::kNone, ""},
      {"other text", 0, "yes\n", ConsentChoice::kRevoked, "\tdamaged"},
      {"given without its line end", 0, "given", ConsentChoice::kRevoked, "\tdamaged"},
      {"revoked", 0, "revoked\n", ConsentChoice::kRevoked, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CConsentFile(&env_, &errors_, Path()).Write(true);
    testing::WriteFileBytes(Path(), c.contents);
    env_.readError = c.readError;
    errors_.lines.clear();
    EXPECT_EQ(CConsentFile(&env_, &errors_, Path()).Read(), c.choice);
    if (c.error.empty()) {
      EXPECT_TRUE(errors_.lines.empty());
    } else {
      ASSERT_EQ(errors_.lines.size(), 1u);
      EXPECT_EQ(errors_.lines[0], "consentRead\t" + Path() + c.error);
    }
  }
}

// What stands at the path but is no regular file is neither read through nor
// written into: it counts as revoked, with the system's code logged.
TEST_F(CConsentFileTest, AFolderAtThePathCountsAsRevokedAndIsNotWrittenInto) {
  ASSERT_TRUE(CConsentFile(&env_, &errors_, Path()).Write(true));
  ASSERT_EQ(env_.RemoveFile(Path()), 0);
  ASSERT_EQ(env_.MakeDirectory(Path()), platform::kErrorSuccess);
  errors_.lines.clear();
  CConsentFile file(&env_, &errors_, Path());
  EXPECT_EQ(file.Read(), ConsentChoice::kRevoked);
  EXPECT_FALSE(file.Write(true));
  ASSERT_EQ(errors_.lines.size(), 2u);
  // Windows refuses to open a folder as a file at all.
  EXPECT_TRUE(errors_.lines[0] == "consentRead\t" + Path() + "\terror:1920" ||
              errors_.lines[0] == "consentRead\t" + Path() + "\terror:5")
      << errors_.lines[0];
  EXPECT_EQ(errors_.lines[1].rfind("consentWrite\t" + Path() + "\terror:", 0), 0u)
      << errors_.lines[1];
  EXPECT_EQ(env_.GetFileKind(Path()), platform::FileKind::kDirectory);
  std::vector<std::string> names;
  ASSERT_TRUE(env_.ListDirectory(Path(), &names));
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(env_.ListDirectory(temp_.text() + "/spool", &names));
  EXPECT_EQ(names, std::vector<std::string>{"consent.0123456789abcdef"});
}

#ifndef _WIN32
// A link is not read through, a FIFO is refused without waiting for a writer,
// and a write replaces a link itself, leaving what it points to as it was.
TEST_F(CConsentFileTest, ALinkOrAFifoAtThePathIsNeitherReadThroughNorWrittenThrough) {
  ASSERT_TRUE(CConsentFile(&env_, &errors_, Path()).Write(true));
  const std::string target = temp_.text() + "/target";
  testing::WriteFileBytes(target, "given\n");
  ASSERT_EQ(env_.RemoveFile(Path()), 0);
  ASSERT_EQ(symlink(target.c_str(), Path().c_str()), 0);
  CConsentFile file(&env_, &errors_, Path());
  EXPECT_EQ(file.Read(), ConsentChoice::kRevoked);
  ASSERT_TRUE(file.Write(false));
  EXPECT_EQ(testing::ReadFileBytes(target), "given\n");
  EXPECT_EQ(file.Read(), ConsentChoice::kRevoked);

  ASSERT_EQ(env_.RemoveFile(Path()), 0);
  ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0);
  EXPECT_EQ(file.Read(), ConsentChoice::kRevoked);
  EXPECT_EQ(errors_.lines, (std::vector<std::string>{"consentRead\t" + Path() + "\terror:1920",
                                                     "consentRead\t" + Path() + "\terror:1920"}));
  struct stat info {};
  ASSERT_EQ(lstat(Path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}
#endif

// A write that fails keeps the old choice whole, leaves no temporary file
// and logs the system's code.
TEST_F(CConsentFileTest, AFailedWriteKeepsTheOldChoiceAndLogsTheCode) {
  CConsentFile file(&env_, &errors_, Path());
  ASSERT_TRUE(file.Write(true));
  env_.writeError = 112;
  EXPECT_FALSE(file.Write(false));
  env_.writeError = 0;
  env_.flushError = 29;
  EXPECT_FALSE(file.Write(false));
  env_.flushError = 0;
  env_.replaceError = 5;
  EXPECT_FALSE(file.Write(false));
  env_.replaceError = 0;
  EXPECT_EQ(errors_.lines, (std::vector<std::string>{"consentWrite\t" + Path() + "\terror:112",
                                                     "consentWrite\t" + Path() + "\terror:29",
                                                     "consentWrite\t" + Path() + "\terror:5"}));
  EXPECT_EQ(file.Read(), ConsentChoice::kGiven);
  std::vector<std::string> names;
  ASSERT_TRUE(env_.ListDirectory(temp_.text() + "/spool", &names));
  EXPECT_EQ(names.size(), 1u);

  errors_.lines.clear();
  EXPECT_FALSE(CConsentFile(&env_, &errors_, "").Write(true));
  EXPECT_EQ(CConsentFile(&env_, &errors_, "").Read(), ConsentChoice::kNone);
  EXPECT_EQ(errors_.lines, std::vector<std::string>{"consentWrite\tno application-data folder"});
}

}  // namespace
}  // namespace reportsdk
