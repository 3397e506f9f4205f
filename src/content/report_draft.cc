/*
 * Keeps a report's raw act and data with its sender snapshot, and turns them into the request
 * texts when the base class asks for them.
 */
#include "content/report_draft.h"

#include <utility>

#include "content/guid_text.h"
#include "content/query_builder.h"

namespace reportsdk {

CReportDraft::CReportDraft(std::string act, std::string data, int64_t time, int32_t priority,
                           bool keepAlive,
                           std::shared_ptr<const CReportContext::SenderValues> sender,
                           platform::Env* env)
    : CConnectData(priority, time, keepAlive),
      act_(std::move(act)),
      data_(std::move(data)),
      sender_(std::move(sender)),
      env_(env) {}

void CReportDraft::BuildTexts(std::string* path, std::string* query, std::string* guid) const {
  *guid = MakeGuidText(env_);
  // The record's stored time is signed, not a new clock reading, so query and record agree.
  BuildReportTexts(act_, data_, time, *sender_, path, query);
}

}  // namespace reportsdk
