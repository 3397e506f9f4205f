// Answers that only the Windows backend gives: the version verification
// that the operating system code is built from, and handles that a child
// process of the host does not inherit.

#include "platform/win32/windows_boot.h"

#include <io.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/raw_thread.h"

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

// WinHTTP's settings are read, and WinHTTP's errors told with its codes.
TEST(WindowsEnvTest, WinHttpProxySettingsAreReadAndPacFailuresTold) {
  Env* env = Env::Default();
  EXPECT_EQ(env->SystemProxySource(), ProxySource::kWinHttp);
  WinHttpProxySettings settings;
  settings.proxy = "left over";
  EXPECT_EQ(env->ReadWinHttpProxySettings(&settings), kErrorSuccess);
  EXPECT_NE(settings.proxy, "left over");
  // A PAC script that cannot be fetched fails with WinHTTP's code (loopback
  // port 9 of the discard service: nothing listens there).
  WinHttpProxySettings pac;
  pac.autoConfigUrl = "http://127.0.0.1:9/proxy.pac";
  std::string proxy = "left over";
  std::string bypass = "left over";
  const uint32_t error = env->FindProxyForUrl("http://collector.example/", pac, &proxy, &bypass);
  EXPECT_NE(error, kErrorSuccess);
  EXPECT_TRUE(proxy.empty());
  EXPECT_TRUE(bypass.empty());
}

TEST(WindowsEnvTest, AppDataFolderIsFound) {
  std::string folder;
  ASSERT_TRUE(Env::Default()->AppDataFolder(&folder));
  EXPECT_EQ(Env::Default()->GetFileKind(folder), FileKind::kDirectory);
}

// The local folder is another one than the roaming folder of the logs.
TEST(WindowsEnvTest, LocalAppDataFolderIsFoundAndIsNotTheRoamingOne) {
  std::string roaming;
  std::string local;
  ASSERT_TRUE(Env::Default()->AppDataFolder(&roaming));
  ASSERT_TRUE(Env::Default()->LocalAppDataFolder(&local));
  EXPECT_EQ(Env::Default()->GetFileKind(local), FileKind::kDirectory);
  EXPECT_NE(local, roaming);
}

// False also when the flags cannot be read, so that a broken handle fails.
bool IsNotInheritable(HANDLE handle) {
  DWORD flags = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) == 0;
}

unsigned REPORTSDK_THREAD_CALL ReturnAtOnce(void*) { return 0; }

// A host that starts a child with inherited handles (CreateProcess with
// bInheritHandles, system, _popen) must not hand it the library's files,
// sockets or threads: a child holding a slot's lock file would keep the slot
// taken after the quit.
TEST(WindowsEnvTest, HandlesTheLibraryOpensAreNotInheritable) {
  Env* env = Env::Default();
  const char* path = "platform_test_inherit.txt";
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
    EXPECT_TRUE(IsNotInheritable(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))))
        << c.mode;
    std::fclose(file);
  }
  env->RemoveFile(path);

  ASSERT_EQ(env->SocketStartup(), 0);
  addrinfo* list = nullptr;
  ASSERT_EQ(env->ResolveAddress("127.0.0.1", "80", &list), 0);
  const SocketHandle socket = env->OpenSocket(list);
  env->FreeAddressList(list);
  ASSERT_NE(socket, kInvalidSocket);
  EXPECT_TRUE(IsNotInheritable(reinterpret_cast<HANDLE>(socket)));
  env->CloseSocket(socket);
  env->SocketCleanup();

  uint32_t id = 0;
  const ThreadHandle thread = BeginThread(&ReturnAtOnce, nullptr, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(IsNotInheritable(static_cast<HANDLE>(thread)));
  EXPECT_EQ(WaitForThread(thread, 10000), WaitResult::kSignaled);
  CloseThreadHandle(thread);
}

}  // namespace
}  // namespace platform
}  // namespace reportsdk
