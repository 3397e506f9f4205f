#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/env.h"
#include "platform/immortal.h"
#include "platform/posix/adapter_list.h"
#include "platform/posix/child_sockets.h"

namespace reportsdk {
namespace platform {
namespace {

constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorGenFailure = 31;

// What one adapter costs in the emulated GetAdaptersAddresses buffer: about
// the size of an IP_ADAPTER_ADDRESSES record with a few of its lists.
constexpr uint32_t kBytesPerAdapter = 448;

// Winsock codes for the errno values a socket call can leave behind.
struct SocketErrorMapping {
  int posixError;
  int wsaError;
};
constexpr SocketErrorMapping kSocketErrors[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EFAULT, 10014},       {EINVAL, 10022},          {EMFILE, 10024},
    {EWOULDBLOCK, 10035},  {EAGAIN, 10035},          {EINPROGRESS, 10035},
    {EALREADY, 10037},     {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
};

// errno values without a Winsock twin land above the Winsock range, so none
// of them can pass for a code the callers act on (would-block, is-connected).
constexpr int kUnmappedSocketErrorBase = 20000;

int WsaErrorFromErrno(int error) {
  for (const SocketErrorMapping& mapping : kSocketErrors) {
    if (mapping.posixError == error) return mapping.wsaError;
  }
  return kUnmappedSocketErrorBase + error;
}

// getaddrinfo reports EAI_* codes; Winsock callers expect WSA ones.
int WsaErrorFromResolver(int error) {
  switch (error) {
    case EAI_NONAME: return 11001;   // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;    // WSATRY_AGAIN
    case EAI_FAIL: return 11003;     // WSANO_RECOVERY
    case EAI_MEMORY: return 8;       // WSA_NOT_ENOUGH_MEMORY
    case EAI_SERVICE: return 10109;  // WSATYPE_NOT_FOUND
    case EAI_FAMILY: return 10047;   // WSAEAFNOSUPPORT
    case EAI_SOCKTYPE: return 10044; // WSAESOCKTNOSUPPORT
    case EAI_BADFLAGS: return 10022; // WSAEINVAL
    case EAI_SYSTEM: return WsaErrorFromErrno(errno);
    default: return 11003;
  }
}

uint32_t FileErrorFromErrno(int error) {
  switch (error) {
    case EEXIST: return kErrorAlreadyExists;
    case ENOENT:
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EIO: return kErrorReadFault;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EWOULDBLOCK: return kErrorSharingViolation;
    case ELOOP:
    case ENXIO:
    case EISDIR: return kErrorNotRegularFile;
    default: return kErrorGenFailure;
  }
}

// The library writes Windows paths; on POSIX a backslash is a separator too.
std::string NativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

int FdOf(SocketHandle socket) {
  return socket == kInvalidSocket ? -1 : static_cast<int>(socket);
}

// poll on one descriptor for up to timeoutMs, restarting after a signal so
// that a host's signal handlers do not cut the wait short (Winsock's select
// is never interrupted). A time-out comes only once the whole time has
// passed: the time left is rounded up to whole milliseconds, never down to
// a poll that returns at once. Returns 1 when ready, 0 on time-out, -1 on
// error.
int PollOne(int fd, short events, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int waitMs = -1;
    if (timeoutMs != kInfinite) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, waitMs);
    if (ready > 0) return ready;
    if (ready == 0) {
      if (timeoutMs == kInfinite || Clock::now() >= deadline) return 0;
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

// Fills guid with 16 bytes from the kernel's random source; false when no
// source answered.
bool FillRandom(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == size) return true;

  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (filled < size) {
    const ssize_t got = read(fd, bytes + filled, size - filled);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return filled == size;
}

// A system call costs about as much as all the rest of a report, so each
// thread draws random bytes in batches and hands out 16 per GUID. Consumed
// bytes are wiped. A forked child discards what it inherited, so that it never
// repeats its parent's GUIDs.
std::atomic<unsigned> forkGeneration{0};

void CountFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

bool TakeRandom(unsigned char* out, size_t size) {
  struct Pool {
    unsigned char bytes[4096];
    size_t used = sizeof bytes;
    unsigned generation = 0;
  };
  static const bool forkWatched = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
  thread_local Pool pool;
  const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
  if (!forkWatched || size > sizeof pool.bytes) return FillRandom(out, size);
  if (pool.used + size > sizeof pool.bytes || pool.generation != generation) {
    if (!FillRandom(pool.bytes, sizeof pool.bytes)) return false;
    pool.used = 0;
    pool.generation = generation;
  }
  std::memcpy(out, pool.bytes + pool.used, size);
  std::memset(pool.bytes + pool.used, 0, size);
  pool.used += size;
  return true;
}

struct OpenFlags {
  int flags;
  bool truncate;
};

// Translates an fopen mode into open(2) flags; false for a mode fopen would
// reject. Truncation is left to the caller, after the lock is taken.
bool ParseOpenMode(const char* mode, OpenFlags* out) {
  if (mode == nullptr) return false;
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      *out = {update ? O_RDWR : O_RDONLY, false};
      return true;
    case 'w':
      *out = {(update ? O_RDWR : O_WRONLY) | O_CREAT, true};
      return true;
    case 'a':
      *out = {(update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND, false};
      return true;
    default:
      return false;
  }
}

// How often a deny-write open starts again when the file it locked was
// deleted or replaced in between; each retry needs a holder that deleted the
// file meanwhile, so the count is only a guard against an endless loop.
constexpr int kDenyWriteAttempts = 16;

// Whether fd is still the file that path names (the link itself, when
// path names one and links are not followed).
bool IsFileAtPath(int fd, const std::string& path, bool followLinks) {
  struct stat held {};
  struct stat named {};
  const int found = followLinks ? stat(path.c_str(), &named) : lstat(path.c_str(), &named);
  return fstat(fd, &held) == 0 && found == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// How a file is opened beyond its fopen mode.
struct OpenRules {
  bool denyWrite;    // an exclusive flock, see OpenStream
  bool profileFile;  // no links, no waiting, regular files only
};

// Deny-write sharing on POSIX: an exclusive flock on the open file
// description. It fails while anyone else (another process, or another open
// of the same path in this one) holds the file this way, and it vanishes
// with its holder, so a file left behind by a dead process opens again.
// A holder may delete the file before it lets go (a log slot's lock file
// does); an open made before that deletion would then lock a file that is no
// longer at the path, so the lock counts only when the path still names the
// locked file, and otherwise the open starts again. A profile file opens
// with O_NOFOLLOW and O_NONBLOCK, so that a link fails and a FIFO does not
// wait for a writer, and only a regular file is kept (in blocking mode).
// Null on failure, with errno set.
std::FILE* OpenStream(const std::string& path, const char* mode, OpenRules rules) {
  OpenFlags open_flags{};
  if (!ParseOpenMode(mode, &open_flags)) {
    errno = EINVAL;
    return nullptr;
  }
  const int extra = rules.profileFile ? O_NOFOLLOW | O_NONBLOCK : 0;
  for (int attempt = 0; attempt < kDenyWriteAttempts; ++attempt) {
    const int fd = open(path.c_str(), open_flags.flags | O_CLOEXEC | extra, 0666);
    if (fd < 0) return nullptr;
    const auto fail = [fd](int error) {
      close(fd);
      errno = error;
      return nullptr;
    };
    if (rules.profileFile) {
      struct stat info {};
      if (fstat(fd, &info) != 0) return fail(errno);
      if (!S_ISREG(info.st_mode)) return fail(ELOOP);
      const int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    }
    if (rules.denyWrite) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno);
      if (!IsFileAtPath(fd, path, !rules.profileFile)) {
        close(fd);
        continue;
      }
    }
    if (open_flags.truncate && ftruncate(fd, 0) != 0) return fail(errno);
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) return fail(errno);
    return stream;
  }
  errno = EBUSY;
  return nullptr;
}

// An XDG base folder: the variable's value when it is absolute, else the
// fallback below HOME. A relative value is invalid and ignored, as the XDG
// base directory rules say: it would put the files wherever the host's
// current directory happens to be.
bool XdgFolder(const char* variable, const char* fallback, std::string* path) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') {
    *path = value;
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return false;
  *path = std::string(home) + fallback;
  return true;
}

// The POSIX backend. Stateless, so any thread may call it.
class PosixEnv final : public Env {
 public:
  uint32_t TickCount() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                        static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }

