#include "content/query_builder.h"

#include <cstring>
#include <initializer_list>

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

bool CarriesOwnUid(const std::string& origData) {
  return origData.compare(0, 4, "uid=") == 0 || origData.find("&uid=") != std::string::npos;
}

// One piece of a text that the builder joins: its bytes and whether they are
// percent-encoded on the way in.
struct Piece {
  const char* data;
  size_t size;
  bool encoded;
};

Piece Literal(const char* text) { return Piece{text, std::strlen(text), false}; }
Piece Raw(const std::string& text) { return Piece{text.data(), text.size(), false}; }
Piece Encoded(const std::string& text) { return Piece{text.data(), text.size(), true}; }

// Joins the pieces into *out with one allocation of the exact size: the
// builder runs on the host's thread for every report, where appending piece
// by piece costs more than the digest.
void Join(std::initializer_list<Piece> pieces, std::string* out) {
  size_t size = 0;
  for (const Piece& piece : pieces) {
    size += piece.encoded ? PercentEncodedLength(piece.data, piece.size) : piece.size;
  }
  out->resize(size);
  if (size == 0) return;
  char* at = &(*out)[0];
  for (const Piece& piece : pieces) {
    if (piece.encoded) {
      at = PercentEncodeTo(piece.data, piece.size, at);
    } else {
      std::memcpy(at, piece.data, piece.size);
      at += piece.size;
    }
  }
}

// A parameter that is left out when its value is empty.
Piece NameIf(const std::string& value, const char* name) {
  return value.empty() ? Piece{name, 0, false} : Literal(name);
}

// Md5Hex(act + timeText + the key constant) into the 32 bytes at hex. The
// input of a usual act fits on the stack.
void KeyDigest(const std::string& act, const std::string& timeText, char* hex) {
  const Piece pieces[] = {Raw(act), Raw(timeText), Literal(settings::kKeyConstant)};
  char local[128];
  std::string large;
  const size_t size = act.size() + timeText.size() + pieces[2].size;
  char* input = local;
  if (size > sizeof local) {
    large.resize(size);
    input = &large[0];
  }
  char* at = input;
  for (const Piece& piece : pieces) {
    std::memcpy(at, piece.data, piece.size);
    at += piece.size;
  }
  Md5HexTo(input, size, hex);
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
  char key[32];
  KeyDigest(act, timeText, key);

  const CReportContext::SenderValues sender = context.GetSenderValues();
  const bool addUid = !CarriesOwnUid(origData);
  const std::string uidText = addUid ? FormatInt64(sender.uid) : std::string();
  const std::string& seid = context.seid();
  Join({Literal("&key="), Piece{key, sizeof key, false}, Literal("&time="), Raw(timeText),
        NameIf(uidText, "&uid="), Raw(uidText),
        NameIf(seid, "&seid="), Raw(seid),
        NameIf(sender.appkey, "&appkey="), Encoded(sender.appkey),
        NameIf(sender.ver, "&ver="), Encoded(sender.ver),
        NameIf(sender.from, "&from="), Encoded(sender.from),
        NameIf(sender.mcode, "&mcode="), Raw(sender.mcode),
        Literal("&pcos="), Raw(FormatInt32(sender.pcos)),
        Piece{"&", origData[0] != '&' ? 1u : 0u, false}, Encoded(origData)},
       query);
  Join({Literal("/c.gif?act="), Encoded(act), Literal("&smkdata=0")}, path);
  return true;
}

}  // namespace reportsdk
