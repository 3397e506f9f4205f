// The fault soak: in several start and quit cycles, host threads report a
// few thousand events, with and without keep-alive, while the collector and
// every fallback address answer each request at random (200 with and without
// keep-alive, another status, garbage, a body cut short, a close, now and
// then silence or a trickle that stays within the exchange bound), and the
// host quits at a random moment while the last threads still report: after
// the worker has settled in one cycle, in the middle of its work in the
// others, so that the quit's deadline cuts an exchange now and then. Then
// the books must balance: the counters of the summary lines, what the
// collector saw and the error log all tell the same story about every
// report.
//
// The answer to a request depends only on the seed, the report it belongs to
// and the attempt, not on timing, so a run is repeatable up to which reports
// the quit finds waiting. REPORTSDK_SOAK_SEED and REPORTSDK_SOAK_REPORTS
// choose the seed and the number of reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "build_settings.h"
#include "e2e_support.h"
#include "library_fixture.h"
#include "platform/raw_thread.h"
#include "soak_lifetime.h"
#include "summary_lines.h"
#include "support/child_handshake.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace reportsdk {
namespace reliability {
namespace {

using test_support::CollectorAction;

constexpr uint32_t kDefaultSeed = 20240611;
constexpr uint32_t kDefaultReports = 2400;
constexpr int kThreads = 4;
constexpr int kCycles = 3;
constexpr int kGenerations = 5;
constexpr int kAttempts = 4;
// The result code of an attempt that the quit's deadline ended.
constexpr int kCutByTheQuit = 16;

// What the collector does with one request, and what the library makes of it.
enum class Answer {
  kOk,             // 200, keep-alive as asked
  kOkClose,        // 200, closing even when keep-alive was asked
  kOkInParts,      // 200 in four quick sends
  kStatus,         // 503
  kGarbage,        // no status line
  kCutShort,       // 200 with a body shorter than announced, then close
  kCloseUnanswered,
  kSilence,        // nothing until the library gives up
  kTrickle,        // 200 in four sends, 120 ms apart
};

bool Succeeds(Answer answer) {
  return answer == Answer::kOk || answer == Answer::kOkClose || answer == Answer::kOkInParts ||
         answer == Answer::kTrickle;
}

// The transport result and status that a failed attempt logs.
std::pair<int, uint32_t> FailureOf(Answer answer) {
  switch (answer) {
    case Answer::kStatus: return {15, 503};
    case Answer::kGarbage: return {14, 0};
    case Answer::kSilence: return {13, 0};
    default: return {12, 0};
  }
}

// FNV-1a over the bytes of each value, then a final avalanche so that
// attempts of one report that differ only in their number get unrelated
// answers.
uint32_t Mix(uint32_t hash, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    hash ^= (value >> (8 * i)) & 0xFFu;
    hash *= 16777619u;
  }
  return hash;
}

uint32_t Avalanche(uint32_t hash) {
  hash ^= hash >> 16;
  hash *= 0x85EBCA6Bu;
  hash ^= hash >> 13;
  hash *= 0xC2B2AE35u;
  hash ^= hash >> 16;
  return hash;
}

// Per ten thousand: 0.2 % silence, 0.2 % trickle, about 32 % fast failures.
Answer Choose(uint32_t seed, int cycle, int thread, int report, int attempt, bool primary) {
  uint32_t hash = 2166136261u;
  for (uint32_t value : {seed, static_cast<uint32_t>(cycle), static_cast<uint32_t>(thread),
                         static_cast<uint32_t>(report), static_cast<uint32_t>(attempt),
                         primary ? 1u : 0u}) {
    hash = Mix(hash, value);
  }
  const uint32_t roll = Avalanche(hash) % 10000;
  if (roll < 20) return Answer::kSilence;
  if (roll < 40) return Answer::kTrickle;
  if (roll < 1300) return Answer::kStatus;
  if (roll < 2000) return Answer::kGarbage;
  if (roll < 2600) return Answer::kCutShort;
  if (roll < 3200) return Answer::kCloseUnanswered;
  if (roll < 4500) return Answer::kOkClose;
  if (roll < 5500) return Answer::kOkInParts;
  return Answer::kOk;
}

CollectorAction ActionFor(Answer answer, bool keepAliveWanted) {
  const std::string ok = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";
  const std::vector<std::string> parts = {"HTTP/1.1 200 OK\r\n", "Connection: close\r\n",
                                          "Content-Length: 2\r\n\r\n", "ok"};
  switch (answer) {
    case Answer::kOk: return CollectorAction::Ok(keepAliveWanted, "ok");
    case Answer::kOkClose: return CollectorAction::Raw(ok);
    case Answer::kOkInParts: return CollectorAction::InParts(parts, 0);
    case Answer::kStatus: return CollectorAction::Status(503, "Service Unavailable");
    case Answer::kGarbage: return CollectorAction::Raw("garbage\r\n\r\n");
    case Answer::kCutShort: return CollectorAction::CutShort(10, "abc");
    case Answer::kCloseUnanswered: return CollectorAction::Raw("");
    case Answer::kSilence: return CollectorAction::Silence(1300);
    case Answer::kTrickle: return CollectorAction::InParts(parts, 120);
  }
  return CollectorAction::Raw(ok);
}

uint32_t FromEnvironment(const char* name, uint32_t fallback) {
  const std::string value = e2e::EnvironmentValue(name);
  return value.empty() ? fallback : static_cast<uint32_t>(std::stoul(value));
}

struct ReportId {
  int cycle;
  int thread;
  int number;
  bool operator<(const ReportId& other) const {
    return std::tie(cycle, thread, number) < std::tie(other.cycle, other.thread, other.number);
  }
};

ReportId ReportIdOf(const e2e::ParsedUri& uri) {
  return {std::stoi("0" + uri.Get("c")), std::stoi("0" + uri.Get("t")),
          std::stoi("0" + uri.Get("i"))};
}

// One attempt as the collector saw it.
struct Attempt {
  int ec;
  bool primary;
  Answer answer;
  std::string guid;
};

// One failed attempt as the error log tells it.
struct LoggedFailure {
  int code;
  uint32_t status;
  int generation;
  bool primary;
  int ec;
};

struct ReportHistory {
  std::vector<Attempt> attempts;
  std::vector<LoggedFailure> failures;
};

// Whether failed attempts come in the order a report makes them: attempts 1
// to 4 of generation 1 (two to the collector host, two to fallbacks), then
// of generation 2 and so on; or the two of a last send at the quit, the
// second to a fallback. The quit may end either sequence early.
bool IsInOrder(const std::vector<LoggedFailure>& failures) {
  bool normal = true;
  for (size_t i = 0; i < failures.size() && normal; ++i) {
    const LoggedFailure& f = failures[i];
    const int ec = static_cast<int>(i % kAttempts) + 1;
    normal = f.generation == static_cast<int>(i / kAttempts) + 1 && f.ec == ec &&
             f.primary == (ec <= 2);
  }
  if (normal) return true;
  bool last = failures.size() <= 2;
  for (size_t i = 0; i < failures.size() && last; ++i) {
    last = failures[i].generation == 1 && failures[i].ec == static_cast<int>(i) + 1 &&
           failures[i].primary == (i == 0);
  }
  return last;
}

// What became of one report, as its attempts and error lines tell it.
enum class Fate { kDelivered, kGivenUp, kLostAtQuit };

// The counters that one report adds to, from its history.
struct ReportBooks {
  Fate fate;
  uint32_t attempts;           // every attempt it made, those the collector never saw too
  uint32_t failedGenerations;  // generations that ended without success (failreport)
  uint32_t resubmissions;      // generations that failed whole and came back (resumereport)
};

// Checks one report's history against itself and works out its books. The
// quit's deadline ends at most one attempt, the last one the report makes,
// and the collector may or may not have seen that attempt.
ReportBooks Audit(const ReportHistory& history) {
  const std::vector<LoggedFailure>& failures = history.failures;
  EXPECT_TRUE(IsInOrder(failures));
  const bool cut = !failures.empty() && failures.back().code == kCutByTheQuit;
  for (size_t i = 0; i + 1 < failures.size(); ++i) {
    EXPECT_NE(failures[i].code, kCutByTheQuit) << "the quit cut an attempt that was not the last";
  }
  // The seen attempts that the error lines judge by their answers: all but a
  // cut one.
  size_t judged = history.attempts.size();
  if (cut) {
    EXPECT_TRUE(judged == failures.size() || judged + 1 == failures.size());
    if (judged == failures.size()) --judged;
  }
  std::set<std::string> guids;
  std::multiset<std::pair<int, int>> failedAnswers;
  uint32_t successes = 0;
  for (size_t i = 0; i < history.attempts.size(); ++i) {
    const Attempt& attempt = history.attempts[i];
    guids.insert(attempt.guid);
    if (i >= judged) continue;
    if (Succeeds(attempt.answer)) {
      ++successes;
    } else {
      failedAnswers.insert({attempt.ec, FailureOf(attempt.answer).first});
    }
  }
  EXPECT_LE(guids.size(), 1u);
  EXPECT_LE(successes, cut ? 0u : 1u) << "a report was sent again after it was delivered";
  std::multiset<std::pair<int, int>> loggedFailures;
  std::map<int, uint32_t> failuresOfGeneration;
  for (const LoggedFailure& failure : failures) {
    EXPECT_EQ(failure.status, failure.code == 15 ? 503u : 0u);
    ++failuresOfGeneration[failure.generation];
    if (failure.code != kCutByTheQuit) loggedFailures.insert({failure.ec, failure.code});
  }
  EXPECT_EQ(loggedFailures, failedAnswers);
  if (!cut) {
    EXPECT_EQ(history.attempts.size(), failures.size() + successes);
  }

  ReportBooks books{Fate::kLostAtQuit, static_cast<uint32_t>(failures.size()) + successes, 0, 0};
  const int lastGeneration = failures.empty() ? 0 : failures.back().generation;
  for (const auto& generation : failuresOfGeneration) {
    const bool whole = generation.second == static_cast<uint32_t>(kAttempts) &&
                       !(cut && generation.first == lastGeneration);
    // The success of a delivered report ends the generation of its last
    // failures, unless that one failed whole.
    const bool succeededIn = successes == 1 && generation.first == lastGeneration && !whole;
    if (!succeededIn) ++books.failedGenerations;
    if (whole && generation.first < kGenerations) ++books.resubmissions;
  }
  if (successes == 1) {
    books.fate = Fate::kDelivered;
  } else if (!cut && failures.size() == static_cast<size_t>(kGenerations * kAttempts)) {
    books.fate = Fate::kGivenUp;
  }
  return books;
}

// Whatever happens to the test, the host threads are let go and joined and
// the library is stopped before the fixture unloads it. Used by the test
// thread; the host threads share only atomics and their own result rows.
class HostThreads {
 public:
  HostThreads(reportsdk_tools::SdkLibrary& sdk, std::atomic<bool>& release)
      : sdk_(sdk), release_(release) {}
  ~HostThreads() {
    release_ = true;
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    if (sdk_.IsLoaded()) sdk_.QuitReportSDK();
  }
  HostThreads(const HostThreads&) = delete;
  HostThreads& operator=(const HostThreads&) = delete;

