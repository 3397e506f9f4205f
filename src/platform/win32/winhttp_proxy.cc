/*
 * Reads the proxy configuration of the user or the machine and asks WinHTTP which proxy applies to
 * a URL. Both entry points reach winhttp.dll through function pointers looked up on each call, on
 * a module that is loaded once and shared. Strings allocated by WinHTTP are converted to UTF-8 and
 * freed on the way out. Results are 0 or a system error code, with the texts in the output
 * parameters.
 */
#include "platform/win32/windows_boot.h"

#include <winhttp.h>

#include "platform/win32/winhttp_proxy.h"

namespace reportsdk {
namespace platform {
namespace {

// FindWinHttpProxyForUrl returns WinHTTP's codes unchanged, so the constant has to equal the
// system's for a comparison with it to work.
static_assert(ERROR_WINHTTP_AUTODETECTION_FAILED == kErrorAutodetectionFailed, "WPAD code");

using GetIeConfigProc = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
using GetDefaultConfigProc = BOOL(WINAPI*)(WINHTTP_PROXY_INFO*);
using OpenProc = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
using GetProxyForUrlProc = BOOL(WINAPI*)(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*,
                                         WINHTTP_PROXY_INFO*);
using CloseHandleProc = BOOL(WINAPI*)(HINTERNET);

// winhttp.dll from the system folder (never from the host's folder or the
// current one, where another file of that name could be planted), loaded by
// the first lookup and kept for the rest of the process: WinHTTP may leave
// work of its own running after a call returns, which an unload would pull
// from under it.
class WinHttpLibrary {
 public:
  // Each object is a cheap view of the one shared module. A failed load is not tried again: later
  // objects get the same null module and the same stored code.
  WinHttpLibrary() {
    static const HMODULE module = Load();
    module_ = module;
    if (module_ == nullptr) error_ = loadError();
  }
  WinHttpLibrary(const WinHttpLibrary&) = delete;
  WinHttpLibrary& operator=(const WinHttpLibrary&) = delete;

  // 0 when loaded, else the system's code.
  uint32_t error() const { return error_; }
  // The named function, or null with error() set.
  template <typename Proc>
  Proc Find(const char* name) {
    // Leaves error_ as the constructor set it, so the caller sees why the load failed.
    if (module_ == nullptr) return nullptr;
    FARPROC address = GetProcAddress(module_, name);
    if (address == nullptr) {
      error_ = GetLastError();
      return nullptr;
    }
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(address));
  }

 private:
  static uint32_t& loadError() {
    static uint32_t error = 0;
    return error;
  }
  // Runs once, under the C++ runtime's guard of the static above.
  static HMODULE Load() {
    wchar_t path[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    // On success the length excludes the terminator; a value of MAX_PATH or more means the path
    // did not fit and the buffer holds nothing usable.
    if (length == 0 || length >= MAX_PATH) {
      loadError() = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
      return nullptr;
    }
    // The suffix takes 12 characters and a terminator. With the longest accepted length, 259, that
    // makes 272, within the 276 of the buffer.
    lstrcpyW(path + length, L"\\winhttp.dll");
    const HMODULE module = LoadLibraryW(path);
    if (module == nullptr) loadError() = GetLastError();
    return module;
  }

  HMODULE module_ = nullptr;
  uint32_t error_ = 0;
};

// UTF-16 to UTF-8; a failed conversion gives an empty string, just like empty input.
std::string Narrow(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return std::string();
  // The length -1 makes the size include the terminator: "abc" gives 4, the buffer gets 4 bytes
  // and the final resize cuts it to 3.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

// The reverse of Narrow, with the same sizing; text after an embedded null character is dropped.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], size);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

// Takes a string WinHTTP allocated, and frees it.
std::string TakeText(LPWSTR text) {
  if (text == nullptr) return std::string();
  std::string out = Narrow(text);
  GlobalFree(text);
  return out;
}

// Both strings are taken before the access type is checked, so they are freed even when the answer
// is a direct connection, which comes out as two empty strings.
void TakeProxyInfo(WINHTTP_PROXY_INFO* info, std::string* proxy, std::string* bypass) {
  *proxy = TakeText(info->lpszProxy);
  *bypass = TakeText(info->lpszProxyBypass);
  if (info->dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    proxy->clear();
    bypass->clear();
  }
}

}  // namespace

// The user's settings win if they name any source of a proxy; otherwise the machine's default
// fills in proxy and bypass.
uint32_t ReadWinHttpSettings(WinHttpProxySettings* settings) {
  *settings = WinHttpProxySettings();
  WinHttpLibrary library;
  const auto getIeConfig =
      library.Find<GetIeConfigProc>("WinHttpGetIEProxyConfigForCurrentUser");
  const auto getDefault = library.Find<GetDefaultConfigProc>("WinHttpGetDefaultProxyConfiguration");
  if (getIeConfig == nullptr || getDefault == nullptr) return library.error();
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  uint32_t userError = 0;
  if (getIeConfig(&user)) {
    settings->autoDetect = user.fAutoDetect != FALSE;
    settings->autoConfigUrl = TakeText(user.lpszAutoConfigUrl);
    settings->proxy = TakeText(user.lpszProxy);
    settings->bypass = TakeText(user.lpszProxyBypass);
    // A bypass list alone does not count as a setting; the machine's values then overwrite it.
    if (settings->autoDetect || !settings->autoConfigUrl.empty() || !settings->proxy.empty()) {
      return 0;
    }
  } else {
    userError = GetLastError();
  }
  // Nothing for this user (a service account, say): the machine's default.
  WINHTTP_PROXY_INFO machine{};
  // The user's error is reported only if the machine's default cannot be read either, and then in
  // preference to the later code.
  if (!getDefault(&machine)) return userError != 0 ? userError : GetLastError();
  TakeProxyInfo(&machine, &settings->proxy, &settings->bypass);
  return 0;
}

// Returns 0 with an empty proxy for a direct connection; after an error both outputs are empty as
// well.
uint32_t FindWinHttpProxyForUrl(const std::string& url, const WinHttpProxySettings& settings,
                                std::string* proxy, std::string* bypass) {
  proxy->clear();
  bypass->clear();
  WinHttpLibrary library;
  const auto open = library.Find<OpenProc>("WinHttpOpen");
  const auto getProxyForUrl = library.Find<GetProxyForUrlProc>("WinHttpGetProxyForUrl");
  const auto closeHandle = library.Find<CloseHandleProc>("WinHttpCloseHandle");
  if (open == nullptr || getProxyForUrl == nullptr || closeHandle == nullptr) {
    return library.error();
  }
  const HINTERNET session =
      open(L"reportsdk", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
           WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return GetLastError();
  const std::wstring wideUrl = Wide(url);
  // Must outlive the lookup, because options holds only a pointer into it.
  const std::wstring configUrl = Wide(settings.autoConfigUrl);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!configUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = configUrl.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  uint32_t error = 0;
  if (getProxyForUrl(session, wideUrl.c_str(), &options, &info)) {
    TakeProxyInfo(&info, proxy, bypass);
  } else {
    // Read before closeHandle, which may change the thread's last error.
    error = GetLastError();
    // Keeps a failure without a code from being returned as 0, which means success.
    if (error == 0) error = ERROR_WINHTTP_INTERNAL_ERROR;
  }
  closeHandle(session);
  return error;
}

}  // namespace platform
}  // namespace reportsdk
