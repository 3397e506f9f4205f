// Feeds arbitrary bytes to the response parser the way the receive loop
// does, in chunks of at most one receive buffer, and checks what a hostile
// collector must never achieve: a crash or out-of-bounds read (the
// sanitizers), a result other than the two the parser may give, a response
// text that outgrows its bound, an interim response taken for the answer, a
// connection judged reusable after a response of unknown length, or an
// answer that depends on how the bytes were split.
//
// Input: one byte that chooses the chunking, then the response bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/http_connection.h"
#include "transport/http_response_parser.h"
#include "transport/transport_result.h"

namespace {

using reportsdk::HttpResponseState;

struct Outcome {
  bool finished = false;
  int result = -1;
  size_t consumed = 0;  // bytes fed up to and including the finishing chunk
  HttpResponseState state{};
};

void Require(bool condition) {
  if (!condition) std::abort();
}

// Chunk sizes from 1 to the receive buffer size, drawn from a small
// generator seeded by the chunking byte; its low bits pick how small the
// chunks tend to be, so single bytes and full buffers both occur. One per
// input, on the fuzzing thread.
class Chunker {
 public:
  explicit Chunker(uint8_t seed)
      : state_(0x9E3779B9u ^ seed), limit_(kLimits[seed & 3]) {}

  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % limit_;
  }

 private:
  static constexpr uint32_t kLimits[4] = {1, 7, 64,
                                          reportsdk::CHttpConnection::kReceiveBufferSize};
  uint32_t state_;
  const uint32_t limit_;
};

Outcome Parse(const std::string& response, Chunker* chunker) {
  Outcome outcome;
  std::string text;
  size_t fed = 0;
  while (fed < response.size()) {
    const size_t size = chunker != nullptr ? chunker->Next() : response.size();
    const size_t take = size < response.size() - fed ? size : response.size() - fed;
    text.append(response, fed, take);
    fed += take;
    int result = -1;
    if (reportsdk::ParseResponse(text, outcome.state, &result)) {
      outcome.finished = true;
      outcome.result = result;
      outcome.consumed = fed;
      return outcome;
    }
    // Waiting for more bytes, the parser holds at most the header block.
    Require(text.size() <= reportsdk::kMaxHeaderBlockBytes);
    Require(outcome.state.headersComplete || outcome.state.bodyReceived == 0);
  }
  outcome.consumed = fed;
  return outcome;
}

bool SameAnswer(const Outcome& a, const Outcome& b) {
  if (a.finished != b.finished) return false;
  if (!a.finished) return true;
  if (a.result != b.result) return false;
  if (a.result != reportsdk::kTransportOk) return true;
  return a.state.statusCode == b.state.statusCode && a.state.keepAlive == b.state.keepAlive &&
         a.state.contentLength == b.state.contentLength &&
         a.state.bodyOffset == b.state.bodyOffset &&
         a.state.contentLengthSeen == b.state.contentLengthSeen &&
         a.state.transferEncodingSeen == b.state.transferEncodingSeen &&
         a.state.interimBytes == b.state.interimBytes &&
         reportsdk::ResponseLengthKnown(a.state) == reportsdk::ResponseLengthKnown(b.state);
}

// What a complete response (result 0) must look like.
void RequireComplete(const HttpResponseState& state) {
  Require(state.headersComplete);
  Require(state.statusCode < 100 || state.statusCode > 199);
  Require(state.interimBytes + state.bodyOffset <= reportsdk::kMaxHeaderBlockBytes);
  if (!reportsdk::StatusHasNoBody(state.statusCode)) {
    Require(state.bodyReceived >= state.contentLength);
  }
  if (reportsdk::ResponseLengthKnown(state) && !reportsdk::StatusHasNoBody(state.statusCode)) {
    Require(state.contentLengthSeen && !state.transferEncodingSeen);
    Require(state.bodyReceived == state.contentLength);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string response(reinterpret_cast<const char*>(data) + 1, size - 1);
  Chunker chunker(data[0]);
  const Outcome chunked = Parse(response, &chunker);
  if (chunked.finished) {
    Require(chunked.result == reportsdk::kTransportOk ||
            chunked.result == reportsdk::kTransportBadResponse);
    if (chunked.result == reportsdk::kTransportOk) RequireComplete(chunked.state);
  }
  // The same bytes in one piece give the same answer.
  const Outcome whole = Parse(response.substr(0, chunked.consumed), nullptr);
  Require(SameAnswer(chunked, whole));
  return 0;
}