  std::vector<std::thread> threads;

 private:
  reportsdk_tools::SdkLibrary& sdk_;
  std::atomic<bool>& release_;
};

class FaultSoakTest : public LibraryFixture {
 protected:
  // One start and quit cycle: results[t][i - 1] is 1 when report i of host
  // thread t was taken, 0 when it was refused.
  void RunCycle(uint32_t seed, int cycle, int perThread, bool settleFirst,
                std::vector<std::vector<int>>* results);
};

void FaultSoakTest::RunCycle(uint32_t seed, int cycle, int perThread, bool settleFirst,
                             std::vector<std::vector<int>>* results) {
  // Most reports go out paced, so that reports live through all their
  // generations. The rest come in a burst: the first host thread quits at a
  // moment the seed chooses while the others still report, and these keep
  // their last reports until the quit is over, when they must be refused.
  const int paced = perThread * 85 / 100;
  const int afterQuit = 10;
  ASSERT_GT(perThread - afterQuit - paced, 0) << "too few reports in a cycle";
  // Somewhere in the burst, before the reports that must come after it.
  const int quitAt =
      paced + 1 + static_cast<int>(Avalanche(Mix(seed, static_cast<uint32_t>(cycle))) %
                                   static_cast<uint32_t>(perThread - afterQuit - paced));
  results->assign(kThreads, std::vector<int>(perThread, -1));
  std::atomic<int> reported{0};
  std::atomic<bool> burst{false};
  std::atomic<bool> quitDone{false};
  std::atomic<bool> quitResult{false};
  std::atomic<bool> refusedRight{true};
  ASSERT_TRUE(sdk_.StartReportSDK("soakkey", "2.0", "soak"));
  HostThreads host(sdk_, burst);
  for (int t = 0; t < kThreads; ++t) {
    host.threads.emplace_back([&, t] {
      for (int i = 1; i <= perThread; ++i) {
        if (i == paced + 1) {
          while (!burst) platform::SleepMs(5);
        }
        if (t != 0 && i == perThread - afterQuit + 1) {
          while (!quitDone && burst) platform::SleepMs(1);
        }
        const std::string data = "c=" + std::to_string(cycle) + "&t=" + std::to_string(t) +
                                 "&i=" + std::to_string(i);
        (*results)[t][i - 1] = Send("soak", data, (i + t) % 3 != 0) ? 1 : 0;
        if (i % 50 == 0) {
          // Calls that may never be queued, whatever the collector does.
          if (sdk_.Report(nullptr, data.data(), static_cast<uint32_t>(data.size()), true) ||
              sdk_.Report("soak", data.data(), 0, false)) {
            refusedRight = false;
          }
        }
        ++reported;
        if (t == 0 && i == quitAt) {
          quitResult = sdk_.QuitReportSDK();
          quitDone = true;
        }
        platform::SleepMs(i <= paced ? 2 : (i % 4 == 0 ? 1 : 0));
      }
    });
  }
  ASSERT_TRUE(e2e::WaitFor([&] { return reported >= kThreads * paced; }, 600000));
  if (settleFirst) {
    // The worker is idle once no request has come for longer than any answer
    // takes.
    collectors_->WaitQuiet(1500);
  }
  burst = true;
  for (std::thread& thread : host.threads) thread.join();
  EXPECT_TRUE(quitResult);
  EXPECT_TRUE(refusedRight);
  EXPECT_FALSE(sdk_.QuitReportSDK());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = perThread - afterQuit + 1; i <= perThread; ++i) {
      EXPECT_EQ((*results)[t][i - 1], 0) << "a report after the quit was taken";
    }
  }
}

