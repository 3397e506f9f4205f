#pragma once
// An Env whose clocks, GUIDs and application-data folder a test sets; every
// other call goes to the real backend. The test thread sets the fields before
// the library's threads read them; the GUID count is atomic, since host
// threads report side by side.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "platform/env.h"

namespace reportsdk {
namespace testing {

class ScriptedEnv : public platform::EnvWrapper {
 public:
  ScriptedEnv() : EnvWrapper(platform::Env::Default()) {}

  // Unset fields answer from the real backend.
  std::optional<int64_t> calendarTime;
  std::optional<platform::LocalTime> localTime;
  std::optional<int64_t> systemTimeMs;
  std::optional<int64_t> localOffsetMs;
  std::optional<uint32_t> tickCount;
  // Set: AppDataFolder answers it (an empty text included). Unset with
  // noAppData: AppDataFolder fails.
  std::optional<std::string> appDataFolder;
  // The same for LocalAppDataFolder; unset, it answers as AppDataFolder, so
  // that one scratch folder holds all a test's files.
  std::optional<std::string> localAppDataFolder;
  bool noAppData = false;
  // When true, GUIDs count up: the n-th has data1 = n and all else zero.
  bool countingGuids = false;
  std::atomic<uint32_t> guidsMade{0};
  // Host names looked up as the address text they map to, so that a test can
  // give its collector a name without a name server.
  std::map<std::string, std::string> resolveAs;

  int64_t CalendarTime() override {
    return calendarTime ? *calendarTime : EnvWrapper::CalendarTime();
  }
  platform::LocalTime LocalNow() override {
    return localTime ? *localTime : EnvWrapper::LocalNow();
  }
  int64_t SystemTimeMs() override {
    return systemTimeMs ? *systemTimeMs : EnvWrapper::SystemTimeMs();
  }
  int64_t LocalOffsetMs() override {
    return localOffsetMs ? *localOffsetMs : EnvWrapper::LocalOffsetMs();
  }
  uint32_t TickCount() override { return tickCount ? *tickCount : EnvWrapper::TickCount(); }
  void CreateGuid(platform::Guid* guid) override {
    const uint32_t made = ++guidsMade;
    if (!countingGuids) return EnvWrapper::CreateGuid(guid);
    guid->data1 = made;
  }
  int ResolveAddress(const char* host, const char* service, addrinfo** result) override {
    const auto alias = resolveAs.find(host);
    return EnvWrapper::ResolveAddress(alias != resolveAs.end() ? alias->second.c_str() : host,
                                      service, result);
  }
  bool AppDataFolder(std::string* path) override {
    if (appDataFolder) {
      *path = *appDataFolder;
      return true;
    }
    if (noAppData) return false;
    return EnvWrapper::AppDataFolder(path);
  }
  bool LocalAppDataFolder(std::string* path) override {
    if (localAppDataFolder) {
      *path = *localAppDataFolder;
      return true;
    }
    if (appDataFolder || noAppData) return AppDataFolder(path);
    return EnvWrapper::LocalAppDataFolder(path);
  }
};

// The text of the n-th counting GUID.
inline std::string CountingGuidText(uint32_t n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-0000-0000-0000-000000000000", static_cast<unsigned>(n));
  return text;
}

}  // namespace testing
}  // namespace reportsdk
