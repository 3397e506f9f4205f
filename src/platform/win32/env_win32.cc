#include "platform/win32/windows_boot.h"

#include <fcntl.h>
#include <io.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <share.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/env.h"
#include "platform/immortal.h"
#include "platform/win32/winhttp_proxy.h"

namespace reportsdk {
namespace platform {
namespace {

static_assert(INFINITE == kInfinite, "infinite wait");
static_assert(WSAEWOULDBLOCK == kWsaEWouldBlock && WSAEISCONN == kWsaEIsConn, "Winsock codes");
static_assert(ERROR_BUFFER_OVERFLOW == kErrorBufferOverflow &&
                  ERROR_ALREADY_EXISTS == kErrorAlreadyExists &&
                  ERROR_OLD_WIN_VERSION == kErrorOldWinVersion &&
                  ERROR_NOT_SUPPORTED == kErrorNotSupported &&
                  ERROR_FILE_NOT_FOUND == kErrorFileNotFound &&
                  ERROR_NOT_ENOUGH_MEMORY == kErrorNotEnoughMemory && ERROR_TIMEOUT == kErrorTimeout &&
                  ERROR_PATH_NOT_FOUND == kErrorPathNotFound &&
                  ERROR_FILE_TOO_LARGE == kErrorFileTooLarge &&
                  ERROR_CANT_ACCESS_FILE == kErrorNotRegularFile,
              "Win32 error codes");
static_assert(ERROR_SHARING_VIOLATION == kErrorSharingViolation &&
                  ERROR_DISK_FULL == kErrorDiskFull && ERROR_READ_FAULT == kErrorReadFault &&
                  ERROR_CANT_ACCESS_FILE == kErrorNotRegularFile,
              "Win32 file error codes");
static_assert(sizeof(SOCKET) == sizeof(SocketHandle) && INVALID_SOCKET == kInvalidSocket,
              "a socket fits a SocketHandle");
static_assert(sizeof(GUID) == sizeof(Guid), "GUID layout");
static_assert(sizeof(OSVERSIONINFOEXA) == 156, "extended version record");

constexpr ULONG kAdapterFlags = 0x1E;  // skip anycast, multicast, DNS servers; include prefixes
constexpr int kAppDataCreate = 0x801A; // CSIDL_APPDATA | CSIDL_FLAG_CREATE
constexpr int kLocalAppDataCreate = 0x801C; // CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE
constexpr DWORD kMaxWriteChunk = 1u << 30;

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// FILETIME counts 100-nanosecond intervals since 1601.
constexpr int64_t kFileTimeAt1970 = 116444736000000000;
constexpr int64_t kFileTimeUnitsPerMs = 10000;

int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

// A folder that SHGetFolderPathA names, or false.
bool ShellFolder(int csidl, std::string* path) {
  char folder[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, csidl, nullptr, 0, folder) != S_OK) return false;
  if (folder[0] == '\0') return false;
  *path = folder;
  return true;
}

// What CreateFileA needs for an fopen mode "rb", "wb" or "ab" (with "+"
// also reading), and the matching flags of the C runtime's descriptor.
struct NativeOpenMode {
  DWORD access;
  DWORD disposition;
  bool truncate;
  int descriptorFlags;
};

bool ParseNativeOpenMode(const char* mode, NativeOpenMode* out) {
  if (mode == nullptr) return false;
  const bool update = std::strchr(mode, '+') != nullptr;
  const DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
  switch (mode[0]) {
    case 'r':
      *out = {update ? readWrite : GENERIC_READ, OPEN_EXISTING, false,
              update ? _O_RDWR : _O_RDONLY};
      return true;
    case 'w':
      *out = {update ? readWrite : GENERIC_WRITE, OPEN_ALWAYS, true, update ? _O_RDWR : _O_WRONLY};
      return true;
    case 'a':
      *out = {update ? readWrite : GENERIC_WRITE, OPEN_ALWAYS, false,
              (update ? _O_RDWR : _O_WRONLY) | _O_APPEND};
      return true;
    default:
      return false;
  }
}

// Opens a file without following a reparse point (a symbolic link, a
// junction, a mount point: the point itself opens, and is refused), and
// keeps it only when it is a file on a disk, neither a directory nor a
// reparse point. Truncation waits until the file is known to be one.
std::FILE* OpenRegularFile(const std::string& path, const char* mode, ShareMode share,
                           uint32_t* error) {
  NativeOpenMode native{};
  if (!ParseNativeOpenMode(mode, &native)) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const DWORD shareFlags =
      share == ShareMode::kDenyWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE file = CreateFileA(path.c_str(), native.access, shareFlags, nullptr,
                                  native.disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  const auto fail = [file](DWORD code, uint32_t* out) {
    CloseHandle(file);
    *out = code;
    return nullptr;
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK) return fail(ERROR_CANT_ACCESS_FILE, error);
  if (!GetFileInformationByHandle(file, &info)) return fail(GetLastError(), error);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail(ERROR_CANT_ACCESS_FILE, error);
  }
  if (native.truncate && !SetEndOfFile(file)) return fail(GetLastError(), error);
  const int descriptor =
      _open_osfhandle(reinterpret_cast<intptr_t>(file), native.descriptorFlags | _O_BINARY);
  if (descriptor < 0) return fail(ERROR_NOT_ENOUGH_MEMORY, error);
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) {
    _close(descriptor);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  return stream;
}

SOCKET NativeSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// select on this socket alone; a null set is not waited on.
int SelectOne(SocketHandle socket, bool forRead, uint32_t timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(NativeSocket(socket), &set);
  timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  const int ready = select(0, forRead ? &set : nullptr, forRead ? nullptr : &set, nullptr,
                           timeoutMs == kInfinite ? nullptr : &limit);
  return ready == SOCKET_ERROR ? -1 : ready;
}

uint32_t VerifyVersion(OSVERSIONINFOEXA* info, DWORD typeMask, ULONGLONG conditionMask) {
  info->dwOSVersionInfoSize = sizeof(*info);
  return VerifyVersionInfoA(info, typeMask, conditionMask) ? kErrorSuccess : GetLastError();
}

// The Win32 backend: thin calls into the system. Stateless, so any thread
// may call it.
class WindowsEnv final : public Env {
 public:
  uint32_t TickCount() override { return GetTickCount(); }