TEST_F(FaultSoakTest, BooksBalanceReportByReportUnderARandomCollectorAndQuitsAtRandomMoments) {
  const uint32_t seed = FromEnvironment("REPORTSDK_SOAK_SEED", kDefaultSeed);
  const int perThread =
      static_cast<int>(FromEnvironment("REPORTSDK_SOAK_REPORTS", kDefaultReports)) /
      (kThreads * kCycles);
  std::printf("soak seed %u, %d reports in %d cycles\n", seed, perThread * kThreads * kCycles,
              kCycles);
  collectors_->SetResponder([seed](const std::string& request) {
    const e2e::ParsedUri uri = e2e::ParseUri(UriOf(request));
    const ReportId id = ReportIdOf(uri);
    const Answer answer = Choose(seed, id.cycle, id.thread, id.number,
                                 std::stoi("0" + uri.Get("EC")), HostOf(request) == "127.0.0.1");
    return ActionFor(answer, WantsKeepAlive(request));
  });

  std::vector<std::vector<std::vector<int>>> results(kCycles);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_NO_FATAL_FAILURE(RunCycle(seed, cycle, perThread, cycle == 0, &results[cycle]));
  }

  const std::vector<SummaryLine> summaries = ReadSummaries(e2e::ReportLogPath());
  ASSERT_EQ(summaries.size(), 2u * kCycles);
  const std::vector<std::string> reportLog = LogTexts(e2e::ReportLogPath());
  EXPECT_EQ(std::count(reportLog.begin(), reportLog.end(), "startReportSDK"), kCycles);
  uint32_t attempts = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(summaries[2 * cycle].label, "beforeQuit");
    ASSERT_EQ(summaries[2 * cycle + 1].label, "afterQuit");
    EXPECT_EQ(summaries[2 * cycle + 1].Get("wait"), 0u);
    attempts += summaries[2 * cycle + 1].Get("firstconnect") +
                summaries[2 * cycle + 1].Get("resumeconnect");
  }
  // Every attempt reached a listening collector but at most one per quit,
  // which the quit cut before it was sent; wait for those, then for the last
  // records still on their way.
  EXPECT_TRUE(collectors_->WaitForTotal(attempts - kCycles, 10000));
  collectors_->WaitQuiet(300);

  // Reports taken and refused.
  std::map<ReportId, ReportHistory> histories;
  std::vector<uint32_t> accepted(kCycles, 0);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 1; i <= perThread; ++i) {
        ASSERT_NE(results[cycle][t][i - 1], -1);
        if (results[cycle][t][i - 1] == 1) {
          ++accepted[cycle];
          histories[{cycle, t, i}];
        }
      }
    }
  }

  // What the collector saw: only reports that were taken, each under one
  // GUID of its own.
  const auto requests = collectors_->AllRequests();
  EXPECT_LE(requests.size(), attempts);
  EXPECT_GE(requests.size() + kCycles, attempts);
  std::map<std::string, ReportId> reportOfGuid;
  for (const auto& request : requests) {
    const e2e::ParsedUri uri = e2e::ParseUri(UriOf(request.text));
    const ReportId id = ReportIdOf(uri);
    auto history = histories.find(id);
    ASSERT_NE(history, histories.end())
        << "the collector saw a report that was never queued: " << UriOf(request.text);
    const bool primary = HostOf(request.text) == "127.0.0.1";
    const int ec = std::stoi("0" + uri.Get("EC"));
    history->second.attempts.push_back(
        {ec, primary, Choose(seed, id.cycle, id.thread, id.number, ec, primary),
         uri.Get("guid")});
    const auto known = reportOfGuid.emplace(uri.Get("guid"), id);
    EXPECT_FALSE(known.first->second < id || id < known.first->second)
        << "two reports share GUID " << uri.Get("guid");
  }

  // The error log: one well-formed line per failed attempt. A report that
  // the collector never saw (the quit came first) has no line either.
  const std::regex errorLine(
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\thttp:([0-9]+)\t([0-9]+)\t"
      "\\[GET\\]\\[([1-5])\\]127\\.0\\.0\\.([1-8]):" + std::to_string(Port()) +
      "/c\\.gif\\?act=soak&smkdata=0&EC=([1-4])&enc=custom&guid=([-0-9a-f]{36})&sdkver=1\\.0\\.6");
  // A build with waits between rounds also logs each pause of the endpoint.
  const std::regex pauseLine("[-0-9a-f]{36}\tpause:[1-9][0-9]*\t127\\.0\\.0\\.1\tround:[1-9][0-9]*");
  std::vector<std::string> errors;
  uint32_t pauses = 0;
  for (const std::string& text : LogTexts(e2e::ErrorLogPath())) {
    if (text.empty()) continue;  // each start's reopened log begins with one
    if (text.find("\tpause:") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(text, pauseLine)) << "broken pause line: " << text;
      ++pauses;
      continue;
    }
    errors.push_back(text);
  }
  uint32_t pausedRounds = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    pausedRounds += summaries[2 * cycle + 1].Get("pausedreport");
  }
  // Every round counted after a pause follows one, and a pause is logged only
  // where the build waits at all.
  EXPECT_LE(pausedRounds, pauses);
  std::printf("soak: %u pauses, %u rounds after one\n", pauses, pausedRounds);
  uint32_t failedAttempts = 0;
  uint32_t unattributedCuts = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    failedAttempts += summaries[2 * cycle + 1].Get("failconnect");
  }
  EXPECT_EQ(errors.size(), failedAttempts);
  for (const std::string& text : errors) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, errorLine)) << "broken error line: " << text;
    const auto report = reportOfGuid.find(match[6].str());
    if (report == reportOfGuid.end()) {
      // The only attempt of a report, cut by the quit before its request
      // went out: which cycle it belongs to shows nowhere.
      EXPECT_EQ(std::stoi(match[1].str()), kCutByTheQuit) << text;
      ++unattributedCuts;
      continue;
    }
    histories[report->second].failures.push_back(
        {std::stoi(match[1].str()), static_cast<uint32_t>(std::stoul(match[2].str())),
         std::stoi(match[3].str()), match[4].str() == "1", std::stoi(match[5].str())});
  }

  // Report by report, each cycle's books: every report taken is delivered,
  // given up, or lost at the quit, and the counters add up to that. An
  // unattributed cut belongs to one cycle's books but to none of its reports.
  EXPECT_LE(unattributedCuts, static_cast<uint32_t>(kCycles));
  uint32_t allFailedGenerations = 0, allFailReports = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const SummaryLine& before = summaries[2 * cycle];
    const SummaryLine& after = summaries[2 * cycle + 1];
    uint32_t delivered = 0, givenUp = 0, lostAtQuit = 0, cycleAttempts = 0;
    uint32_t failedGenerations = 0, resubmissions = 0;
    for (const auto& entry : histories) {
      if (entry.first.cycle != cycle) continue;
      SCOPED_TRACE("report t=" + std::to_string(entry.first.thread) +
                   " i=" + std::to_string(entry.first.number));
      const ReportBooks books = Audit(entry.second);
      cycleAttempts += books.attempts;
      failedGenerations += books.failedGenerations;
      resubmissions += books.resubmissions;
      switch (books.fate) {
        case Fate::kDelivered: ++delivered; break;
        case Fate::kGivenUp: ++givenUp; break;
        case Fate::kLostAtQuit: ++lostAtQuit; break;
      }
    }
    const uint32_t counted = after.Get("firstconnect") + after.Get("resumeconnect");
    EXPECT_EQ(after.Get("firstreport"), accepted[cycle]);
    EXPECT_EQ(delivered, after.Get("succeedreport"));
    EXPECT_EQ(delivered, after.Get("succeedconnect"));
    EXPECT_EQ(givenUp, after.Get("normallost"));
    EXPECT_EQ(lostAtQuit, after.Get("quitlost"));
    EXPECT_EQ(after.Get("overflowlost"), 0u);
    // The identity of every "afterQuit" line of a quit.
    EXPECT_EQ(after.Get("firstreport"), after.Get("succeedreport") + after.Get("normallost") +
                                            after.Get("quitlost") + after.Get("overflowlost"));
    EXPECT_EQ(counted, after.Get("succeedconnect") + after.Get("failconnect"));
    EXPECT_TRUE(cycleAttempts == counted || cycleAttempts + 1 == counted);
    EXPECT_EQ(counted - cycleAttempts, after.Get("failreport") - failedGenerations);
    EXPECT_EQ(after.Get("resumereport"), resubmissions);
    allFailedGenerations += failedGenerations;
    allFailReports += after.Get("failreport");
    // The waiting reports of the "beforeQuit" line hold all that the quit
    // lost, but for the one the worker was sending when the quit began.
    EXPECT_LE(lostAtQuit, before.Get("wait") + 1);
    std::printf("soak cycle %d: %u reports taken, %u delivered, %u given up, %u lost at the "
                "quit (%u waiting), %u attempts\n",
                cycle, accepted[cycle], delivered, givenUp, lostAtQuit, before.Get("wait"),
                counted);
  }
  EXPECT_EQ(allFailReports, allFailedGenerations + unattributedCuts);
}

