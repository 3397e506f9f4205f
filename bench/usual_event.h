#pragma once
// The event every benchmark reports: a click with a few parameters, the size
// of what hosts usually send, from a host started with short texts.

namespace reportsdk {
namespace bench {

constexpr char kAct[] = "click";
constexpr char kData[] = "button=save&screen=main&ms=120";
constexpr char kAppKey[] = "bench-app";
constexpr char kVer[] = "2.4.1";
constexpr char kFrom[] = "bench-site";

}  // namespace bench
}  // namespace reportsdk
