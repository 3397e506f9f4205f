/*
 * Holds the sender's description and hands it to reports as one shared, read-only snapshot.
 * SetAppInfo changes the fields and drops the cached snapshot under the lock; the next
 * GetSenderValues builds a new one under the same lock, so no snapshot mixes the values of two
 * calls. Reports still holding an older snapshot keep it alive through their own pointer.
 */
#include "content/report_context.h"

#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "content/query_builder.h"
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
  senderValues_.reset();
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
std::shared_ptr<const CReportContext::SenderValues> CReportContext::GetSenderValues() {
  platform::ScopedLock hold(lock_);
  if (senderValues_) return senderValues_;
  // Filled privately and stored in senderValues_ only when complete: if a step throws, the cache
  // stays null and the next call starts afresh.
  auto values = std::make_shared<SenderValues>();
  values->appkey = appkey_;
  values->ver = ver_;
  values->from = from_;
  values->uid = uid_;
  values->mcode = identity_->GetMcode();
  values->pcos = identity_->GetPcos();
  values->seid = seid_;
  values->uidText = FormatInt64(uid_);
  values->pcosText = FormatInt32(values->pcos);
  // Has to follow the assignments above, since it measures the texts already in values.
  values->fixedParameterBytes = FixedParameterBytes(*values);
  senderValues_ = std::move(values);
  return senderValues_;
}

}  // namespace reportsdk
