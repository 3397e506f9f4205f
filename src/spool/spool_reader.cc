#include "spool/spool_reader.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "spool/crc32.h"
#include "spool/spool_format.h"

namespace reportsdk {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// Sequential reads through one buffer: a look at the next bytes without
// taking them, and reads and skips of any length in chunks, so that a length
// field larger than the file costs no more memory than the file has.
class SpoolInput {
 public:
  SpoolInput(platform::Env* env, std::FILE* file, uint64_t maxBytes)
      : env_(env), file_(file), left_(maxBytes) {}

  // Not 0 once a read has failed: its error code.
  uint32_t error() const { return error_; }
  // Whether the bound of bytes, rather than the file's end, stopped the reads
  // and the file goes on past it.
  bool StoppedShort() {
    if (left_ != 0 || error_ != 0) return false;
    char extra = 0;
    uint32_t error = 0;
    return env_->ReadFromStream(file_, &extra, 1, &error) == 1;
  }

  // Up to count (at most kChunkBytes) bytes ahead; *available says how many
  // there are before the end of the file.
  const char* Peek(size_t count, size_t* available) {
    Fill(count);
    *available = std::min(count, Buffered());
    return buffer_.data() + start_;
  }

  // Takes count bytes that Peek has shown.
  void Consume(size_t count) { start_ += count; }

  // False when the file ends first; what there was is consumed.
  bool Read(size_t count, std::string* out) {
    out->clear();
    while (out->size() < count) {
      const size_t want = std::min(count - out->size(), kChunkBytes);
      size_t available = 0;
      const char* data = Peek(want, &available);
      if (available == 0) return false;
      out->append(data, available);
      Consume(available);
    }
    return true;
  }

 private:
  size_t Buffered() const { return end_ - start_; }

  void Fill(size_t count) {
    if (Buffered() >= count || atEnd_) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    end_ -= start_;
    start_ = 0;
    buffer_.resize(std::max(kChunkBytes, count));
    while (end_ < count) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(buffer_.size() - end_, left_));
      const size_t got = want == 0 ? 0 : env_->ReadFromStream(file_, buffer_.data() + end_, want,
                                                              &error_);
      end_ += got;
      left_ -= got;
      if (got < want || want == 0) {
        atEnd_ = true;
        break;
      }
    }
  }

  platform::Env* env_;
  std::FILE* file_;
  uint64_t left_;
  uint32_t error_ = 0;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
};

// Moves input to the next intact frame header, or to the end of the file.
// The caller has consumed at least the first byte of the damage.
void SkipToNextRecord(SpoolInput& input) {
  for (;;) {
    size_t available = 0;
    const char* data = input.Peek(kChunkBytes, &available);
    if (available < kSpoolRecordHeaderSize) {
      input.Consume(available);
      return;
    }
    const size_t last = available - kSpoolRecordHeaderSize;
    for (size_t at = 0; at <= last; ++at) {
      uint32_t length = 0;
      uint32_t crc = 0;
      if (DecodeSpoolRecordHeader(data + at, &length, &crc)) {
        input.Consume(at);
        return;
      }
    }
    // The last bytes may begin a header that the next chunk completes.
    input.Consume(last + 1);
  }
}

}  // namespace

SpoolContents ReadSpoolFile(platform::Env* env, std::FILE* file, size_t maxReports,
                            uint64_t maxBytes) {
  SpoolContents contents;
  SpoolInput input(env, file, maxBytes);
  size_t available = 0;
  const char* header = input.Peek(kSpoolFileHeaderSize, &available);
  uint32_t version = 0;
  const size_t headerSize =
      DecodeSpoolFileHeader(header, available, &version, &contents.declared);
  if (headerSize != 0) {
    contents.version = version;
    input.Consume(headerSize);
  } else {
    // Records of a damaged file may still be whole; they are read as this
    // version's, and each must pass its own checks.
    ++contents.damaged;
    version = kSpoolFormatVersion;
    if (available > 0) {
      input.Consume(1);
      SkipToNextRecord(input);
    }
  }

  // A journal's later record of a GUID replaces its earlier one, and an end
  // record takes it out; spool files hold each GUID once and no end record.
  std::unordered_map<std::string, size_t> slotOfGuid;
  size_t open = 0;
  std::string payload;
  std::string endedGuid;
  for (;;) {
    const char* frame = input.Peek(kSpoolRecordHeaderSize, &available);
    if (available == 0) {
      if (input.StoppedShort()) ++contents.damaged;
      break;
    }
    if (available < kSpoolRecordHeaderSize) {
      ++contents.damaged;
      break;
    }
    uint32_t length = 0;
    uint32_t crc = 0;
    if (!DecodeSpoolRecordHeader(frame, &length, &crc)) {
      ++contents.damaged;
      input.Consume(1);
      SkipToNextRecord(input);
      continue;
    }
    input.Consume(kSpoolRecordHeaderSize);
    if (!input.Read(length, &payload)) {
      ++contents.damaged;
      break;
    }
    std::shared_ptr<CConnectData> report;
    const bool readable = version == kSpoolFormatVersion || version == kSpoolFirstFormatVersion;
    const bool intact = readable && Crc32(payload.data(), payload.size()) == crc;
    if (intact && DecodeSpoolEndPayload(payload.data(), payload.size(), &endedGuid)) {
      const auto found = slotOfGuid.find(endedGuid);
      if (found != slotOfGuid.end()) {
        contents.reports[found->second].reset();
        slotOfGuid.erase(found);
        --open;
      }
      continue;
    }
    if (intact) report = DecodeSpoolPayload(payload.data(), payload.size());
    if (!report) {
      ++contents.damaged;
      continue;
    }
    const auto found = slotOfGuid.find(report->guid());
    if (found != slotOfGuid.end()) {
      contents.reports[found->second] = std::move(report);
      continue;
    }
    // Everything from the first report beyond the limit on is one stretch.
    if (open >= maxReports) {
      ++contents.damaged;
      break;
    }
    slotOfGuid.emplace(report->guid(), contents.reports.size());
    contents.reports.push_back(std::move(report));
    ++open;
  }
  // What end records took out leaves no gap.
  contents.reports.erase(std::remove(contents.reports.begin(), contents.reports.end(), nullptr),
                         contents.reports.end());
  contents.readError = input.error();
  const size_t intact = contents.reports.size();
  if (contents.declared == kSpoolUndeclared) {
    contents.lost = contents.damaged;
  } else if (contents.declared > intact) {
    contents.lost = contents.declared - static_cast<uint32_t>(intact);
  }
  return contents;
}

}  // namespace reportsdk
