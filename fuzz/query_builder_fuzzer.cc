// Builds the query of one report from arbitrary act, data and start strings,
// wraps it in the request-URI of an arbitrary attempt and writes the request,
// then checks that whatever the host passed, the request line stays one
// well-formed line: "GET ", a target of printable ASCII without spaces, and
// " HTTP/1.1", followed by the fixed headers. A host's bytes must never end
// the line early, start a header of their own or smuggle a second request.
//
// Input (libFuzzer's FuzzedDataProvider): act, data, appkey, ver and from as
// backslash-terminated strings, then from the end the attempt number and the
// keep-alive flag.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "center/report_center.h"
#include "content/device_identity.h"
#include "content/query_builder.h"
#include "content/report_context.h"
#include "dispatch/request_uri.h"
#include "platform/env.h"
#include "threading/connect_data.h"
#include "transport/http_request.h"

namespace {

using reportsdk::platform::Env;
using reportsdk::platform::EnvWrapper;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The real backend with a fixed clock and device, and no files: the error
// lines of refused reports are dropped instead of written anywhere. Used by
// the fuzzing thread only.
class QuietEnv : public EnvWrapper {
 public:
  QuietEnv() : EnvWrapper(Env::Default()) {}
  int64_t CalendarTime() override { return 1700000000; }
  void CreateGuid(reportsdk::platform::Guid* guid) override { guid->data1 = ++guids_; }
  uint32_t ListAdapters(uint32_t, std::vector<reportsdk::platform::AdapterInfo>* adapters,
                        uint32_t*) override {
    adapters->assign(1, {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, reportsdk::platform::kOperStatusUp});
    return 0;
  }
  uint32_t VerifyVersionAtLeast(uint32_t, uint32_t) override { return 0; }
  uint32_t VerifyWorkstation() override { return 0; }
  bool AppDataFolder(std::string*) override { return false; }
  bool LocalAppDataFolder(std::string*) override { return false; }
  reportsdk::platform::FileKind GetFileKind(const std::string&) override {
    return reportsdk::platform::FileKind::kFile;
  }
  uint32_t MakeDirectory(const std::string&) override { return 5; }
  std::FILE* OpenSharedFile(const std::string&, const char*,
                            reportsdk::platform::ShareMode) override {
    return nullptr;
  }

 private:
  uint32_t guids_ = 0;
};

bool IsRequestLineByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 0x21 && byte <= 0x7E;
}

bool IsLowerHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void CheckRequest(const std::string& target, size_t logLength, int32_t attempt,
                  const std::string& guid, bool keepAlive) {
  for (char c : target) Require(IsRequestLineByte(c));

  // The act may carry '&' and '=' of its own, so the fixed parameters are
  // found from the end of the part an error line may show, which stops
  // right after the version and before the query.
  const std::string fixed = "&smkdata=0&EC=" + std::to_string(attempt) + "&enc=custom&guid=" +
                            guid + "&sdkver=1.0.6";
  Require(logLength >= fixed.size() && logLength <= target.size());
  Require(target.compare(logLength - fixed.size(), fixed.size(), fixed) == 0);
  Require(target.compare(0, 11, "/c.gif?act=") == 0 && logLength - fixed.size() >= 11);
  Require(target.compare(logLength, 5, "&key=") == 0);
  Require(IsLowerHex(target.substr(logLength + 5, 32)));
  Require(target.compare(logLength + 37, 6, "&time=") == 0);

  const std::string request = reportsdk::BuildRequestText(false, "", target, keepAlive, "127.0.0.1",
                                                          "ignored body");
  const std::string expected =
      "GET " + target + " HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/octet-stream\r\n" +
      (keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n") +
      "Host: 127.0.0.1\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n";
  Require(request == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietEnv env;
  static reportsdk::CDeviceIdentity identity(&env);
  static reportsdk::CReportContext context(&env, &identity);
  static reportsdk::CReportCenter center(&env);
  static const bool linked = (center.SetContextLink(&context), true);
  (void)linked;

  FuzzedDataProvider input(data, size);
  const std::string act = input.ConsumeRandomLengthString();
  const std::string origData = input.ConsumeRandomLengthString();
  const std::string appkey = input.ConsumeRandomLengthString();
  const std::string ver = input.ConsumeRandomLengthString();
  const std::string from = input.ConsumeRandomLengthString();
  const int32_t attempt = input.ConsumeIntegralInRange<int32_t>(1, 4);
  const bool keepAlive = input.ConsumeBool();
  context.SetAppInfo(appkey, ver, from);

  std::string path;
  std::string query;
  std::string guid;
  int64_t time = 0;
  const bool built =
      reportsdk::getReportDataHttpGet(act, context, origData, &path, &query, &guid, &time,
                                      center.GetEnv(), &center);
  if (act.empty() || origData.empty()) {
    Require(!built && path.empty() && query.empty() && guid.empty() && time == -1);
    return 0;
  }
  Require(built);
  const reportsdk::CConnectData report(path, 0, 0, query, guid, 1, time, keepAlive);
  size_t logLength = 0;
  const std::string target = reportsdk::BuildRequestUri(report, attempt, &context, &logLength);
  CheckRequest(target, logLength, attempt, guid, keepAlive);
  return 0;
}
