// A host program in C++: a guard object quits the library on every way out
// of the scope that started it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "reportsdk.h"

class ReportSession {
 public:
  ReportSession(const char* appkey, const char* ver, const char* from)
      : started_(StartReportSDK(appkey, ver, from)) {}
  ~ReportSession() {
    if (started_) QuitReportSDK();
  }
  ReportSession(const ReportSession&) = delete;
  ReportSession& operator=(const ReportSession&) = delete;

  // False when this object did not start the library (it was running already).
  bool started() const { return started_; }

  // True when the event was queued for sending.
  bool Send(const std::string& act, const std::string& data, bool keepAlive = true) const {
    return Report(act.c_str(), data.data(), static_cast<uint32_t>(data.size()), keepAlive);
  }

 private:
  const bool started_;
};

int main() {
  ReportSession session("my-app-key", "2.4.1", "setup");
  if (!session.started()) {
    std::fprintf(stderr, "the library was already started\n");
    return 1;
  }
  // One start per process: a second one answers false and changes nothing.
  ReportSession again("other-key", "0.0", "");
  if (again.started()) {
    std::fprintf(stderr, "a second start must answer false\n");
    return 1;
  }
  // The data may hold any bytes; its length is passed, not read up to a NUL.
  const std::string data("user=7&note=a\0b", 15);
  if (!session.Send("login", data)) {
    std::fprintf(stderr, "the event was not queued\n");
    return 1;
  }
  std::printf("reported one event; the guard quits\n");
  return 0;
}
