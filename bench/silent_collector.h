#pragma once
// A collector that takes connections and never answers, so that every send
// attempt waits out its full timeout and the queue grows behind it.

#include <cstdint>

namespace reportsdk {
namespace bench {

// Used by the benchmark's thread. The kernel completes the connections into
// the listen backlog; nothing ever accepts or reads them.
class SilentCollector {
 public:
  explicit SilentCollector(uint16_t port);  // listens on 127.0.0.1:port
  ~SilentCollector();
  SilentCollector(const SilentCollector&) = delete;
  SilentCollector& operator=(const SilentCollector&) = delete;

  bool IsListening() const { return socket_ >= 0; }
  // Stops listening: the waiting connections are reset and later ones are
  // refused at once, so the library's quit drains quickly.
  void Close();

 private:
  int socket_ = -1;
};

}  // namespace bench
}  // namespace reportsdk
