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

constexpr std::string_view kPathStart = "/c.gif?act=";
constexpr std::string_view kPathEnd = "&smkdata=0";

bool CarriesOwnUid(std::string_view origData) {
  return origData.compare(0, 4, "uid=") == 0 || origData.find("&uid=") != std::string_view::npos;
}

void Clear(std::string* path, std::string* query, std::string* guid, int64_t* time) {
  path->clear();
  query->clear();
  guid->clear();
  *time = -1;
}

void AppendIfNotEmpty(std::string* query, const char* name, const std::string& value) {
  if (value.empty()) return;
  *query += name;
  *query += value;
}

}  // namespace

bool getReportDataHttpGet(const std::string& act, CReportContext& context,
                          std::string_view origData, std::string* path, std::string* query,
                          std::string* guid, int64_t* time, platform::Env* env,
                          CErrorSink* errors, size_t maxTextBytes) {
  Clear(path, query, guid, time);
  if (origData.empty()) {
    errors->WriteErrorLog("getReportDataHttpGet\torigData empty");
    return false;
  }
  if (act.empty()) {
    errors->WriteErrorLog("getReportDataHttpGet\ttype empty");
    return false;
  }

  // The path and the data part of the query are measured first, so that a
  // report too long for one request costs no GUID and no clock read, and the
  // rest once the parameters before the data are known.
  const size_t pathBytes = kPathStart.size() + PercentEncodedLength(act) + kPathEnd.size();
  const bool separateData = origData[0] != '&';
  const size_t dataBytes = (separateData ? 1 : 0) + PercentEncodedLength(origData);
  if (pathBytes > maxTextBytes || dataBytes > maxTextBytes - pathBytes) return false;

  *guid = MakeGuidText(env);
  *time = env->CalendarTime();
  const std::string timeText = FormatInt32(LowSigned32(*time));

  // One allocation for the usual query instead of one per doubling.
  query->reserve(kUsualQueryBytes + dataBytes);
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

  if (query->size() > maxTextBytes - pathBytes - dataBytes) {
    Clear(path, query, guid, time);
    return false;
  }
  if (separateData) *query += '&';
  AppendPercentEncoded(origData, query);

  path->reserve(pathBytes);
  *path = kPathStart;
  AppendPercentEncoded(act, path);
  *path += kPathEnd;
  return true;
}

}  // namespace reportsdk
