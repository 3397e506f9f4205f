#include "transport/system_proxy_lookup.h"

#include "transport/winhttp_proxy_list.h"

namespace reportsdk {
namespace {

SystemProxyAnswer FromLists(const std::string& list, const std::string& bypass,
                            const std::string& host, bool tls) {
  SystemProxyAnswer answer;
  if (IsOnWinHttpBypassList(bypass, host)) return answer;
  answer.route = ParseWinHttpProxyList(list, tls);
  if (answer.route.unreadable) {
    answer.error = kProxyListUnusable;
    answer.stage = "list";
  }
  return answer;
}

}  // namespace

SystemProxyAnswer FailedProxyLookup(uint32_t error, const std::string& stage) {
  SystemProxyAnswer answer;
  answer.route.unreadable = true;
  answer.error = error;
  answer.stage = stage;
  return answer;
}

SystemProxyAnswer LookUpSystemProxy(platform::Env* env, const std::string& url,
                                    const std::string& host, bool tls) {
  platform::WinHttpProxySettings settings;
  const uint32_t error = env->ReadWinHttpProxySettings(&settings);
  if (error != 0) return FailedProxyLookup(error, "settings");
  if (settings.autoDetect || !settings.autoConfigUrl.empty()) {
    std::string list;
    std::string bypass;
    const uint32_t found = env->FindProxyForUrl(url, settings, &list, &bypass);
    if (found == 0) return FromLists(list, bypass, host, tls);
    // WPAD finding no script is the answer of most networks: the fixed
    // proxy, if any, holds. A script that was named but failed sends the
    // attempt direct, as browsers do, and says so.
    if (found != platform::kErrorAutodetectionFailed || !settings.autoConfigUrl.empty()) {
      return FailedProxyLookup(found, settings.autoConfigUrl.empty() ? "autodetect" : "autoconfig");
    }
  }
  return FromLists(settings.proxy, settings.bypass, host, tls);
}

}  // namespace reportsdk