// The lifetime soak: a host runs in one process after another, all on the
// library built like the product, spool and journal and all, against the
// same random collector as the cycle soak. Each lifetime ends one of these
// ways, at a moment the seed chooses; a last lifetime meets a healthy
// collector and quits once it has sent everything. A killed lifetime may
// lose what it took within the journal's last interval; what it took before
// is delivered or on disk for the next start.
enum class Ending {
  kQuitWhileReporting,  // the quit comes while the host threads still report
  kQuitOnceSettled,     // the quit comes when the worker has nothing left to try
  kKillWhileReporting,
  kKillDuringQuit,      // at a moment of the quit's last sends or its spool
  kKillDuringStart,     // before, during or just after the start and its restore
  kKillOnceReported,    // when the host threads are done and the worker still tries
};

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::kQuitWhileReporting: return "quit while reporting";
    case Ending::kQuitOnceSettled: return "quit once settled";
    case Ending::kKillWhileReporting: return "killed while reporting";
    case Ending::kKillDuringQuit: return "killed during the quit";
    case Ending::kKillDuringStart: return "killed during the start";
    case Ending::kKillOnceReported: return "killed once reported";
  }
  return "";
}

constexpr Ending kEndings[] = {
    Ending::kQuitWhileReporting, Ending::kKillDuringQuit,  Ending::kQuitWhileReporting,
    Ending::kKillWhileReporting, Ending::kQuitOnceSettled, Ending::kKillDuringStart,
    Ending::kQuitWhileReporting, Ending::kKillDuringQuit,  Ending::kKillOnceReported,
};
constexpr int kLifetimes = static_cast<int>(sizeof kEndings / sizeof kEndings[0]) + 1;