  int64_t CalendarTime() override { return static_cast<int64_t>(time(nullptr)); }

  double DiffCalendarTime(int64_t end, int64_t start) override {
    return static_cast<double>(end - start);
  }

  LocalTime LocalNow() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000)};
  }

  int64_t SystemTimeMs() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  int64_t LocalOffsetMs() override {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * 1000;
  }

  uint32_t ProcessId() override { return static_cast<uint32_t>(getpid()); }

  // A version-4 (random) GUID; on failure the record keeps what the caller
  // put there, as with a failing CoCreateGuid.
  void CreateGuid(Guid* guid) override {
    static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes");
    unsigned char bytes[16];
    if (!TakeRandom(bytes, sizeof(bytes))) return;
    std::memcpy(guid, bytes, sizeof(bytes));
    guid->data3 = static_cast<uint16_t>((guid->data3 & 0x0FFFu) | 0x4000u);
    guid->data4[0] = static_cast<uint8_t>((guid->data4[0] & 0x3Fu) | 0x80u);
  }

  uint32_t ListAdapters(uint32_t bufferSize, std::vector<AdapterInfo>* adapters,
                        uint32_t* requiredSize) override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return FileErrorFromErrno(errno);
    std::vector<AdapterInfo> found = AdaptersFromInterfaces(list);
    freeifaddrs(list);

    const uint32_t needed = static_cast<uint32_t>(found.size()) * kBytesPerAdapter;
    if (bufferSize < needed) {
      *requiredSize = needed;
      return kErrorBufferOverflow;
    }
    *adapters = std::move(found);
    return kErrorSuccess;
  }

  uint32_t VerifyVersionAtLeast(uint32_t, uint32_t) override { return kErrorNotSupported; }
  uint32_t VerifyWorkstation() override { return kErrorNotSupported; }

  bool AppDataFolder(std::string* path) override {
    return XdgFolder("XDG_DATA_HOME", "/.local/share", path);
  }

  bool LocalAppDataFolder(std::string* path) override {
    return XdgFolder("XDG_STATE_HOME", "/.local/state", path);
  }

  FileKind GetFileKind(const std::string& path) override {
    struct stat info {};
    if (stat(NativePath(path).c_str(), &info) != 0) return FileKind::kMissing;
    return S_ISDIR(info.st_mode) ? FileKind::kDirectory : FileKind::kFile;
  }

  uint32_t MakeDirectory(const std::string& path) override {
    if (mkdir(NativePath(path).c_str(), 0777) == 0) return kErrorSuccess;
    return FileErrorFromErrno(errno);
  }

  std::FILE* OpenSharedFile(const std::string& path, const char* mode,
                            ShareMode share) override {
    if (share == ShareMode::kDenyWrite) return OpenStream(NativePath(path), mode, {true, false});
    if (mode == nullptr) return nullptr;
    // "e" is glibc's close-on-exec flag for fopen.
    return std::fopen(NativePath(path).c_str(), (std::string(mode) + "e").c_str());
  }

  std::FILE* OpenProfileFile(const std::string& path, const char* mode, ShareMode share,
                             uint32_t* error) override {
    std::FILE* stream = OpenStream(NativePath(path), mode, {share == ShareMode::kDenyWrite, true});
    *error = stream != nullptr ? kErrorSuccess : FileErrorFromErrno(errno);
    return stream;
  }

  bool FlushFileToDisk(std::FILE* stream) override {
    if (std::fflush(stream) != 0) return false;
    const int fd = fileno(stream);
    return fd >= 0 && fdatasync(fd) == 0;
  }

  uint32_t LastFileError() override { return FileErrorFromErrno(errno); }

  int RenameFile(const std::string& from, const std::string& to) override {
    return std::rename(NativePath(from).c_str(), NativePath(to).c_str());
  }

  int RemoveFile(const std::string& path) override {
    return std::remove(NativePath(path).c_str());
  }

  // rename(2) replaces an existing target in one step.
  int ReplaceFile(const std::string& from, const std::string& to) override {
    return RenameFile(from, to);
  }

  bool ListDirectory(const std::string& path, std::vector<std::string>* names) override {
    names->clear();
    DIR* directory = opendir(NativePath(path).c_str());
    if (directory == nullptr) return false;
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    closedir(directory);
    return true;
  }

  // A seek to the end before the write, as on Windows, also for a stream
  // that was not opened for appending.
  bool AppendToStreamFile(std::FILE* stream, const char* bytes, size_t length) override {
    const int fd = fileno(stream);
    if (fd < 0 || lseek(fd, 0, SEEK_END) < 0) return false;
    while (length > 0) {
      const ssize_t written = write(fd, bytes, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes += written;
      length -= static_cast<size_t>(written);
    }
    return true;
  }

  // The first of the names that is set, else empty. http_proxy has no
  // upper-case twin: a web server's CGI programs get HTTP_PROXY from a
  // request's "Proxy:" header.
  static std::string FirstVariable(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      if (value != nullptr) return value;
    }
    return std::string();
  }

  void ReadProxyEnvironment(ProxyEnvironment* settings) override {
    settings->httpsProxy = FirstVariable({"https_proxy", "HTTPS_PROXY"});
    settings->httpProxy = FirstVariable({"http_proxy"});
    settings->noProxy = FirstVariable({"no_proxy", "NO_PROXY"});
  }

  int SocketStartup() override { return 0; }
  void SocketCleanup() override {}

  int ResolveAddress(const char* host, const char* service, addrinfo** result) override {
    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    *result = nullptr;
    const int error = getaddrinfo(host, service, &hints, result);
    if (error == 0) return 0;
    *result = nullptr;
    return WsaErrorFromResolver(error);
  }

  void FreeAddressList(addrinfo* list) override {
    if (list != nullptr) freeaddrinfo(list);
  }

  SocketHandle OpenSocket(const addrinfo* entry) override {
    const int fd = OpenChildClosedSocket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC,
                                         entry->ai_protocol);
    return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
  }

  int SetNonBlocking(SocketHandle socket) override {
    const int fd = FdOf(socket);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
  }

  int SetNoDelay(SocketHandle socket) override {
    const int enable = 1;
    return setsockopt(FdOf(socket), IPPROTO_TCP, TCP_NODELAY, &enable, sizeof(enable)) == 0 ? 0
                                                                                           : -1;
  }

  int ConnectSocket(SocketHandle socket, const addrinfo* entry) override {
    return connect(FdOf(socket), entry->ai_addr, entry->ai_addrlen) == 0 ? 0 : -1;
  }

  // Linux reports a refused connect as writable at once; only a writable
  // socket without a pending error is connected. The pending error is left
  // in errno for LastSocketError.
  int WaitConnected(SocketHandle socket, uint32_t timeoutMs) override {
    const int fd = FdOf(socket);
    const int ready = PollOne(fd, POLLOUT, timeoutMs);
    if (ready <= 0) return ready;
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return -1;
    if (pending != 0) {
      errno = pending;
      return -1;
    }
    return 1;
  }

  int WaitAnyConnected(const SocketHandle* sockets, size_t count, uint32_t timeoutMs,
                       size_t* which) override {
    std::vector<pollfd> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back(pollfd{FdOf(sockets[i]), POLLOUT, 0});
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int waitMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      const int ready = poll(entries.data(), entries.size(), waitMs);
      if (ready < 0 && errno != EINTR) {
        *which = count;
        return -1;
      }
      if (ready > 0) break;
      if (ready == 0 && Clock::now() >= deadline) return 0;
    }
    for (size_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      *which = i;
      int pending = 0;
      socklen_t length = sizeof(pending);
      if (getsockopt(entries[i].fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return -1;
      if (pending == 0) return 1;
      errno = pending;
      return -1;
    }
    return 0;
  }

  int WaitWritable(SocketHandle socket, uint32_t timeoutMs) override {
    return PollOne(FdOf(socket), POLLOUT, timeoutMs);
  }

  int WaitReadable(SocketHandle socket, uint32_t timeoutMs) override {
    return PollOne(FdOf(socket), POLLIN, timeoutMs);
  }

  int Send(SocketHandle socket, const char* data, int length) override {
    if (length < 0) {
      errno = EINVAL;
      return -1;
    }
    ssize_t sent;
    do {
      sent = send(FdOf(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
  }

  int Receive(SocketHandle socket, char* buffer, int length) override {
    if (length < 0) {
      errno = EINVAL;
      return -1;
    }
    ssize_t received;
    do {
      received = recv(FdOf(socket), buffer, static_cast<size_t>(length), 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<int>(received);
  }

  // The library's sockets are non-blocking, so recv itself answers at once.
  int ReceiveNow(SocketHandle socket, char* buffer, int length) override {
    return ReceiveOrNothing(socket, buffer, length);
  }

  int LastSocketError() override { return WsaErrorFromErrno(errno); }

  void CloseSocket(SocketHandle socket) override {
    if (socket != kInvalidSocket) CloseChildClosedSocket(FdOf(socket));
  }
};

}  // namespace

Env* Env::Default() {
  static Immortal<PosixEnv> env;
  return env.get();
}

}  // namespace platform
}  // namespace reportsdk
