/*
 * Checks two helpers: the log folder text built from the app data folder, and the creation of a
 * folder path parent by parent. Two tests for the latter work on real directories in a TempDir
 * through the default Env. The last uses a scripted Env instead, which shows the order of the
 * MakeDirectory calls and the effect of their result without touching the disk.
 */
#include "logging/log_paths.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace {

using testing::FakeEnv;
using testing::TempDir;

TEST(LogDirectoryForTest, AppendsTheLogSubfolderToTheAppDataFolder) {
  FakeEnv env;
  env.appDataFolder = "C:\\Users\\me\\AppData\\Roaming";
  EXPECT_EQ(LogDirectoryFor(&env), "C:\\Users\\me\\AppData\\Roaming/larkvale/zeb/log/reportsdk/");

  // An empty folder and an unavailable one both give "" and not the bare subfolder, which would be
  // a path from the root.
  env.appDataFolder = "";
  EXPECT_EQ(LogDirectoryFor(&env), "");
  env.appDataFolder.reset();
  env.noAppData = true;
  EXPECT_EQ(LogDirectoryFor(&env), "");
}

TEST(MakeDirectoriesTest, CreatesEveryMissingParent) {
  TempDir temp;
  const std::string base = temp.text();
  struct DirectoryCase {
    std::string path;
    std::filesystem::path made;
  };
  // The cases share one tree, so order matters: the first makes a/b, the second adds just d to it,
  // and the last two find their folder present and must still succeed. Either slash separates, and
  // a trailing one is optional.
  const DirectoryCase cases[] = {
      {base + "/a/b/c/", temp.path() / "a" / "b" / "c"},
      {base + "/a/b/d", temp.path() / "a" / "b" / "d"},
      {base + "\\e\\f\\", temp.path() / "e" / "f"},
      {base + "/g\\h/i", temp.path() / "g" / "h" / "i"},
      // Already there.
      {base + "/a/b/c", temp.path() / "a" / "b" / "c"},
      {base, temp.path()},
  };
  for (const DirectoryCase& c : cases) {
    EXPECT_TRUE(MakeDirectories(platform::Env::Default(), c.path)) << c.path;
    EXPECT_TRUE(std::filesystem::is_directory(c.made)) << c.path;
  }
}

TEST(MakeDirectoriesTest, FailsForAnEmptyPathOrAFileInTheWay) {
  TempDir temp;
  std::ofstream(temp.path() / "file").put('x');
  platform::Env* env = platform::Env::Default();

  EXPECT_FALSE(MakeDirectories(env, ""));
  // Existing is not enough: the path must be a directory.
  EXPECT_FALSE(MakeDirectories(env, temp.text() + "/file"));
  EXPECT_FALSE(MakeDirectories(env, temp.text() + "/file/sub/"));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "file" / "sub"));
}

// Answers MakeDirectory with a fixed code and records the calls, on a file
// system where nothing exists yet.
class DirectoryScriptEnv : public platform::EnvWrapper {
 public:
  DirectoryScriptEnv() : EnvWrapper(platform::Env::Default()) {}
  uint32_t answer = platform::kErrorSuccess;
  std::vector<std::string> made;
  platform::FileKind GetFileKind(const std::string&) override {
    return platform::FileKind::kMissing;
  }
  uint32_t MakeDirectory(const std::string& path) override {
    made.push_back(path);
    return answer;
  }
};

TEST(MakeDirectoriesTest, MakesParentsFirstAndAcceptsAlreadyExists) {
  struct AnswerCase {
    uint32_t answer;
    bool result;
  };
  // Already exists after GetFileKind said missing is what a folder made by another process between
  // the two calls looks like, so it counts as success.
  const AnswerCase cases[] = {{platform::kErrorSuccess, true},
                              {platform::kErrorAlreadyExists, true},
                              {5, false}};
  for (const AnswerCase& c : cases) {
    DirectoryScriptEnv env;
    env.answer = c.answer;
    // The leading slash gives no call of its own and the trailing one no repeat. Separators are
    // passed on as written, hence "/x/y\z" in the third call.
    EXPECT_EQ(MakeDirectories(&env, "/x/y\\z/"), c.result) << c.answer;
    // A failing parent stops the walk.
    const std::vector<std::string> expected =
        c.result ? std::vector<std::string>{"/x", "/x/y", "/x/y\\z"} : std::vector<std::string>{"/x"};
    EXPECT_EQ(env.made, expected) << c.answer;
  }
}

}  // namespace
}  // namespace reportsdk
