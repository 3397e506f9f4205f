// The per-report content work on the host's thread: the key digest beside
// OpenSSL's MD5 on the same bytes, and the GUID text of every request.

#include <benchmark/benchmark.h>

// The one-call MD5 is OpenSSL's fastest way to digest a short input; it is
// deprecated only in favour of the slower EVP interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <string>

#include "build_settings.h"
#include "content/guid_text.h"
#include "content/md5.h"
#include "usual_event.h"

namespace {

// What the query builder digests: the act, the report time as text and the
// key constant.
std::string KeyInput() {
  return std::string(reportsdk::bench::kAct) + "1718000000" + reportsdk::settings::kKeyConstant;
}

void BM_Md5Hex(benchmark::State& state) {
  const std::string input = KeyInput();
  for (auto _ : state) benchmark::DoNotOptimize(reportsdk::Md5Hex(input));
  state.counters["bytes"] = static_cast<double>(input.size());
}

void BM_OpenSslMd5(benchmark::State& state) {
  const std::string input = KeyInput();
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(input.size());
}

void BM_MakeGuidText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(reportsdk::MakeGuidText());
}

BENCHMARK(BM_Md5Hex);
BENCHMARK(BM_OpenSslMd5);
BENCHMARK(BM_MakeGuidText);

}  // namespace

BENCHMARK_MAIN();
