/*
 * Drives CDeviceIdentity with scripted system answers and checks the adapter id, the system code
 * and how often the system was asked. DeviceEnv replays a list of adapter answers and plays a
 * chosen Windows version, while SlowDeviceEnv delays its answers so that two threads overlap. The
 * query counters matter as much as the values, because an identity works out a value once and then
 * keeps it. For that reason the table tests build a fresh environment and identity for each case.
 */
#include "content/device_identity.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "content/report_context.h"
#include "platform/env.h"
#include "platform/raw_thread.h"
#include "support/bounded_wait.h"
#include "tls/hmac_sha256.h"

namespace reportsdk {
namespace {

using platform::AdapterInfo;
// The cases rely on this value differing from platform::kOperStatusUp.
constexpr int kDown = 2;

// Answers the adapter query from a script of calls and the version queries as
// a given system would; counts every query.
class DeviceEnv : public platform::EnvWrapper {
 public:
  // One scripted reply: result is returned to the caller, while requiredSize and adapters go out
  // through the pointers, even when result is an error.
  struct AdapterAnswer {
    uint32_t result;
    uint32_t requiredSize;
    std::vector<AdapterInfo> adapters;
  };

  DeviceEnv() : EnvWrapper(platform::Env::Default()) {}

  std::vector<AdapterAnswer> adapterAnswers;
  // The size passed in each call, in order. Its length also selects the next scripted answer, so
  // clearing it would restart the script.
  std::vector<uint32_t> bufferSizes;

  uint32_t osMajor = 6;
  uint32_t osMinor = 1;
  bool server = false;
  // A version test of this version fails with an unexpected error.
  int errorMajor = -1;
  // Both parts must match for the error to be given. The default -1 matches no version that is
  // asked for, so no version test fails unless a case sets the pair.
  int errorMinor = -1;
  uint32_t workstationError = 0;
  int versionQueries = 0;
  int workstationQueries = 0;

  uint32_t ListAdapters(uint32_t bufferSize, std::vector<AdapterInfo>* adapters,
                        uint32_t* requiredSize) override {
    const size_t call = bufferSizes.size();
    bufferSizes.push_back(bufferSize);
    // A call beyond the script fails and leaves both outputs untouched, so a surplus query can't
    // pass for a good answer.
    if (call >= adapterAnswers.size()) return 87;
    *adapters = adapterAnswers[call].adapters;
    *requiredSize = adapterAnswers[call].requiredSize;
    return adapterAnswers[call].result;
  }

  uint32_t VerifyVersionAtLeast(uint32_t major, uint32_t minor) override {
    ++versionQueries;
    if (static_cast<int>(major) == errorMajor && static_cast<int>(minor) == errorMinor) return 87;
    // The major number decides first and the minor counts only on a tie. With the default 6.1,
    // asking for 5.2 holds because 6 > 5, while asking for 6.2 does not because 1 < 2.
    const bool holds = osMajor > major || (osMajor == major && osMinor >= minor);
    return holds ? platform::kErrorSuccess : platform::kErrorOldWinVersion;
  }

