#include "content/query_builder.h"

#include <cstring>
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
// that size: the builder runs on the host's thread for every report, where
// appending piece by piece costs more than the digest.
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
  const Piece pathPieces[] = {Raw(kPathStart), Encoded(act), Raw(kPathEnd)};
  const size_t pathBytes = SizeOf(pathPieces, 3);
  const bool separateData = origData[0] != '&';
  const Piece dataPieces[] = {Raw(separateData ? "&" : ""), Encoded(origData)};
  const size_t dataBytes = SizeOf(dataPieces, 2);
  if (pathBytes > maxTextBytes || dataBytes > maxTextBytes - pathBytes) return false;

  *guid = MakeGuidText(env);
  *time = env->CalendarTime();
  const std::string timeText = FormatInt32(LowSigned32(*time));
  char key[32];
  KeyDigest(act, timeText, key);

  const CReportContext::SenderValues sender = context.GetSenderValues();
  const std::string uidText = CarriesOwnUid(origData) ? std::string() : FormatInt64(sender.uid);
  const std::string pcosText = FormatInt32(sender.pcos);
  const std::string& seid = context.seid();
  const Piece queryPieces[] = {
      Raw("&key="), Raw(std::string_view(key, sizeof key)), Raw("&time="), Raw(timeText),
      NameIf(uidText, "&uid="), Raw(uidText),
      NameIf(seid, "&seid="), Raw(seid),
      NameIf(sender.appkey, "&appkey="), Encoded(sender.appkey),
      NameIf(sender.ver, "&ver="), Encoded(sender.ver),
      NameIf(sender.from, "&from="), Encoded(sender.from),
      NameIf(sender.mcode, "&mcode="), Raw(sender.mcode),
      Raw("&pcos="), Raw(pcosText),
      dataPieces[0], dataPieces[1]};
  constexpr size_t kQueryPieces = sizeof queryPieces / sizeof queryPieces[0];
  const size_t parameterBytes = SizeOf(queryPieces, kQueryPieces - 2);
  if (parameterBytes > maxTextBytes - pathBytes - dataBytes) {
    Clear(path, query, guid, time);
    return false;
  }
  Join(queryPieces, kQueryPieces, parameterBytes + dataBytes, query);
  Join(pathPieces, 3, pathBytes, path);
  return true;
}

}  // namespace reportsdk
