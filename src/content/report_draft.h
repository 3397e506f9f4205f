#pragma once
// The record of a report that Report accepted: what the host's thread takes
// of it, built into the signed request by the library's own thread.

#include <cstdint>
#include <memory>
#include <string>

#include "content/report_context.h"
#include "platform/env.h"
#include "threading/connect_data.h"

namespace reportsdk {

// Made on a host's thread with the act and data copied, the time and
// priority Report settled and the sender values it was accepted with; its
// first Build, on whichever library thread asks first, draws the GUID from
// env and makes the key digest, the path and the query. Immutable but for
// that build (see CConnectData).
class CReportDraft final : public CConnectData {
 public:
  CReportDraft(std::string act, std::string data, int64_t time, int32_t priority, bool keepAlive,
               std::shared_ptr<const CReportContext::SenderValues> sender, platform::Env* env);

 private:
  void BuildTexts(std::string* path, std::string* query, std::string* guid) const override;

  const std::string act_;
  const std::string data_;
  const std::shared_ptr<const CReportContext::SenderValues> sender_;
  platform::Env* const env_;
};

}  // namespace reportsdk
