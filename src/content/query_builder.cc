#include "content/query_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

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

// One piece of a text that the builder joins: its bytes and whether they are
// percent-encoded on the way in.
struct Piece {
  std::string_view text;
  bool encoded;
};

Piece Raw(std::string_view text) { return Piece{text, false}; }
Piece Encoded(std::string_view text) { return Piece{text, true}; }
// A parameter's name, left out with its value when the value is empty.
Piece NameIf(std::string_view value, std::string_view name) {
  return Raw(value.empty() ? std::string_view() : name);
}

size_t SizeOf(const Piece* pieces, size_t count) {
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    size += pieces[i].encoded ? PercentEncodedLength(pieces[i].text) : pieces[i].text.size();
  }
  return size;
}

// Writes the pieces one after another at at, which has room for their size.
void JoinTo(const Piece* pieces, size_t count, char* at) {
  for (size_t i = 0; i < count; ++i) {
    const std::string_view text = pieces[i].text;
    // A left-out piece may have no bytes at all, not even a pointer.
    if (text.empty()) continue;
    if (pieces[i].encoded) {
      at = PercentEncodeTo(text, at);
    } else {
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
  }
}

// Joins the pieces, size bytes together, into *out with one allocation of
// that size: appending piece by piece would cost more than the digest.
void Join(const Piece* pieces, size_t count, size_t size, std::string* out) {
  out->resize(size);
  if (size != 0) JoinTo(pieces, count, &(*out)[0]);
}

// Md5Hex(act + timeText + the key constant) into the 32 bytes at hex. The
// input of a usual act fits on the stack.
void KeyDigest(std::string_view act, std::string_view timeText, char* hex) {
  const Piece pieces[] = {Raw(act), Raw(timeText), Raw(settings::kKeyConstant)};
  const size_t size = SizeOf(pieces, 3);
  char local[128];
  std::string large;
  char* input = local;
  if (size > sizeof local) {
    large.resize(size);
    input = &large[0];
  }
  JoinTo(pieces, 3, input);
  Md5HexTo(input, size, hex);
}

// The parameters of the query before the data, in their order; key and the
// time's and uid's texts may be empty for a measure.
constexpr size_t kParameterPieces = 18;
void ParameterPieces(std::string_view key, std::string_view timeText, std::string_view uidText,
                     const CReportContext::SenderValues& sender, Piece* pieces) {
  const Piece all[kParameterPieces] = {
      Raw("&key="), Raw(key), Raw("&time="), Raw(timeText),
      NameIf(uidText, "&uid="), Raw(uidText),
      NameIf(sender.seid, "&seid="), Raw(sender.seid),
      NameIf(sender.appkey, "&appkey="), Encoded(sender.appkey),
      NameIf(sender.ver, "&ver="), Encoded(sender.ver),
      NameIf(sender.from, "&from="), Encoded(sender.from),
      NameIf(sender.mcode, "&mcode="), Raw(sender.mcode),
      Raw("&pcos="), Raw(sender.pcosText)};
  std::copy(all, all + kParameterPieces, pieces);
}

constexpr size_t kKeyLength = 32;

// The data part of the query: a "&" before data that does not begin with
// one, then the data encoded.
void DataPieces(std::string_view origData, Piece* pieces) {
  pieces[0] = Raw(origData[0] != '&' ? "&" : "");
  pieces[1] = Encoded(origData);
}

}  // namespace

size_t FixedParameterBytes(const CReportContext::SenderValues& sender) {
  Piece pieces[kParameterPieces];
  ParameterPieces(std::string_view(), std::string_view(), std::string_view(), sender, pieces);
  return kKeyLength + SizeOf(pieces, kParameterPieces);
}

bool MeasureReport(std::string_view act, std::string_view origData,
                   const CReportContext::SenderValues& sender, platform::Env* env,
                   size_t maxTextBytes, int64_t* time) {
  *time = -1;
  // The path and the data part of the query are measured first, so that a
  // report too long for one request costs no clock read, and the rest once
  // the time's text is known.
  const Piece pathPieces[] = {Raw(kPathStart), Encoded(act), Raw(kPathEnd)};
  const size_t pathBytes = SizeOf(pathPieces, 3);
  Piece dataPieces[2];
  DataPieces(origData, dataPieces);
  const size_t dataBytes = SizeOf(dataPieces, 2);
  if (pathBytes > maxTextBytes || dataBytes > maxTextBytes - pathBytes) return false;

  const int64_t now = env->CalendarTime();
  const size_t uidBytes = CarriesOwnUid(origData) ? 0 : 5 + sender.uidText.size();
  const size_t parameterBytes = sender.fixedParameterBytes +
                                FormatInt32(LowSigned32(now)).size() + uidBytes;
  if (parameterBytes > maxTextBytes - pathBytes - dataBytes) return false;
  *time = now;
  return true;
}

void BuildReportTexts(std::string_view act, std::string_view origData, int64_t time,
                      const CReportContext::SenderValues& sender, std::string* path,
                      std::string* query) {
  const std::string timeText = FormatInt32(LowSigned32(time));
  char key[kKeyLength];
  KeyDigest(act, timeText, key);
  const std::string_view uidText =
      CarriesOwnUid(origData) ? std::string_view() : std::string_view(sender.uidText);
  Piece queryPieces[kParameterPieces + 2];
  ParameterPieces(std::string_view(key, sizeof key), timeText, uidText, sender, queryPieces);
  DataPieces(origData, queryPieces + kParameterPieces);
  Join(queryPieces, kParameterPieces + 2, SizeOf(queryPieces, kParameterPieces + 2), query);
  const Piece pathPieces[] = {Raw(kPathStart), Encoded(act), Raw(kPathEnd)};
  Join(pathPieces, 3, SizeOf(pathPieces, 3), path);
}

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
  const std::shared_ptr<const CReportContext::SenderValues> sender = context.GetSenderValues();
  int64_t reportTime = -1;
  if (!MeasureReport(act, origData, *sender, env, maxTextBytes, &reportTime)) return false;
  *guid = MakeGuidText(env);
  BuildReportTexts(act, origData, reportTime, *sender, path, query);
  *time = reportTime;
  return true;
}

}  // namespace reportsdk
