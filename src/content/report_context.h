#pragma once
// The description of the sender that every query carries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "content/device_identity.h"
#include "platform/env.h"
#include "platform/sync.h"

namespace reportsdk {

// Owned by the SDK object for the life of the process. Host threads call the
// getters and SetAppInfo; the context lock guards appkey, ver, from, uid, the
// sender values made of them and the use of the device identity. seid, sdkver
// and startTime are fixed at construction and read without the lock, also by
// worker threads.
class CReportContext {
 public:
  // A null identity means the process-wide one.
  explicit CReportContext(platform::Env* env = platform::Env::Default(),
                          CDeviceIdentity* identity = nullptr);
  CReportContext(const CReportContext&) = delete;
  CReportContext& operator=(const CReportContext&) = delete;

  void SetAppInfo(const std::string& appkey, const std::string& ver, const std::string& from);

  // Each returns a copy taken under the context lock.
  std::string GetAppKey();
  std::string GetVer();
  std::string GetFrom();
  int64_t GetUid();
  // The first call of each works the device value out while holding the lock.
  std::string GetMcode();
  int32_t GetPcos();

  // What every query says of its sender, with the texts and lengths its
  // parameters take, worked out once for all the reports of a start.
  struct SenderValues {
    std::string appkey;
    std::string ver;
    std::string from;
    int64_t uid;
    std::string mcode;
    int32_t pcos;
    std::string seid;
    std::string uidText;
    std::string pcosText;
    // Bytes of the query's parameters before the data, the time's and the
    // uid's left out (see FixedParameterBytes).
    size_t fixedParameterBytes;
  };
  // The values as they are now, made under the lock by the first call after
  // SetAppInfo and shared by every report until the next one: a report keeps
  // the values it was accepted with, whichever thread builds its query later
  // and whatever a later start sets.
  std::shared_ptr<const SenderValues> GetSenderValues();

  const std::string& seid() const { return seid_; }
  const std::string& sdkver() const { return sdkver_; }
  // Calendar seconds since 1970 when the context was made.
  int64_t startTime() const { return startTime_; }

 private:
  const std::string seid_;
  const std::string sdkver_;
  std::string appkey_;
  std::string ver_;
  std::string from_;
  int64_t uid_ = 0;
  std::shared_ptr<const SenderValues> senderValues_;  // null until asked for
  const int64_t startTime_;
  platform::CriticalSection lock_;
  CDeviceIdentity* const identity_;
};

}  // namespace reportsdk