  int64_t CalendarTime() override { return _time64(nullptr); }

  double DiffCalendarTime(int64_t end, int64_t start) override {
    return _difftime64(end, start);
  }

  LocalTime LocalNow() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
  }

  // Reads the clock that the kernel keeps in memory shared with the process.
  int64_t SystemTimeMs() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t units = FileTimeValue(now) - kFileTimeAt1970;
    return units >= 0 ? units / kFileTimeUnitsPerMs : -((-units - 1) / kFileTimeUnitsPerMs) - 1;
  }

  int64_t LocalOffsetMs() override {
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    FILETIME local;
    if (!FileTimeToLocalFileTime(&utc, &local)) return 0;
    return (FileTimeValue(local) - FileTimeValue(utc)) / kFileTimeUnitsPerMs;
  }

  // The record is handed over as the caller filled it, so a failing
  // generator leaves the caller's zeros.
  uint32_t ProcessId() override { return GetCurrentProcessId(); }

  void CreateGuid(Guid* guid) override {
    GUID native;
    std::memcpy(&native, guid, sizeof(native));
    CoCreateGuid(&native);
    std::memcpy(guid, &native, sizeof(native));
  }

  uint32_t ListAdapters(uint32_t bufferSize, std::vector<AdapterInfo>* adapters,
                        uint32_t* requiredSize) override {
    std::unique_ptr<void, FreeDeleter> buffer(bufferSize == 0 ? nullptr : std::malloc(bufferSize));
    if (bufferSize != 0 && buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    auto* list = static_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    ULONG size = bufferSize;
    const ULONG result = GetAdaptersAddresses(AF_UNSPEC, kAdapterFlags, nullptr, list, &size);
    if (result == ERROR_BUFFER_OVERFLOW) *requiredSize = size;
    if (result != ERROR_SUCCESS) return result;

    adapters->clear();
    for (const IP_ADAPTER_ADDRESSES* entry = list; entry != nullptr; entry = entry->Next) {
      const ULONG length = entry->PhysicalAddressLength < MAX_ADAPTER_ADDRESS_LENGTH
                               ? entry->PhysicalAddressLength
                               : MAX_ADAPTER_ADDRESS_LENGTH;
      adapters->push_back(AdapterInfo{
          std::vector<uint8_t>(entry->PhysicalAddress, entry->PhysicalAddress + length),
          static_cast<int>(entry->OperStatus)});
    }
    return kErrorSuccess;
  }

  uint32_t VerifyVersionAtLeast(uint32_t major, uint32_t minor) override {
    OSVERSIONINFOEXA info{};
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    const DWORD types = VER_MAJORVERSION | VER_MINORVERSION;
    return VerifyVersion(&info, types, VerSetConditionMask(0, types, VER_GREATER_EQUAL));
  }

  uint32_t VerifyWorkstation() override {
    OSVERSIONINFOEXA info{};
    info.wProductType = VER_NT_WORKSTATION;
    return VerifyVersion(&info, VER_PRODUCT_TYPE,
                         VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL));
  }

