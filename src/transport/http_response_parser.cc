#include "transport/http_response_parser.h"

#include <algorithm>
#include <limits>

#include "transport/transport_result.h"

namespace reportsdk {
namespace {

// The C locale's isspace set, spelled out so no locale can change it.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(const std::string& text, const char* expected) {
  size_t i = 0;
  for (; expected[i] != '\0'; ++i) {
    if (i == text.size() || LowerAscii(text[i]) != LowerAscii(expected[i])) return false;
  }
  return i == text.size();
}

std::string Trimmed(const std::string& text, size_t begin, size_t end) {
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Leading decimal digits of text[begin, end) as an unsigned 32-bit number;
// trailing text is ignored. False when no digit leads or the number does not
// fit, so neither a sign nor an overlong value can turn into a wrapped one.
bool ReadUnsigned(const std::string& text, size_t begin, size_t end, uint32_t* value) {
  if (begin == end || !IsDigit(text[begin])) return false;
  uint64_t number = 0;
  for (size_t i = begin; i < end && IsDigit(text[i]); ++i) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > std::numeric_limits<uint32_t>::max()) return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

// The second whitespace-separated token of the status line, when it reads as
// a number; otherwise the status code stays as it is.
void ReadStatusCode(const std::string& text, size_t lineEnd, HttpResponseState& state) {
  size_t i = 0;
  while (i < lineEnd && IsSpace(text[i])) ++i;
  while (i < lineEnd && !IsSpace(text[i])) ++i;
  while (i < lineEnd && IsSpace(text[i])) ++i;
  if (i == lineEnd) return;
  size_t tokenEnd = i;
  while (tokenEnd < lineEnd && !IsSpace(text[tokenEnd])) ++tokenEnd;
  uint32_t code = 0;
  if (ReadUnsigned(text, i, tokenEnd, &code)) state.statusCode = code;
}

void ReadHeaderLine(const std::string& text, size_t begin, size_t end,
                    HttpResponseState& state) {
  const size_t colon = static_cast<size_t>(
      std::find(text.begin() + begin, text.begin() + end, ':') - text.begin());
  if (colon == end) return;
  const std::string name = Trimmed(text, begin, colon);
  const std::string value = Trimmed(text, colon + 1, end);
  if (name.empty() || value.empty()) return;
  if (!state.keepAlive && EqualsIgnoringCase(name, "Connection") &&
      EqualsIgnoringCase(value, "Keep-Alive")) {
    state.keepAlive = true;
    return;
  }
  if (EqualsIgnoringCase(name, "Content-Length")) {
    if (ReadUnsigned(value, 0, value.size(), &state.contentLength)) state.contentLengthSeen = true;
  } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
    state.transferEncodingSeen = true;
  } else if (EqualsIgnoringCase(name, "Retry-After")) {
    state.retryAfter = value.size() <= kMaxRetryAfterBytes ? value : std::string();
  }
}

bool IsInterim(uint32_t statusCode) { return statusCode >= 100 && statusCode <= 199; }

// Drops the interim response that ends at headerEnd from text and starts
// afresh on what follows, keeping the count of the bytes skipped.
void SkipInterimResponse(std::string& text, size_t headerEnd, HttpResponseState& state) {
  const uint32_t skipped = state.interimBytes + static_cast<uint32_t>(headerEnd);
  text.erase(0, headerEnd);
  state = HttpResponseState{};
  state.interimBytes = skipped;
}

// Reads the lines available at the scan offset, skipping interim responses.
// True when the response is finished inside the header block (result set);
// false otherwise.
bool ParseHeaderBlock(std::string& text, HttpResponseState& state, int* result) {
  while (!state.headersComplete) {
    const size_t lineEnd = text.find("\r\n", state.scanOffset);
    if (lineEnd == std::string::npos) {
      if (state.interimBytes + text.size() <= kMaxHeaderBlockBytes) return false;
      *result = kTransportBadResponse;
      return true;
    }
    const size_t next = lineEnd + 2;
    if (state.scanOffset == 0) {
      if (lineEnd < 4 || text.compare(0, 4, "HTTP") != 0) {
        *result = kTransportBadResponse;
        return true;
      }
      ReadStatusCode(text, lineEnd, state);
    } else if (lineEnd == state.scanOffset) {
      if (state.interimBytes + next > kMaxHeaderBlockBytes) {
        *result = kTransportBadResponse;
        return true;
      }
      if (IsInterim(state.statusCode)) {
        SkipInterimResponse(text, next, state);
        continue;
      }
      state.bodyOffset = static_cast<uint32_t>(next);
      state.headersComplete = true;
    } else {
      ReadHeaderLine(text, state.scanOffset, lineEnd, state);
    }
    state.scanOffset = static_cast<uint32_t>(next);
  }
  return false;
}

}  // namespace

bool StatusHasNoBody(uint32_t statusCode) {
  return IsInterim(statusCode) || statusCode == 204 || statusCode == 304;
}

bool ResponseLengthKnown(const HttpResponseState& state) {
  if (StatusHasNoBody(state.statusCode)) return state.bodyReceived == 0;
  return state.contentLengthSeen && !state.transferEncodingSeen &&
         state.bodyReceived == state.contentLength;
}

bool ParseResponse(std::string& responseText, HttpResponseState& state, int* result) {
  if (ParseHeaderBlock(responseText, state, result)) return true;
  if (!state.headersComplete) return false;
  state.bodyReceived += responseText.size() - state.bodyOffset;
  responseText.resize(state.bodyOffset);
  if (!StatusHasNoBody(state.statusCode) && state.bodyReceived < state.contentLength) return false;
  *result = kTransportOk;
  return true;
}

}  // namespace reportsdk
