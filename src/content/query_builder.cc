#include "content/query_builder.h"

#include "build_settings.h"
#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "content/md5.h"
#include "content/percent_encode.h"

namespace reportsdk {
namespace {

// The low 32 bits of the time as a signed number, spelled out so that the
// wrap does not depend on the compiler.
int32_t LowSigned32(int64_t value) {
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(value));
  return low <= 0x7FFFFFFFu ? static_cast<int32_t>(low)
                            : -static_cast<int32_t>(~low) - 1;
}

// The parameters before the caller's data: the key, time, uid, session id,
// the three start texts, mcode and pcos, with room to spare.
constexpr size_t kUsualQueryBytes = 256;

bool CarriesOwnUid(const std::string& origData) {
  return origData.compare(0, 4, "uid=") == 0 || origData.find("&uid=") != std::string::npos;
}

void AppendIfNotEmpty(std::string* query, const char* name, const std::string& value) {
  if (value.empty()) return;
  *query += name;
  *query += value;
}

}  // namespace

bool getReportDataHttpGet(const std::string& act, CReportContext& context,
                          const std::string& origData, std::string* path, std::string* query,
                          std::string* guid, int64_t* time, platform::Env* env,
                          CErrorSink* errors) {
  path->clear();
  query->clear();
  guid->clear();
  *time = -1;
  if (origData.empty()) {
    errors->WriteErrorLog("getReportDataHttpGet\torigData empty");
    return false;
  }
  if (act.empty()) {
    errors->WriteErrorLog("getReportDataHttpGet\ttype empty");
    return false;
  }

  *guid = MakeGuidText(env);
  *time = env->CalendarTime();
  const std::string timeText = FormatInt32(LowSigned32(*time));

  // One allocation for the usual query instead of one per doubling.
  query->reserve(kUsualQueryBytes + origData.size());
  *query = "&key=";
  *query += Md5Hex(act + timeText + settings::kKeyConstant);
  *query += "&time=";
  *query += timeText;
  if (!CarriesOwnUid(origData)) {
    *query += "&uid=";
    *query += FormatInt64(context.GetUid());
  }
  AppendIfNotEmpty(query, "&seid=", context.seid());
  AppendIfNotEmpty(query, "&appkey=", PercentEncodeUnsafe(context.GetAppKey()));
  AppendIfNotEmpty(query, "&ver=", PercentEncodeUnsafe(context.GetVer()));
  AppendIfNotEmpty(query, "&from=", PercentEncodeUnsafe(context.GetFrom()));
  AppendIfNotEmpty(query, "&mcode=", context.GetMcode());
  *query += "&pcos=";
  *query += FormatInt32(context.GetPcos());
  if (origData[0] != '&') *query += '&';
  *query += PercentEncodeUnsafe(origData);

  *path = "/c.gif?act=";
  *path += PercentEncodeUnsafe(act);
  *path += "&smkdata=0";
  return true;
}

}  // namespace reportsdk