// What the parent learnt of one lifetime.
struct Lifetime {
  Ending ending = Ending::kQuitOnceSettled;
  bool quit = false;  // the quit returned true; the counters of its summary are whole
  std::set<std::pair<int, int>> tried;  // (thread, number) of every Report begun
  std::set<std::pair<int, int>> took;   // and of every one that returned true
  // Of a killed lifetime, those that had returned true a journal's interval
  // and a margin before the kill: they are on disk by then.
  std::set<std::pair<int, int>> tookLongBeforeTheKill;
  std::vector<std::string> reportLog;
  std::vector<std::string> errorLog;
  // The reports on disk by GUID, before the lifetime began and after it ended.
  std::map<std::string, ReportId> spoolBefore;
  std::map<std::string, ReportId> spoolAfter;
};

std::map<std::string, ReportId> SpoolSnapshot() {
  std::map<std::string, ReportId> snapshot;
  for (const auto& report : e2e::ReportsOnDisk()) {
    snapshot[report->guid()] = ReportIdOf(e2e::ParseUri("/?" + report->query().substr(1)));
  }
  return snapshot;
}

std::vector<std::string> ProgressLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool WaitForProgress(const std::string& path, const std::string& line) {
  return e2e::WaitFor(
      [&] {
        const auto lines = ProgressLines(path);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      },
      60000);
}

