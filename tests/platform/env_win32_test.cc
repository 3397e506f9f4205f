// Answers that only the Windows backend gives: the version verification
// that the operating system code is built from.

#include <gtest/gtest.h>

#include "platform/env.h"

namespace reportsdk {
namespace platform {
namespace {

TEST(WindowsEnvTest, VersionVerificationHoldsForOldVersionsOnly) {
  Env* env = Env::Default();
  EXPECT_EQ(env->VerifyVersionAtLeast(5, 0), kErrorSuccess);
  EXPECT_EQ(env->VerifyVersionAtLeast(6, 0), kErrorSuccess);
  EXPECT_EQ(env->VerifyVersionAtLeast(99, 0), kErrorOldWinVersion);
  EXPECT_EQ(env->VerifyVersionAtLeast(6, 99), kErrorOldWinVersion);
}

TEST(WindowsEnvTest, WorkstationTestSucceedsOrSaysServer) {
  const uint32_t result = Env::Default()->VerifyWorkstation();
  EXPECT_TRUE(result == kErrorSuccess || result == kErrorOldWinVersion) << result;
}

TEST(WindowsEnvTest, AppDataFolderIsFound) {
  std::string folder;
  ASSERT_TRUE(Env::Default()->AppDataFolder(&folder));
  EXPECT_EQ(Env::Default()->GetFileKind(folder), FileKind::kDirectory);
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
