#include "spool/consent_file.h"

#include <gtest/gtest.h>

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
  uint32_t readError = 0;
  uint32_t writeError = 0;
  uint32_t replaceError = 0;
  std::vector<std::string> written;

  uint32_t ReadRegularFile(const std::string& path, size_t maxBytes,
                           std::string* contents) override {
    if (readError != 0) return readError;
    return EnvWrapper::ReadRegularFile(path, maxBytes, contents);
  }
  uint32_t WriteNewFile(const std::string& path, const std::string& contents) override {
    written.push_back(path);
    if (writeError != 0) return writeError;
    return EnvWrapper::WriteNewFile(path, contents);
  }
  int ReplaceFile(const std::string& from, const std::string& to) override {
    if (replaceError != 0) return -1;
    return EnvWrapper::ReplaceFile(from, to);
  }
  uint32_t LastFileError() override {
    return replaceError != 0 ? replaceError : EnvWrapper::LastFileError();
  }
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
      {"too large", platform::kErrorFileTooLarge, "given\n", ConsentChoice::kRevoked,
       "\terror:223"},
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

// A write that fails keeps the old choice whole, leaves no temporary file
// and logs the system's code.
TEST_F(CConsentFileTest, AFailedWriteKeepsTheOldChoiceAndLogsTheCode) {
  CConsentFile file(&env_, &errors_, Path());
  ASSERT_TRUE(file.Write(true));
  env_.writeError = 112;
  EXPECT_FALSE(file.Write(false));
  env_.writeError = 0;
  env_.replaceError = 5;
  EXPECT_FALSE(file.Write(false));
  EXPECT_EQ(errors_.lines, (std::vector<std::string>{"consentWrite\t" + Path() + "\terror:112",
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