  bool AppDataFolder(std::string* path) override { return ShellFolder(kAppDataCreate, path); }

  bool LocalAppDataFolder(std::string* path) override {
    return ShellFolder(kLocalAppDataCreate, path);
  }

  FileKind GetFileKind(const std::string& path) override {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile;
  }

  uint32_t MakeDirectory(const std::string& path) override {
    return CreateDirectoryA(path.c_str(), nullptr) ? kErrorSuccess : GetLastError();
  }

  // "N" opens the file without an inheritable handle, so that a child the
  // host starts with inherited handles cannot keep a slot's lock file (or a
  // log) open after the library has let go of it.
  std::FILE* OpenSharedFile(const std::string& path, const char* mode,
                            ShareMode share) override {
    if (mode == nullptr) return nullptr;
    const std::string noInherit = std::string(mode) + "N";
    return _fsopen(path.c_str(), noInherit.c_str(),
                   share == ShareMode::kDenyWrite ? _SH_DENYWR : _SH_DENYNO);
  }

  std::FILE* OpenProfileFile(const std::string& path, const char* mode, ShareMode share,
                             uint32_t* error) override {
    return OpenRegularFile(path, mode, share, error);
  }

  bool FlushFileToDisk(std::FILE* stream) override {
    if (std::fflush(stream) != 0) return false;
    const int descriptor = _fileno(stream);
    if (descriptor < 0) return false;
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
  }

  uint32_t LastFileError() override { return GetLastError(); }

  // MoveFileA and DeleteFileA fail as rename and remove do, and leave their
  // error for LastFileError.
  int RenameFile(const std::string& from, const std::string& to) override {
    return MoveFileA(from.c_str(), to.c_str()) ? 0 : -1;
  }

  int RemoveFile(const std::string& path) override { return DeleteFileA(path.c_str()) ? 0 : -1; }

  int ReplaceFile(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : -1;
  }