// One attempt as the collector answered it, in the lifetime it came in.
struct AnsweredAttempt {
  ReportId id;
  std::string guid;
  bool success;
  int lifetime;
};

// How long before a kill a report must have been accepted to be on disk at
// the kill: the journal's interval and a margin for a busy machine.
uint32_t JournaledBeforeKillMs() { return settings::kJournalIntervalMs + 400; }

std::set<std::pair<int, int>> TookIn(const std::vector<std::string>& lines) {
  std::set<std::pair<int, int>> took;
  for (const std::string& line : lines) {
    int t = 0, i = 0;
    if (std::sscanf(line.c_str(), "took %d %d", &t, &i) == 2) took.insert({t, i});
  }
  return took;
}

class LifetimeSoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    port_ = static_cast<uint16_t>(std::stoi("0" + e2e::EnvironmentValue("REPORTSDK_RELIABILITY_PORT")));
    ASSERT_NE(port_, 0) << "REPORTSDK_RELIABILITY_PORT is not set";
    collectors_ = std::make_unique<CollectorSet>(port_);
    ASSERT_TRUE(collectors_->listening());
    e2e::RemoveLogs();
    e2e::RemoveSpoolFiles();
  }
  void TearDown() override { e2e::RemoveSpoolFiles(); }

  void Run(int number, Ending ending, int perThread, uint32_t moment, Lifetime* life);
  // Kills the child after milliseconds, noting in life the reports it had
  // taken JournaledBeforeKillMs() before.
  void KillAfter(testing::ChildProcess& child, uint32_t milliseconds,
                 const std::string& progress, Lifetime* life);

  testing::TempDir temp_;
  uint16_t port_ = 0;
  std::unique_ptr<CollectorSet> collectors_;
  std::atomic<bool> healthy_{false};
  std::atomic<int> lifetime_{0};
  std::mutex answeredMutex_;
  std::vector<AnsweredAttempt> answered_;  // guarded by answeredMutex_
  uint32_t startMs_ = 100;                 // how long a process takes to start the library
};

void LifetimeSoakTest::KillAfter(testing::ChildProcess& child, uint32_t milliseconds,
                                 const std::string& progress, Lifetime* life) {
  const uint32_t journaled = JournaledBeforeKillMs();
  if (milliseconds >= journaled) {
    platform::SleepMs(milliseconds - journaled);
    life->tookLongBeforeTheKill = TookIn(ProgressLines(progress));
    platform::SleepMs(journaled);
  } else {
    platform::SleepMs(milliseconds);
  }
  child.Kill();
}

void LifetimeSoakTest::Run(int number, Ending ending, int perThread, uint32_t moment,
                           Lifetime* life) {
  const std::string progress = temp_.text() + "/progress" + std::to_string(number);
  const std::string quit = temp_.text() + "/quit" + std::to_string(number);
  const uint32_t reportingMs = 3 * static_cast<uint32_t>(perThread);
  life->ending = ending;
  testing::ChildProcess child;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.Start({kSoakLifetimeFlag,
                           e2e::EnvironmentValue("REPORTSDK_RELIABILITY_SPOOL_LIBRARY"),
                           std::to_string(number), std::to_string(kThreads),
                           std::to_string(perThread), progress, quit}));
  if (ending == Ending::kKillDuringStart) {
    KillAfter(child, moment % (2 * startMs_ + 1), progress, life);
  } else {
    ASSERT_TRUE(WaitForProgress(progress, "started"));
    startMs_ = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - begun)
                                         .count());
    switch (ending) {
      case Ending::kQuitWhileReporting:
      case Ending::kKillDuringQuit:
        platform::SleepMs(moment % reportingMs);
        break;
      case Ending::kKillWhileReporting:
        KillAfter(child, moment % reportingMs, progress, life);
        break;
      case Ending::kKillOnceReported:
        // Every report was taken a journal's interval and more before the
        // kill, which comes while failed ones wait for their next attempt.
        ASSERT_TRUE(WaitForProgress(progress, "reported"));
        KillAfter(child, JournaledBeforeKillMs() + moment % 1000, progress, life);
        break;
      case Ending::kQuitOnceSettled:
        ASSERT_TRUE(WaitForProgress(progress, "reported"));
        collectors_->WaitQuiet(1500);
        break;
      case Ending::kKillDuringStart:
        break;
    }
    if (ending != Ending::kKillWhileReporting && ending != Ending::kKillOnceReported) {
      testing::WriteQuitFile(quit);
      if (ending == Ending::kKillDuringQuit) {
        ASSERT_TRUE(WaitForProgress(progress, "quitting"));
        KillAfter(child, moment % (settings::kQuitTimeoutMs + 300), progress, life);
      } else {
        EXPECT_EQ(child.Wait(), 0);
      }
    }
  }
  // The process has ended: whatever it sent has arrived once no collector has
  // a connection open or waiting. Under Wine a connection of an ended host
  // now and then stays open at the collector's end with nothing more on it;
  // then the collectors' quiet stands for the end, and the books below still
  // hold every report to account.
  if (!collectors_->WaitIdle(10000)) {
    std::printf("lifetime %d: a connection stayed open after the host ended\n", number);
    collectors_->WaitQuiet(1500);
  }
  for (const std::string& line : ProgressLines(progress)) {
    int t = 0, i = 0;
    if (std::sscanf(line.c_str(), "try %d %d", &t, &i) == 2) life->tried.insert({t, i});
    if (line == "quit 1") life->quit = true;
  }
  life->took = TookIn(ProgressLines(progress));
  life->reportLog = LogTexts(e2e::ReportLogPath());
  for (const std::string& text : LogTexts(e2e::ErrorLogPath())) {
    if (!text.empty()) life->errorLog.push_back(text);
  }
  e2e::RemoveLogs();
}

