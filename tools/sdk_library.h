#pragma once
// Loads the reporting library at run time and finds its five exports, the
// way a host that does not link the import library uses it.

#include <cstdint>
#include <string>

#include "reportsdk.h"

namespace reportsdk_tools {

class SdkLibrary {
 public:
  using StartFn = bool(REPORTSDK_CALL*)(const char*, const char*, const char*);
  using QuitFn = bool(REPORTSDK_CALL*)(void);
  using ReportFn = bool(REPORTSDK_CALL*)(const char*, const void*, uint32_t, bool);
  using KeepAliveFn = bool(REPORTSDK_CALL*)(uint32_t);
  using ConsentFn = bool(REPORTSDK_CALL*)(bool);

  SdkLibrary() = default;
  ~SdkLibrary() { Unload(); }
  SdkLibrary(const SdkLibrary&) = delete;
  SdkLibrary& operator=(const SdkLibrary&) = delete;

  // False, with a reason in *error, when the file cannot be loaded or lacks
  // one of the exports.
  bool Load(const std::string& path, std::string* error);
  void Unload();
  bool IsLoaded() const { return handle_ != nullptr; }

  // The library file name of this platform.
  static const char* DefaultName();

  StartFn StartReportSDK = nullptr;
  QuitFn QuitReportSDK = nullptr;
  ReportFn Report = nullptr;
  KeepAliveFn SetKeepAliveTimeout = nullptr;
  ConsentFn SetReportConsent = nullptr;

 private:
  void* handle_ = nullptr;
};

// What each platform provides for SdkLibrary.
namespace module {
void* Open(const std::string& path, std::string* error);
void* FindSymbol(void* handle, const char* name);
void Close(void* handle);
}  // namespace module

}  // namespace reportsdk_tools
