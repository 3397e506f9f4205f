// Behaviour that only the POSIX backend has: the emulations of Windows
// services and the values Linux cannot give.

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace platform {
namespace {

TEST(PosixEnvTest, GuidsAreRandomVersionFour) {
  for (int i = 0; i < 64; ++i) {
    Guid guid{};
    Env::Default()->CreateGuid(&guid);
    EXPECT_EQ(guid.data3 >> 12, 4);
    EXPECT_EQ(guid.data4[0] & 0xC0, 0x80);
  }
}

std::string GuidBytes() {
  Guid guid{};
  Env::Default()->CreateGuid(&guid);
  return std::string(reinterpret_cast<const char*>(&guid), sizeof guid);
}

// The random bytes come in batches per thread; no batch may be handed out
// twice, whether across batch ends, between threads or after a fork.
TEST(PosixEnvTest, GuidsStayUniqueAcrossBatchesAndThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(GuidBytes());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& guids : drawn) distinct.insert(guids.begin(), guids.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(PosixEnvTest, ForkedChildDoesNotRepeatItsParentsGuids) {
  GuidBytes();  // leaves this thread's batch partly used
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string guid = GuidBytes();
    const bool written = write(channel[1], guid.data(), guid.size()) ==
                         static_cast<ssize_t>(guid.size());
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  const std::string parentGuid = GuidBytes();
  std::string childGuid(sizeof(Guid), '\0');
  const ssize_t got = read(channel[0], &childGuid[0], childGuid.size());
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, static_cast<ssize_t>(childGuid.size()));
  EXPECT_NE(childGuid, parentGuid);
}

TEST(PosixEnvTest, VersionQueriesAreNotSupported) {
  EXPECT_EQ(Env::Default()->VerifyVersionAtLeast(5, 0), kErrorNotSupported);
  EXPECT_EQ(Env::Default()->VerifyWorkstation(), kErrorNotSupported);
}

// Slot holders on POSIX delete a lock file while they still hold it. A
// deny-write open racing with such a holder must never come back holding the
// deleted file: an open of the path made before the deletion, locked after
// the holder let go, would claim a file that nobody else can see, and the next
// opener would take the same slot with a new file. Each thread claims the
// path, checks that the file it holds is the one at the path, deletes it and
// lets go, as fast as it can.
TEST(PosixEnvTest, DenyWriteOpenNeverHoldsAFileNoLongerAtItsPath) {
  const std::string path = "platform_test_race.lock";
  constexpr int kThreads = 4;
  constexpr int kClaimsPerThread = 20000;
  std::atomic<int> claims{0};
  std::atomic<int> stale{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kClaimsPerThread; ++i) {
        std::FILE* held = Env::Default()->OpenSharedFile(path, "wb", ShareMode::kDenyWrite);
        if (held == nullptr) continue;
        ++claims;
        struct stat heldInfo {};
        struct stat pathInfo {};
        if (fstat(fileno(held), &heldInfo) != 0 || stat(path.c_str(), &pathInfo) != 0 ||
            heldInfo.st_ino != pathInfo.st_ino || heldInfo.st_dev != pathInfo.st_dev) {
          ++stale;
        }
        unlink(path.c_str());
        std::fclose(held);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  unlink(path.c_str());
  EXPECT_GT(claims.load(), 0);
  EXPECT_EQ(stale.load(), 0) << "of " << claims.load() << " claims";
}

bool IsCloseOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// A host that runs a child (fork and exec, system, popen) must not hand it
// the library's files or sockets: a child holding a slot's lock file would
// keep the slot taken after the quit.
TEST(PosixEnvTest, DescriptorsTheLibraryOpensCloseOnExec) {
  Env* env = Env::Default();
  const std::string path = "platform_test_inherit.txt";
  struct FileCase {
    const char* mode;
    ShareMode share;
  };
  const FileCase files[] = {{"wb", ShareMode::kDenyWrite},
                            {"a+b", ShareMode::kDenyNone},
                            {"w+b", ShareMode::kDenyNone}};
  for (const FileCase& c : files) {
    std::FILE* file = env->OpenSharedFile(path, c.mode, c.share);
    ASSERT_NE(file, nullptr) << c.mode;
    EXPECT_TRUE(IsCloseOnExec(fileno(file))) << c.mode;
    std::fclose(file);
  }
  unlink(path.c_str());

  addrinfo* list = nullptr;
  ASSERT_EQ(env->ResolveAddress("127.0.0.1", "80", &list), 0);
  const SocketHandle socket = env->OpenSocket(list);
  env->FreeAddressList(list);
  ASSERT_NE(socket, kInvalidSocket);
  EXPECT_TRUE(IsCloseOnExec(static_cast<int>(socket)));
  env->CloseSocket(socket);
}

// Sets or clears an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    hadValue_ = old != nullptr;
    if (hadValue_) oldValue_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (hadValue_) {
      setenv(name_, oldValue_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  bool hadValue_ = false;
  std::string oldValue_;
};

// Both folders follow their XDG variable when it is absolute, else HOME.
TEST(PosixEnvTest, AppDataFoldersFollowXdgThenHome) {
  struct Folder {
    const char* variable;
    const char* below;
    bool (Env::*query)(std::string*);
  };
  const Folder folders[] = {{"XDG_DATA_HOME", "/.local/share", &Env::AppDataFolder},
                            {"XDG_STATE_HOME", "/.local/state", &Env::LocalAppDataFolder}};
  struct Case {
    const char* value;
    const char* home;
    bool found;
    bool fromValue;
  };
  const Case cases[] = {
      {"/data/home", "/home/user", true, true},  {"", "/home/user", true, false},
      {"relative/data", "/home/user", true, false}, {"./data", "/home/user", true, false},
      {"relative/data", nullptr, false, false},  {nullptr, "/home/user", true, false},
      {nullptr, "", false, false},               {nullptr, nullptr, false, false},
  };
  for (const Folder& f : folders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.variable) + "=" + (c.value ? c.value : "(unset)") + " " +
                   (c.home ? c.home : "(unset)"));
      ScopedEnvironment value(f.variable, c.value);
      ScopedEnvironment home("HOME", c.home);
      std::string folder;
      EXPECT_EQ((Env::Default()->*f.query)(&folder), c.found);
      if (c.found) {
        EXPECT_EQ(folder, c.fromValue ? std::string(c.value) : std::string(c.home) + f.below);
      }
    }
  }
}

// What a hostile profile may put where a spool file or a lock is expected:
// each open fails at once with kErrorNotRegularFile, and the target of a
// link is neither read nor emptied.
TEST(PosixEnvTest, ProfileFilesRefuseLinksAndSpecialFilesWithoutWaiting) {
  char pattern[] = "/tmp/reportsdk-profile-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string target = folder + "/target";
  {
    std::FILE* file = std::fopen(target.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("keep me", file);
    std::fclose(file);
  }
  ASSERT_EQ(symlink(target.c_str(), (folder + "/link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (folder + "/zero").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "zero", "fifo"}) {
    for (const char* mode : {"rb", "ab", "wb"}) {
      for (ShareMode share : {ShareMode::kDenyWrite, ShareMode::kDenyNone}) {
        SCOPED_TRACE(std::string(name) + " " + mode);
        uint32_t error = 0;
        EXPECT_EQ(Env::Default()->OpenProfileFile(folder + "/" + name, mode, share, &error),
                  nullptr);
        EXPECT_EQ(error, kErrorNotRegularFile);
      }
    }
  }
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 7);
  // A hard link is a regular file; "ab" opens it without emptying it.
  ASSERT_EQ(link(target.c_str(), (folder + "/hard").c_str()), 0);
  uint32_t error = 0;
  std::FILE* hard = Env::Default()->OpenProfileFile(folder + "/hard", "ab", ShareMode::kDenyWrite,
                                                    &error);
  ASSERT_NE(hard, nullptr);
  std::fclose(hard);
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 7);
  for (const char* name : {"target", "link", "zero", "fifo", "hard"}) {
    unlink((folder + "/" + name).c_str());
  }
  rmdir(folder.c_str());
}

TEST(PosixEnvTest, SocketErrorsMapToWinsockCodes) {
  struct Case {
    int posixError;
    int wsaError;
  };
  const Case cases[] = {
      {EWOULDBLOCK, kWsaEWouldBlock}, {EAGAIN, kWsaEWouldBlock}, {EINPROGRESS, kWsaEWouldBlock},
      {EISCONN, kWsaEIsConn},         {ECONNREFUSED, 10061},     {ECONNRESET, 10054},
  };
  for (const Case& c : cases) {
    errno = c.posixError;
    EXPECT_EQ(Env::Default()->LastSocketError(), c.wsaError) << "errno " << c.posixError;
  }
  // No other errno may pass for one of the codes the transport acts on.
  for (int error = 1; error < 200; ++error) {
    if (error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS || error == EISCONN) {
      continue;
    }
    errno = error;
    const int mapped = Env::Default()->LastSocketError();
    EXPECT_NE(mapped, kWsaEWouldBlock) << "errno " << error;
    EXPECT_NE(mapped, kWsaEIsConn) << "errno " << error;
  }
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
