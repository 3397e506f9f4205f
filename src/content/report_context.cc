#include "content/report_context.h"

#include "content/guid_text.h"
#include "reportsdk.h"

namespace reportsdk {

CReportContext::CReportContext(platform::Env* env, CDeviceIdentity* identity)
    : seid_(MakeGuidText(env)),
      sdkver_(REPORTSDK_VERSION),
      startTime_(env->CalendarTime()),
      identity_(identity != nullptr ? identity : CDeviceIdentity::ProcessWide()) {}

void CReportContext::SetAppInfo(const std::string& appkey, const std::string& ver,
                                const std::string& from) {
  platform::ScopedLock hold(lock_);
  appkey_ = appkey;
  ver_ = ver;
  from_ = from;
}

std::string CReportContext::GetAppKey() {
  platform::ScopedLock hold(lock_);
  return appkey_;
}

std::string CReportContext::GetVer() {
  platform::ScopedLock hold(lock_);
  return ver_;
}

std::string CReportContext::GetFrom() {
  platform::ScopedLock hold(lock_);
  return from_;
}

int64_t CReportContext::GetUid() {
  platform::ScopedLock hold(lock_);
  return uid_;
}

std::string CReportContext::GetMcode() {
  platform::ScopedLock hold(lock_);
  return identity_->GetMcode();
}

int32_t CReportContext::GetPcos() {
  platform::ScopedLock hold(lock_);
  return identity_->GetPcos();
}

// The device values in the order the query carries them: mcode first, so
// that the first report works them out in the same order as ever.
CReportContext::SenderValues CReportContext::GetSenderValues() {
  platform::ScopedLock hold(lock_);
  SenderValues values{appkey_, ver_, from_, uid_, identity_->GetMcode(), 0};
  values.pcos = identity_->GetPcos();
  return values;
}

}  // namespace reportsdk
