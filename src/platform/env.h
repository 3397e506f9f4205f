#pragma once
// The operating system as the library sees it. Every subsystem reaches the
// clocks, the device queries, the file system and the sockets through an Env,
// so that tests can hand in a fake (usually an EnvWrapper that overrides one
// or two calls). One implementation per backend: win32/ (the product) and
// posix/ (native Linux builds for tests, sanitizers and benchmarks).
//
// Result codes are the Win32 ones on both backends, so the code above this
// layer needs no knowledge of the platform it runs on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/raw_thread.h"

struct addrinfo;

namespace reportsdk {
namespace platform {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorWriteFault = 29;
constexpr uint32_t kErrorReadFault = 30;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorDiskFull = 112;
// What OpenProfileFile gives for a path that names a link, a directory, a
// device, a pipe or anything else but a regular file (ERROR_CANT_ACCESS_FILE).
constexpr uint32_t kErrorNotRegularFile = 1920;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorBufferOverflow = 111;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFileTooLarge = 223;
constexpr uint32_t kErrorOldWinVersion = 1150;
constexpr uint32_t kErrorTimeout = 1460;
// WPAD found no auto-config script (ERROR_WINHTTP_AUTODETECTION_FAILED).
constexpr uint32_t kErrorAutodetectionFailed = 12180;

// Socket error codes as WSAGetLastError reports them; the POSIX backend maps
// EWOULDBLOCK, EAGAIN and EINPROGRESS to kWsaEWouldBlock and EISCONN to
// kWsaEIsConn.
constexpr int kWsaEWouldBlock = 10035;
constexpr int kWsaEIsConn = 10056;

// What ReceiveNow returns when nothing has arrived yet.
constexpr int kNothingArrived = -2;

// The platform's infinite wait (INFINITE).
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

using SocketHandle = std::uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle(0);

// The four fields of a Windows GUID.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct LocalTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int milliseconds;
};

// One network adapter as the adapter query lists it.
struct AdapterInfo {
  std::vector<uint8_t> hardwareAddress;  // at most 8 bytes, may be empty
  int operStatus;                        // kOperStatusUp when up
};
constexpr int kOperStatusUp = 1;

enum class FileKind { kMissing, kFile, kDirectory };

// The proxy settings of the system as text, in curl's conventions: the URL
// or host:port of the proxy for TLS and for plain HTTP, and the bypass list
// (comma-separated host names, domains and addresses). Empty: none.
struct ProxyEnvironment {
  std::string httpsProxy;
  std::string httpProxy;
  std::string noProxy;
};

// Where the system keeps its proxy settings: the environment (POSIX), or
// WinHTTP's settings of the user (Windows), read with ReadWinHttpProxySettings.
enum class ProxySource { kEnvironment, kWinHttp };

// The proxy settings WinHTTP keeps, as WinHTTP writes them: a proxy list
// ("host:port", or "http=host:port;https=host:port") and a bypass list
// ("<local>;*.corp;10.*"), both empty when not set, and the automatic ways.
struct WinHttpProxySettings {
  bool autoDetect = false;     // WPAD
  std::string autoConfigUrl;   // the PAC script's URL; empty: none
  std::string proxy;
  std::string bypass;
};

// Share modes of a C runtime stream open: kDenyWrite lets other openers read
// but not write (_SH_DENYWR), kDenyNone shares fully (_SH_DENYNO).
enum class ShareMode { kDenyWrite, kDenyNone };

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env();

  // The backend of this build. Never destroyed, so it stays usable while
  // static objects are torn down at process exit.
  static Env* Default();

  // Threads: BeginThread unless a test makes the start fail.
  virtual ThreadHandle StartThread(ThreadProc proc, void* argument, uint32_t* threadId,
                                   uint32_t* error);

  // Clocks.
  virtual uint32_t TickCount() = 0;                                   // GetTickCount
  virtual int64_t CalendarTime() = 0;                                 // _time64(NULL)
  virtual double DiffCalendarTime(int64_t end, int64_t start) = 0;    // _difftime64
  virtual LocalTime LocalNow() = 0;                                   // GetLocalTime
  // UTC milliseconds since 1970 (GetSystemTimeAsFileTime). Takes no lock, so
  // it stays usable at process end, when a thread that the system ended may
  // hold any lock, the C runtime's time-zone lock among them.
  virtual int64_t SystemTimeMs() = 0;
  // Local time minus UTC time now, in milliseconds (FileTimeToLocalFileTime).
  virtual int64_t LocalOffsetMs() = 0;

  // GetCurrentProcessId / getpid.
  virtual uint32_t ProcessId() = 0;