  uint32_t VerifyWorkstation() override {
    ++workstationQueries;
    // A scripted error takes precedence over the server flag.
    if (workstationError != 0) return workstationError;
    return server ? platform::kErrorOldWinVersion : platform::kErrorSuccess;
  }
};

AdapterInfo Adapter(std::vector<uint8_t> address, int status) { return {address, status}; }

// The last field holds the buffer sizes expected in order, so it checks both the number of queries
// and the size of the retry.
struct McodeCase {
  const char* name;
  std::vector<DeviceEnv::AdapterAnswer> answers;
  std::string mcode;
  std::vector<uint32_t> bufferSizes;
};

// The overflow case shows the protocol: a query with 16384 bytes is told that 20000 are needed,
// and the second query passes exactly that. A second overflow ends the attempt with an empty id
// and no third call. Several failing answers carry a usable adapter on purpose: the id must still
// be empty, which proves that a list delivered with an error is ignored.
TEST(CDeviceIdentityTest, McodeChoosesTheRightAdapter) {
  const AdapterInfo noAddress = Adapter({}, platform::kOperStatusUp);
  const AdapterInfo downA = Adapter({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, kDown);
  const AdapterInfo downB = Adapter({0x02, 0x00, 0x00, 0x00, 0x00, 0x0B}, kDown);
  const AdapterInfo upC = Adapter({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}, platform::kOperStatusUp);
  const AdapterInfo upLong = Adapter({1, 2, 3, 4, 5, 6, 7, 0xF8}, platform::kOperStatusUp);
  const McodeCase cases[] = {
      {"first up adapter with an address wins", {{0, 0, {noAddress, downA, upC, upLong}}},
       "AABBCCDDEE0F", {16384}},
      {"only adapter with an address is down", {{0, 0, {noAddress, downA}}}, "001A2B3C4D5E",
       {16384}},
      {"first down adapter is the fallback", {{0, 0, {downB, downA}}}, "02000000000B", {16384}},
      {"eight-byte address", {{0, 0, {upLong}}}, "01020304050607F8", {16384}},
      {"no adapter with an address", {{0, 0, {noAddress}}}, "", {16384}},
      {"overflow read with one retry at the asked size",
       {{platform::kErrorBufferOverflow, 20000, {}}, {0, 20000, {upC}}}, "AABBCCDDEE0F",
       {16384, 20000}},
      {"list grew again between the two calls",
       {{platform::kErrorBufferOverflow, 20000, {}},
        {platform::kErrorBufferOverflow, 24000, {upC}}},
       "", {16384, 20000}},
      {"query fails", {{87, 0, {upC}}}, "", {16384}},
      {"retry fails", {{platform::kErrorBufferOverflow, 20000, {}}, {87, 0, {upC}}}, "",
       {16384, 20000}},
  };
  for (const McodeCase& c : cases) {
    DeviceEnv env;
    env.adapterAnswers = c.answers;
    CDeviceIdentity identity(&env);
    EXPECT_EQ(identity.GetMcode(), c.mcode) << c.name;
    EXPECT_EQ(env.bufferSizes, c.bufferSizes) << c.name;
  }
}

std::string HexOf(const uint8_t* bytes, size_t count) {
  std::string text;
  // Two hex digits and the NUL that snprintf adds.
  char digits[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// The same adapters under each kind: the pseudonymous id is the keyed digest
// of the address the hardware kind sends, differs per key, and none asks the
// system nothing.
TEST(CDeviceIdentityTest, McodeOfEachDeviceIdKind) {
  const std::vector<uint8_t> address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const std::vector<uint8_t> eightBytes = {1, 2, 3, 4, 5, 6, 7, 0xF8};
  // The key is the HMAC key and the raw address bytes are the message, not their hex text. Six
  // digest bytes give twelve digits, the same length as the hardware id of a six-byte address; an
  // eight-byte address is cut to twelve digits as well.
  const auto digestOf = [](const std::string& key, const std::vector<uint8_t>& bytes) {
    const tls::Sha256Digest digest =
        tls::HmacSha256(key, std::string(bytes.begin(), bytes.end()));
    return HexOf(digest.data(), 6);
  };
  struct KindCase {
    const char* name;
    DeviceIdKind kind;
    std::string key;
    std::vector<uint8_t> address;
    std::string mcode;
    size_t adapterQueries;
  };
  const KindCase cases[] = {
      {"hardware", DeviceIdKind::kHardware, "reportsdk.dev", address, "001A2B3C4D5E", 1},
      // Computed apart, with Python's hmac module.
      {"pseudonymous", DeviceIdKind::kPseudonymous, "reportsdk.dev", address, "AE9268BF638A", 1},
      {"pseudonymous, another key", DeviceIdKind::kPseudonymous, "0123456789abc", address,
       "BC2C3506EB45", 1},
      {"pseudonymous, eight-byte address", DeviceIdKind::kPseudonymous, "reportsdk.dev",
       eightBytes, digestOf("reportsdk.dev", eightBytes), 1},
      {"pseudonymous without an address", DeviceIdKind::kPseudonymous, "reportsdk.dev", {}, "", 1},
      {"none", DeviceIdKind::kNone, "reportsdk.dev", address, "", 0},
  };
  for (const KindCase& c : cases) {
    DeviceEnv env;
    env.adapterAnswers = {{0, 0, {Adapter(c.address, platform::kOperStatusUp)}}};
    CDeviceIdentity identity(&env, c.kind, c.key);
    EXPECT_EQ(identity.GetMcode(), c.mcode) << c.name;
    // The second call must repeat the value from memory. The script holds one answer, so another
    // query would fail and also raise the count checked below.
    EXPECT_EQ(identity.GetMcode(), c.mcode) << c.name;
    EXPECT_EQ(env.bufferSizes.size(), c.adapterQueries) << c.name;
  }
  // Ties the helper to the digest computed apart. The eight-byte case takes its expected value
  // from the helper, so without this line a mistake in the helper could go unnoticed there.
  EXPECT_EQ(digestOf("reportsdk.dev", address), "AE9268BF638A");
}

// Empty text and zero are valid final results here, so they can't double as the mark for "not
// worked out yet". An identity that used them that way would ask again on the second call and
// break the counts of one.
TEST(CDeviceIdentityTest, EachValueIsWorkedOutOncePerIdentityEvenWhenEmptyOrZero) {
  DeviceEnv env;
  env.adapterAnswers = {{87, 0, {}}};
  env.errorMajor = 10;
  env.errorMinor = 0;
  CDeviceIdentity identity(&env);

  EXPECT_EQ(identity.GetMcode(), "");
  EXPECT_EQ(identity.GetMcode(), "");
  EXPECT_EQ(env.bufferSizes.size(), 1u);

  EXPECT_EQ(identity.GetPcos(), 0);
  EXPECT_EQ(identity.GetPcos(), 0);
  // The error is set on 10.0, the first version tested, so the search stops after a single query.
  EXPECT_EQ(env.versionQueries, 1);
}

struct PcosCase {
  const char* system;
  uint32_t major;
  uint32_t minor;
  bool server;
  int32_t pcos;
  int workstationQueries;
};

// Windows 7 shows the path: the tests above 6.1 answer "older", 6.1 holds, and one workstation
// query picks 9 over the server's 8. The codes follow no fixed order: the workstation code is the
// higher one from 6.1 up, but the lower one for 6.0 and 5.2. Below 5.2 the workstation query is
// not made, which is why both kinds of Windows 2000 give 2.
TEST(CDeviceIdentityTest, PcosCodesOfEachSystem) {
  const PcosCase cases[] = {
      {"Windows 10", 10, 0, false, 15, 1},
      {"Windows Server 2016", 10, 0, true, 14, 1},
      {"Windows 8.1", 6, 3, false, 13, 1},
      {"Windows Server 2012 R2", 6, 3, true, 12, 1},
      {"Windows 8", 6, 2, false, 11, 1},
      {"Windows Server 2012", 6, 2, true, 10, 1},
      {"Windows 7", 6, 1, false, 9, 1},
      {"Windows Server 2008 R2", 6, 1, true, 8, 1},
      {"Windows Vista", 6, 0, false, 6, 1},
      {"Windows Server 2008", 6, 0, true, 7, 1},
      {"Windows XP x64", 5, 2, false, 4, 1},
      {"Windows Server 2003", 5, 2, true, 5, 1},
      {"Windows XP", 5, 1, false, 3, 0},
      {"Windows 2000", 5, 0, false, 2, 0},
      {"Windows 2000 Server", 5, 0, true, 2, 0},
      {"Windows NT 4.0", 4, 0, false, 1, 0},
  };
  for (const PcosCase& c : cases) {
    DeviceEnv env;
    env.osMajor = c.major;
    env.osMinor = c.minor;
    env.server = c.server;
    CDeviceIdentity identity(&env);
    EXPECT_EQ(identity.GetPcos(), c.pcos) << c.system;
    EXPECT_EQ(env.workstationQueries, c.workstationQueries) << c.system;
  }
}

TEST(CDeviceIdentityTest, UnexpectedVersionErrorGivesZeroButWorkstationErrorDoesNot) {
  struct ErrorCase {
    const char* name;
    int errorMajor;
    int errorMinor;
    int32_t pcos;
  };
  // The system is Windows XP: the tests from 10.0 down to 5.2 fail as older
  // first, so an error in any of them, even a late one, stops the search.
  const ErrorCase cases[] = {
      {"first version test", 10, 0, 0},
      {"a later version test", 5, 2, 0},
      {"the test that would hold", 5, 1, 0},
  };
  for (const ErrorCase& c : cases) {
    DeviceEnv env;
    env.osMajor = 5;
    env.osMinor = 1;
    env.errorMajor = c.errorMajor;
    env.errorMinor = c.errorMinor;
    CDeviceIdentity identity(&env);
    EXPECT_EQ(identity.GetPcos(), c.pcos) << c.name;
  }

  // The defaults describe a 6.1 workstation. The version is already settled when the workstation
  // query fails, so the result is 9 and not zero.
  DeviceEnv windows7;
  windows7.workstationError = 87;
  CDeviceIdentity identity(&windows7);
  EXPECT_EQ(identity.GetPcos(), 9) << "an unexpected server-test error counts as workstation";
}

// Device queries that take a while, as a slow adapter list does; any thread
// may call them.
class SlowDeviceEnv : public platform::EnvWrapper {
 public:
  // Long enough for the second caller to arrive while the first query is still asleep.
  static constexpr uint32_t kQueryMs = 200;
  SlowDeviceEnv() : EnvWrapper(platform::Env::Default()) {}

  std::atomic<bool> queryStarted{false};
  std::atomic<int> adapterQueries{0};
  std::atomic<int> versionQueries{0};

  uint32_t ListAdapters(uint32_t, std::vector<AdapterInfo>* adapters, uint32_t*) override {
    ++adapterQueries;
    Slowly();
    *adapters = {Adapter({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}, platform::kOperStatusUp)};
    return platform::kErrorSuccess;
  }
  // A Windows 10 workstation: the first version test holds.
  uint32_t VerifyVersionAtLeast(uint32_t, uint32_t) override {
    ++versionQueries;
    Slowly();
    return platform::kErrorSuccess;
  }
  uint32_t VerifyWorkstation() override { return platform::kErrorSuccess; }

 private:
  void Slowly() {
    // Set before the sleep, so a thread that sees the flag knows the query is under way and not
    // finished.
    queryStarted = true;
    platform::SleepMs(kQueryMs);
  }
};

// Two contexts (each with its own context lock) share one identity. A second
// caller that comes while the first is still working a value out waits for
// it instead of taking the empty value, and the value is worked out once.
TEST(CDeviceIdentityTest, ContextsSharingTheIdentityWaitForTheFirstQuery) {
  struct Case {
    const char* name;
    std::string (*value)(CReportContext&);
    // A pointer to member, so that each case names the counter of its own query and one loop body
    // serves both.
    std::atomic<int> SlowDeviceEnv::*queries;
    std::string expected;
  };
  const Case cases[] = {
      {"mcode", [](CReportContext& c) { return c.GetMcode(); }, &SlowDeviceEnv::adapterQueries,
       "AABBCCDDEE0F"},
      {"pcos", [](CReportContext& c) { return std::to_string(c.GetPcos()); },
       &SlowDeviceEnv::versionQueries, "15"},
  };
  for (const Case& c : cases) {
    // Declared before the identity and the contexts that hold its address, so it is destroyed
    // after them.
    SlowDeviceEnv env;
    CDeviceIdentity identity(&env);
    CReportContext first(&env, &identity);
    CReportContext second(&env, &identity);
    std::string firstValue;
    std::thread firstCaller([&] { firstValue = c.value(first); });
    // Without this wait the main thread might ask first, and the overlap would not be tested. The
    // check is EXPECT, not ASSERT: returning early would destroy a joinable thread, which ends the
    // program.
    EXPECT_TRUE(testing::WaitFor("the first query", [&] { return env.queryStarted.load(); }));
    const std::string secondValue = c.value(second);
    // firstValue is written by the other thread, so it may be read only after the join.
    firstCaller.join();
    EXPECT_EQ(firstValue, c.expected) << c.name;
    EXPECT_EQ(secondValue, c.expected) << c.name;
    EXPECT_EQ((env.*c.queries).load(), 1) << c.name;
  }
}

}  // namespace
}  // namespace reportsdk