  bool ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    // An empty path would search the root of the current drive.
    if (path.empty()) return false;
    const bool endsInSeparator = (path.back() == '/' || path.back() == '\\');
    const std::string pattern = path + (endsInSeparator ? "*" : "\\*");
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      const std::string name = entry.cFileName;
      if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return true;
  }

  // Appends as the C runtime does for a stream opened with "a": a seek to the
  // end before the write. Neither call takes a lock of the C runtime.
  bool AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) override {
    const int descriptor = _fileno(stream);
    if (descriptor < 0) return false;
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_END)) return false;
    while (length > 0) {
      const DWORD chunk = length < kMaxWriteChunk ? static_cast<DWORD>(length) : kMaxWriteChunk;
      DWORD written = 0;
      if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
      bytes += written;
      length -= written;
    }
    return true;
  }

  void ReadProxyEnvironment(ProxyEnvironment* settings) override { *settings = ProxyEnvironment(); }
  ProxySource SystemProxySource() override { return ProxySource::kWinHttp; }
  uint32_t ReadWinHttpProxySettings(WinHttpProxySettings* settings) override {
    return ReadWinHttpSettings(settings);
  }
  uint32_t FindProxyForUrl(const std::string& url, const WinHttpProxySettings& settings,
                           std::string* proxy, std::string* bypass) override {
    return FindWinHttpProxyForUrl(url, settings, proxy, bypass);
  }

  int SocketStartup() override {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }

  void SocketCleanup() override { WSACleanup(); }

  int ResolveAddress(const char* host, const char* service, addrinfo** result) override {
    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    *result = nullptr;
    const int error = getaddrinfo(host, service, &hints, result);
    if (error != 0) {
      FreeAddressList(*result);
      *result = nullptr;
    }
    return error;
  }

  void FreeAddressList(addrinfo* list) override {
    if (list != nullptr) freeaddrinfo(list);
  }

  // A socket as socket() makes it (overlapped), but with a handle that child
  // processes do not inherit: a child holding it would keep the connection
  // open after the library closed it. Systems older than Windows 7 SP1 do
  // not know the flag; there the handle is made non-inheritable right after.
  SocketHandle OpenSocket(const addrinfo* entry) override {
    SOCKET socket = WSASocketW(entry->ai_family, entry->ai_socktype, entry->ai_protocol, nullptr,
                               0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
      socket = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
      if (socket != INVALID_SOCKET) {
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
      }
    }
    return socket == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(socket);
  }

  int SetNonBlocking(SocketHandle socket) override {
    u_long enable = 1;
    return ioctlsocket(NativeSocket(socket), FIONBIO, &enable) == 0 ? 0 : -1;
  }

  int SetNoDelay(SocketHandle socket) override {
    const int enable = 1;
    return setsockopt(NativeSocket(socket), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<const char*>(&enable), sizeof(enable)) == 0
               ? 0
               : -1;
  }

  int ConnectSocket(SocketHandle socket, const addrinfo* entry) override {
    return connect(NativeSocket(socket), entry->ai_addr, static_cast<int>(entry->ai_addrlen)) == 0
               ? 0
               : -1;
  }

  // Windows never marks a refused connect writable, so the write set alone
  // tells a made connection apart.
  int WaitConnected(SocketHandle socket, uint32_t timeoutMs) override {
    return SelectOne(socket, false, timeoutMs);
  }

  // A connect that fails shows in the exception set, with its error in
  // SO_ERROR.
  int WaitAnyConnected(const SocketHandle* sockets, size_t count, uint32_t timeoutMs,
                       size_t* which) override {
    *which = count;
    if (count > FD_SETSIZE) return -1;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (size_t i = 0; i < count; ++i) {
      FD_SET(NativeSocket(sockets[i]), &writable);
      FD_SET(NativeSocket(sockets[i]), &failed);
    }
    timeval limit{static_cast<long>(timeoutMs / 1000),
                  static_cast<long>((timeoutMs % 1000) * 1000)};
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready == SOCKET_ERROR) return -1;
    if (ready == 0) return 0;
    for (size_t i = 0; i < count; ++i) {
      const SOCKET socket = NativeSocket(sockets[i]);
      if (FD_ISSET(socket, &writable)) {
        *which = i;
        return 1;
      }
      if (FD_ISSET(socket, &failed)) {
        *which = i;
        int error = 0;
        int length = sizeof(error);
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        WSASetLastError(error);
        return -1;
      }
    }
    return 0;
  }

  int WaitWritable(SocketHandle socket, uint32_t timeoutMs) override {
    return SelectOne(socket, false, timeoutMs);
  }

  int WaitReadable(SocketHandle socket, uint32_t timeoutMs) override {
    return SelectOne(socket, true, timeoutMs);
  }

  int Send(SocketHandle socket, const char* data, int length) override {
    const int sent = send(NativeSocket(socket), data, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
  }

  int Receive(SocketHandle socket, char* buffer, int length) override {
    const int received = recv(NativeSocket(socket), buffer, length, 0);
    return received == SOCKET_ERROR ? -1 : received;
  }

  // The library's sockets are non-blocking, so recv itself answers at once.
  int ReceiveNow(SocketHandle socket, char* buffer, int length) override {
    return ReceiveOrNothing(socket, buffer, length);
  }

  int LastSocketError() override { return WSAGetLastError(); }

  void CloseSocket(SocketHandle socket) override {
    if (socket != kInvalidSocket) closesocket(NativeSocket(socket));
  }
};

}  // namespace

Env* Env::Default() {
  static Immortal<WindowsEnv> env;
  return env.get();
}

}  // namespace platform
}  // namespace reportsdk