  // Device identity.
  // CoCreateGuid into *guid; the caller zeroes it first and ignores failures.
  virtual void CreateGuid(Guid* guid) = 0;
  // 32 random bits, for the jitter of the waits between rounds; made of a
  // new GUID, whose first field is random on both backends.
  virtual uint32_t RandomUInt32();
  // GetAdaptersAddresses(AF_UNSPEC, 0x1E) into a buffer of bufferSize bytes.
  // Returns 0 and fills *adapters in the system's order, or
  // kErrorBufferOverflow with the size the system asks for in *requiredSize,
  // or another error code.
  virtual uint32_t ListAdapters(uint32_t bufferSize, std::vector<AdapterInfo>* adapters,
                                uint32_t* requiredSize) = 0;
  // VerifyVersionInfoA "at least major.minor": 0 when it holds, else the
  // error (kErrorOldWinVersion when the system is older).
  virtual uint32_t VerifyVersionAtLeast(uint32_t major, uint32_t minor) = 0;
  // VerifyVersionInfoA "product type equals workstation": 0 when it holds,
  // else the error (kErrorOldWinVersion on a server).
  virtual uint32_t VerifyWorkstation() = 0;

  // Files. Paths are narrow strings; '/' and '\\' both separate.
  // SHGetFolderPathA(CSIDL_APPDATA | CSIDL_FLAG_CREATE): false when it fails.
  virtual bool AppDataFolder(std::string* path) = 0;
  // SHGetFolderPathA(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE): the folder
  // for this machine's own state, which roaming profiles do not copy. POSIX:
  // an absolute XDG_STATE_HOME, else ~/.local/state. False when it fails.
  virtual bool LocalAppDataFolder(std::string* path) = 0;
  virtual FileKind GetFileKind(const std::string& path) = 0;          // GetFileAttributesA
  virtual uint32_t MakeDirectory(const std::string& path) = 0;        // CreateDirectoryA: 0 or error
  // _fsopen(path, mode, share): null when the file cannot be opened, also
  // when another opener's share mode forbids it.
  virtual std::FILE* OpenSharedFile(const std::string& path, const char* mode,
                                    ShareMode share) = 0;
  // A file in a folder that other programs of the user can write to (the
  // spool): mode "rb" opens an existing file, "wb" creates or empties one
  // (after its share lock is held), "ab" creates one or opens it as it is.
  // The open never follows a link (a symbolic link, or on Windows any
  // reparse point, fails), never waits on a pipe or a device, and gives
  // only a regular file. Null on failure, with the error in *error
  // (kErrorNotRegularFile for what is not a regular file,
  // kErrorSharingViolation when another opener's share mode forbids it).
  virtual std::FILE* OpenProfileFile(const std::string& path, const char* mode, ShareMode share,
                                     uint32_t* error) = 0;
  // fflush, then the file's data to the device (fdatasync, FlushFileBuffers),
  // so that a rename after it never publishes a file the disk does not hold.
  virtual bool FlushFileToDisk(std::FILE* stream) = 0;
  // fread of up to size bytes: the count read. A count short of size is the
  // end of the file when *error is 0, and otherwise a failure with that
  // error code, after which the rest of the file is unknown.
  virtual size_t ReadFromStream(std::FILE* stream, char* buffer, size_t size, uint32_t* error);
  // The error of the last file call of this thread that failed (RenameFile,
  // RemoveFile, ListDirectory, a stream's read or write), as GetLastError
  // tells it; the POSIX backend maps errno.
  virtual uint32_t LastFileError() = 0;
  virtual int RenameFile(const std::string& from, const std::string& to) = 0;  // rename: 0 ok
  virtual int RemoveFile(const std::string& path) = 0;                         // remove: 0 ok
  // Renames from to to in one step, also when to exists (rename on POSIX,
  // MoveFileExA with MOVEFILE_REPLACE_EXISTING): 0 ok.
  virtual int ReplaceFile(const std::string& from, const std::string& to) = 0;
  // The names of the entries of a directory (FindFirstFileA and
  // FindNextFileA), without "." and "..", in no particular order. False, with
  // *names empty, when the directory cannot be read.
  virtual bool ListDirectory(const std::string& path, std::vector<std::string>* names) = 0;
  // Writes length bytes at the end of the file that stream is open on,
  // through the system's handle of it: past the stream's buffer and lock, and
  // without allocating. False when not all of them were written.
  virtual bool AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) = 0;

  // The system's proxy settings. POSIX: the environment's https_proxy (or
  // HTTPS_PROXY), http_proxy and no_proxy (or NO_PROXY). Windows: nothing,
  // since there they are WinHTTP's (below).
  virtual void ReadProxyEnvironment(ProxyEnvironment* settings) = 0;
  // kEnvironment here, kWinHttp in the Windows backend.
  virtual ProxySource SystemProxySource();
  // Windows: the current user's settings (WinHttpGetIEProxyConfigForCurrentUser),
  // or, when that fails or sets nothing, the machine's default
  // (WinHttpGetDefaultProxyConfiguration). winhttp.dll is loaded from the
  // system folder by the first call and kept. Returns 0 or the system's
  // error code; here kErrorNotSupported. May block.
  virtual uint32_t ReadWinHttpProxySettings(WinHttpProxySettings* settings);
  // Windows: WinHttpGetProxyForUrl on a session opened for this call alone,
  // with the settings' WPAD and auto-config URL: 0 with the proxy list and
  // bypass list that apply to url (both empty: direct), or the system's
  // error code (kErrorAutodetectionFailed when WPAD found no script); here
  // kErrorNotSupported. May block for as long as the network lets it.
  virtual uint32_t FindProxyForUrl(const std::string& url, const WinHttpProxySettings& settings,
                                   std::string* proxy, std::string* bypass);

  // Sockets.
  virtual int SocketStartup() = 0;  // WSAStartup(2.2): 0 on success
  virtual void SocketCleanup() = 0; // WSACleanup
  // getaddrinfo with flags 0, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP: 0 on success.
  virtual int ResolveAddress(const char* host, const char* service, addrinfo** result) = 0;
  virtual void FreeAddressList(addrinfo* list) = 0;                   // freeaddrinfo
  // socket() with the entry's family, type and protocol.
  virtual SocketHandle OpenSocket(const addrinfo* entry) = 0;
  virtual int SetNonBlocking(SocketHandle socket) = 0;               // 0 on success
  virtual int SetNoDelay(SocketHandle socket) = 0;                   // 0 on success
  virtual int ConnectSocket(SocketHandle socket, const addrinfo* entry) = 0;  // 0 or -1
  // Waits for a pending connect. Returns 1 when the connection is made, 0
  // when the time ran out, -1 when the connect failed (the POSIX backend
  // learns of a refusal at once; Windows never reports one, so a refused
  // connection runs out the time there).
  virtual int WaitConnected(SocketHandle socket, uint32_t timeoutMs) = 0;
  // Waits for the first of count pending connects to end: 1 with *which set
  // to a socket whose connection is made, -1 with *which set to one whose
  // connect failed (its error in LastSocketError) or to count when the wait
  // itself failed, 0 when the time ran out.
  // The backends watch all of them at once (Windows then learns of a refusal
  // too). This version asks WaitConnected of each in turn for a short slice,
  // counted rather than timed, so that an EnvWrapper, which keeps it, sees
  // every wait through its own overrides.
  virtual int WaitAnyConnected(const SocketHandle* sockets, size_t count, uint32_t timeoutMs,
                               size_t* which);
  // select on one socket: the number of ready sockets (0 on time-out), -1 on error.
  virtual int WaitWritable(SocketHandle socket, uint32_t timeoutMs) = 0;
  virtual int WaitReadable(SocketHandle socket, uint32_t timeoutMs) = 0;
  // send/recv with flags 0 (never raising SIGPIPE): the count, or -1.
  virtual int Send(SocketHandle socket, const char* data, int length) = 0;
  virtual int Receive(SocketHandle socket, char* buffer, int length) = 0;
  // What a readiness check and a recv together tell, without waiting: the
  // count (0 when the peer has closed), kNothingArrived when nothing has come
  // in, or -1 on failure. The backends make it one recv on the non-blocking
  // socket, which is one system call where select and recv are two (and
  // under Wine one server round trip where they are four). This version
  // makes it of WaitReadable(socket, 0) and Receive, so that an EnvWrapper,
  // which keeps it, sees every receive through its own overrides.
  virtual int ReceiveNow(SocketHandle socket, char* buffer, int length);
  virtual int LastSocketError() = 0;                                 // WSAGetLastError
  virtual void CloseSocket(SocketHandle socket) = 0;                 // closesocket

 protected:
  // Receive on a non-blocking socket, with a receive that would block told
  // as kNothingArrived: the backends' ReceiveNow.
  int ReceiveOrNothing(SocketHandle socket, char* buffer, int length);
};