TEST_F(LifetimeSoakTest, BooksBalanceAcrossProcessLifetimesEndedByQuitsAndKills) {
  const uint32_t seed = FromEnvironment("REPORTSDK_SOAK_SEED", kDefaultSeed);
  const int perThread =
      static_cast<int>(FromEnvironment("REPORTSDK_SOAK_REPORTS", kDefaultReports)) /
      (kThreads * kLifetimes);
  std::printf("lifetime soak seed %u, %d reports in %d lifetimes\n", seed,
              perThread * kThreads * kLifetimes, kLifetimes);
  collectors_->SetResponder([this, seed](const std::string& request) {
    const e2e::ParsedUri uri = e2e::ParseUri(UriOf(request));
    const ReportId id = ReportIdOf(uri);
    const Answer answer =
        healthy_ ? Answer::kOk
                 : Choose(seed, id.cycle, id.thread, id.number, std::stoi("0" + uri.Get("EC")),
                          HostOf(request) == "127.0.0.1");
    {
      std::lock_guard<std::mutex> lock(answeredMutex_);
      answered_.push_back({id, uri.Get("guid"), Succeeds(answer), lifetime_.load()});
    }
    return ActionFor(answer, WantsKeepAlive(request));
  });

  std::vector<Lifetime> lifetimes(kLifetimes);
  for (int number = 0; number < kLifetimes; ++number) {
    const bool last = number + 1 == kLifetimes;
    const Ending ending = last ? Ending::kQuitOnceSettled : kEndings[number];
    SCOPED_TRACE("lifetime " + std::to_string(number) + ", " + EndingName(ending));
    healthy_ = last;
    lifetime_ = number;
    Lifetime& life = lifetimes[number];
    life.spoolBefore = SpoolSnapshot();
    const uint32_t moment = Avalanche(Mix(Mix(seed, static_cast<uint32_t>(number)), 0x51F00Du));
    ASSERT_NO_FATAL_FAILURE(Run(number, ending, perThread, moment, &life));
    life.spoolAfter = SpoolSnapshot();
  }

  // Every request is of a report that was queued, under the one GUID of that
  // report in every lifetime, on disk too. A report is sent again after a
  // success only when the quit cut the attempt that got it, so the library
  // never learnt of it, or when a kill came while the worker was sending it,
  // before it ended the report in the journal, so the next start took the
  // report back: at most one report per killed lifetime.
  std::map<std::string, ReportId> reportOfGuid;
  std::map<ReportId, std::string> guidOfReport;
  const auto bind = [&](const std::string& guid, const ReportId& id) {
    const auto byGuid = reportOfGuid.emplace(guid, id);
    EXPECT_FALSE(byGuid.first->second < id || id < byGuid.first->second)
        << "two reports share GUID " << guid;
    const auto byReport = guidOfReport.emplace(id, guid);
    EXPECT_EQ(byReport.first->second, guid) << "a report changed its GUID";
  };
  std::map<ReportId, uint32_t> successes;
  std::map<ReportId, std::set<int>> succeededIn;
  for (const AnsweredAttempt& attempt : answered_) {
    ASSERT_GE(attempt.id.cycle, 0);
    ASSERT_LT(attempt.id.cycle, kLifetimes);
    ASSERT_EQ(lifetimes[attempt.id.cycle].tried.count({attempt.id.thread, attempt.id.number}), 1u)
        << "the collector saw a report that was never queued";
    bind(attempt.guid, attempt.id);
    if (attempt.success) {
      ++successes[attempt.id];
      succeededIn[attempt.id].insert(attempt.lifetime);
    }
  }
  std::set<ReportId> reports;
  for (int number = 0; number < kLifetimes; ++number) {
    for (const auto& took : lifetimes[number].took) reports.insert({number, took.first, took.second});
    for (const auto& onDisk : lifetimes[number].spoolAfter) {
      bind(onDisk.first, onDisk.second);
      reports.insert(onDisk.second);
    }
  }
  for (const auto& entry : successes) reports.insert(entry.first);
  const std::regex cutLine("http:16\t.*&guid=([-0-9a-f]{36})&.*");
  std::map<std::string, uint32_t> cuts;
  for (const Lifetime& life : lifetimes) {
    for (const std::string& text : life.errorLog) {
      std::smatch match;
      if (std::regex_search(text, match, cutLine)) ++cuts[match[1].str()];
    }
  }
  uint32_t deliveredAgainAfterAKill = 0;
  std::map<int, uint32_t> unnotedIn;
  for (const auto& entry : successes) {
    const std::string& guid = guidOfReport[entry.first];
    uint32_t unnoted = 0;
    for (int number : succeededIn[entry.first]) {
      if (lifetimes[number].spoolAfter.count(guid) != 0 && !lifetimes[number].quit) {
        ++unnoted;
        ++unnotedIn[number];
      }
    }
    deliveredAgainAfterAKill += unnoted;
    EXPECT_LE(entry.second, 1 + cuts[guid] + unnoted)
        << "a report was sent again after it was delivered: " << guid;
  }
  // A worker ends a delivered report in the journal before its next
  // exchange: only the one in flight at the kill is left on disk.
  for (const auto& entry : unnotedIn) {
    EXPECT_LE(entry.second, 1u) << "lifetime " << entry.first
                                << " left delivered reports on disk at its kill";
  }

  // What a killed lifetime took long enough before its kill is on disk for
  // the next start, unless it was delivered already or given up: its last
  // attempt of its last round failed.
  const std::regex lastAttemptLine("\thttp:([0-9]+)\t[0-9]+\t\\[GET\\]\\[" +
                                   std::to_string(kGenerations) + "\\][^?]*\\?.*&EC=" +
                                   std::to_string(kAttempts) + "&.*&guid=([-0-9a-f]{36})&");
  for (int number = 0; number < kLifetimes; ++number) {
    const Lifetime& life = lifetimes[number];
    std::set<std::string> givenUp;
    for (const std::string& text : life.errorLog) {
      std::smatch match;
      if (std::regex_search(text, match, lastAttemptLine) &&
          std::stoi(match[1].str()) != kCutByTheQuit) {
        givenUp.insert(match[2].str());
      }
    }
    for (const auto& took : life.tookLongBeforeTheKill) {
      const ReportId id{number, took.first, took.second};
      const std::string& guid = guidOfReport[id];
      EXPECT_TRUE(successes.count(id) != 0 || life.spoolAfter.count(guid) != 0 ||
                  givenUp.count(guid) != 0)
          << "lifetime " << number << " lost a report it had journaled: thread " << took.first
          << ", report " << took.second;
    }
  }

  // A report that no success reached is lost in the lifetime that held it
  // last: the one that queued it when no quit kept it on disk, else the one
  // after the last that left it on disk, which took it.
  std::vector<uint32_t> lostIn(kLifetimes, 0);
  uint32_t delivered = 0;
  for (const ReportId& id : reports) {
    if (successes.count(id) != 0) {
      ++delivered;
      continue;
    }
    int holder = id.cycle;
    for (int number = id.cycle; number < kLifetimes; ++number) {
      if (lifetimes[number].spoolAfter.count(guidOfReport[id]) != 0) holder = number + 1;
    }
    ASSERT_LT(holder, kLifetimes) << "a report is still on disk after the last lifetime";
    ++lostIn[holder];
  }

  // Each lifetime that quit balances its own books; those killed have none.
  for (int number = 0; number < kLifetimes; ++number) {
    const Lifetime& life = lifetimes[number];
    SCOPED_TRACE("lifetime " + std::to_string(number) + ", " + EndingName(life.ending));
    std::printf("lifetime %d, %s: %zu reports taken (%zu journaled before the kill), %zu "
                "restored, %zu kept on disk, %u lost%s\n",
                number, EndingName(life.ending), life.took.size(),
                life.tookLongBeforeTheKill.size(), life.spoolBefore.size(),
                life.spoolAfter.size(), lostIn[number], life.quit ? "" : " (not counted)");
    if (!life.quit) continue;
    const std::vector<SummaryLine> summaries = SummariesIn(life.reportLog);
    ASSERT_EQ(summaries.size(), 2u);
    ASSERT_EQ(summaries[1].label, "afterQuit");
    const SummaryLine& after = summaries[1];
    // The identity of one lifetime: what it queued and took back from disk
    // was delivered, lost or kept on disk again.
    EXPECT_EQ(after.Get("firstreport") + after.Get("restored"),
              after.Get("succeedreport") + after.Get("normallost") + after.Get("quitlost") +
                  after.Get("overflowlost") + after.Get("spooled"));
    EXPECT_EQ(after.Get("firstreport"), life.took.size());
    EXPECT_EQ(after.Get("restored"), life.spoolBefore.size());
    EXPECT_EQ(after.Get("spooled"), life.spoolAfter.size());
    EXPECT_EQ(after.Get("normallost") + after.Get("quitlost") + after.Get("overflowlost"),
              lostIn[number]);
    EXPECT_EQ(after.Get("overflowlost") + after.Get("errorlost") + after.Get("spoollost") +
                  after.Get("journallost"),
              0u);
    EXPECT_EQ(life.errorLog.size(), after.Get("failconnect"));
  }
  // Across lifetimes: what was kept is taken back by the next start, and
  // the last one, with a healthy collector, left nothing behind.
  const auto guids = [](const std::map<std::string, ReportId>& snapshot) {
    std::set<std::string> keys;
    for (const auto& entry : snapshot) keys.insert(entry.first);
    return keys;
  };
  for (int number = 0; number + 1 < kLifetimes; ++number) {
    EXPECT_EQ(guids(lifetimes[number].spoolAfter), guids(lifetimes[number + 1].spoolBefore));
  }
  EXPECT_TRUE(lifetimes.back().spoolAfter.empty());
  EXPECT_EQ(lostIn.back(), 0u);
  for (const std::string& name : e2e::SpoolFileNames()) {
    EXPECT_EQ(name.substr(name.find('.')), ".lock") << "left in the spool folder: " << name;
  }
  std::printf("lifetime soak: %zu reports, %u delivered (%u again after a kill), %zu attempts\n",
              reports.size(), delivered, deliveredAgainAfterAKill, answered_.size());
}

}  // namespace
}  // namespace reliability
}  // namespace reportsdk