// Forwards every call to another Env, except ReceiveNow and WaitAnyConnected,
// which it makes of the calls it forwards (see there). Tests derive from it and override only what
// they need to change.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  ThreadHandle StartThread(ThreadProc proc, void* argument, uint32_t* threadId,
                           uint32_t* error) override {
    return target_->StartThread(proc, argument, threadId, error);
  }
  uint32_t TickCount() override { return target_->TickCount(); }
  int64_t CalendarTime() override { return target_->CalendarTime(); }
  double DiffCalendarTime(int64_t end, int64_t start) override {
    return target_->DiffCalendarTime(end, start);
  }
  LocalTime LocalNow() override { return target_->LocalNow(); }
  int64_t SystemTimeMs() override { return target_->SystemTimeMs(); }
  int64_t LocalOffsetMs() override { return target_->LocalOffsetMs(); }
  uint32_t ProcessId() override { return target_->ProcessId(); }
  void CreateGuid(Guid* guid) override { target_->CreateGuid(guid); }
  uint32_t RandomUInt32() override { return target_->RandomUInt32(); }
  uint32_t ListAdapters(uint32_t bufferSize, std::vector<AdapterInfo>* adapters,
                        uint32_t* requiredSize) override {
    return target_->ListAdapters(bufferSize, adapters, requiredSize);
  }
  uint32_t VerifyVersionAtLeast(uint32_t major, uint32_t minor) override {
    return target_->VerifyVersionAtLeast(major, minor);
  }
  uint32_t VerifyWorkstation() override { return target_->VerifyWorkstation(); }
  bool AppDataFolder(std::string* path) override { return target_->AppDataFolder(path); }
  bool LocalAppDataFolder(std::string* path) override {
    return target_->LocalAppDataFolder(path);
  }
  FileKind GetFileKind(const std::string& path) override { return target_->GetFileKind(path); }
  uint32_t MakeDirectory(const std::string& path) override { return target_->MakeDirectory(path); }
  std::FILE* OpenSharedFile(const std::string& path, const char* mode, ShareMode share) override {
    return target_->OpenSharedFile(path, mode, share);
  }
  std::FILE* OpenProfileFile(const std::string& path, const char* mode, ShareMode share,
                             uint32_t* error) override {
    return target_->OpenProfileFile(path, mode, share, error);
  }
  bool FlushFileToDisk(std::FILE* stream) override { return target_->FlushFileToDisk(stream); }
  size_t ReadFromStream(std::FILE* stream, char* buffer, size_t size, uint32_t* error) override {
    return target_->ReadFromStream(stream, buffer, size, error);
  }
  uint32_t LastFileError() override { return target_->LastFileError(); }
  int RenameFile(const std::string& from, const std::string& to) override {
    return target_->RenameFile(from, to);
  }
  int RemoveFile(const std::string& path) override { return target_->RemoveFile(path); }
  int ReplaceFile(const std::string& from, const std::string& to) override {
    return target_->ReplaceFile(from, to);
  }
  bool ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    return target_->ListDirectory(path, names);
  }
  bool AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) override {
    return target_->AppendToStreamFile(stream, bytes, length);
  }
  void ReadProxyEnvironment(ProxyEnvironment* settings) override {
    target_->ReadProxyEnvironment(settings);
  }
  ProxySource SystemProxySource() override { return target_->SystemProxySource(); }
  uint32_t ReadWinHttpProxySettings(WinHttpProxySettings* settings) override {
    return target_->ReadWinHttpProxySettings(settings);
  }
  uint32_t FindProxyForUrl(const std::string& url, const WinHttpProxySettings& settings,
                           std::string* proxy, std::string* bypass) override {
    return target_->FindProxyForUrl(url, settings, proxy, bypass);
  }
  int SocketStartup() override { return target_->SocketStartup(); }
  void SocketCleanup() override { target_->SocketCleanup(); }
  int ResolveAddress(const char* host, const char* service, addrinfo** result) override {
    return target_->ResolveAddress(host, service, result);
  }
  void FreeAddressList(addrinfo* list) override { target_->FreeAddressList(list); }
  SocketHandle OpenSocket(const addrinfo* entry) override { return target_->OpenSocket(entry); }
  int SetNonBlocking(SocketHandle socket) override { return target_->SetNonBlocking(socket); }
  int SetNoDelay(SocketHandle socket) override { return target_->SetNoDelay(socket); }
  int ConnectSocket(SocketHandle socket, const addrinfo* entry) override {
    return target_->ConnectSocket(socket, entry);
  }
  int WaitConnected(SocketHandle socket, uint32_t timeoutMs) override {
    return target_->WaitConnected(socket, timeoutMs);
  }
  int WaitWritable(SocketHandle socket, uint32_t timeoutMs) override {
    return target_->WaitWritable(socket, timeoutMs);
  }
  int WaitReadable(SocketHandle socket, uint32_t timeoutMs) override {
    return target_->WaitReadable(socket, timeoutMs);
  }
  int Send(SocketHandle socket, const char* data, int length) override {
    return target_->Send(socket, data, length);
  }
  int Receive(SocketHandle socket, char* buffer, int length) override {
    return target_->Receive(socket, buffer, length);
  }
  int LastSocketError() override { return target_->LastSocketError(); }
  void CloseSocket(SocketHandle socket) override { target_->CloseSocket(socket); }

 private:
  Env* target_;
};

}  // namespace platform
}  // namespace reportsdk
