#include "spool/consent_file.h"

#include <cstdio>
#include <utility>

#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "logging/file_stream.h"
#include "logging/log_paths.h"
#include "spool/replaced_file.h"

namespace reportsdk {
namespace {

constexpr const char* kGivenText = "given\n";
constexpr const char* kRevokedText = "revoked\n";
// Room for either text and nothing a planted file could make costly.
constexpr size_t kMaxConsentFileBytes = 64;

bool IsMissing(uint32_t error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

// The folder part of path, with its separator.
std::string FolderOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The whole file at path, opened as the spool opens its files (no link
// followed, a regular file only) and shared with other readers and writers.
// Returns 0 with its bytes in *contents, or the system's error;
// kErrorFileTooLarge when it holds more than maxBytes.
uint32_t ReadSmallFile(platform::Env* env, const std::string& path, size_t maxBytes,
                       std::string* contents) {
  uint32_t error = platform::kErrorSuccess;
  FileStream file;
  file.Reset(env->OpenProfileFile(path, "rb", platform::ShareMode::kDenyNone, &error));
  if (!file.IsOpen()) return error;
  // One byte more than the bound tells a file that is too large.
  contents->resize(maxBytes + 1);
  const size_t got = env->ReadFromStream(file.get(), &(*contents)[0], contents->size(), &error);
  contents->resize(got);
  if (error == platform::kErrorSuccess && got > maxBytes) return platform::kErrorFileTooLarge;
  return error;
}

}  // namespace

CConsentFile::CConsentFile(platform::Env* env, CErrorSink* errors, std::string path)
    : env_(env), errors_(errors), path_(std::move(path)) {}

ConsentChoice CConsentFile::Read() {
  if (path_.empty()) return ConsentChoice::kNone;
  std::string contents;
  const uint32_t error = ReadSmallFile(env_, path_, kMaxConsentFileBytes, &contents);
  if (IsMissing(error)) return ConsentChoice::kNone;
  if (error != platform::kErrorSuccess) {
    errors_->WriteErrorLog("consentRead\t" + path_ + "\terror:" + FormatUInt32(error));
    return ConsentChoice::kRevoked;
  }
  if (contents == kGivenText) return ConsentChoice::kGiven;
  if (contents != kRevokedText) errors_->WriteErrorLog("consentRead\t" + path_ + "\tdamaged");
  return ConsentChoice::kRevoked;
}

bool CConsentFile::Write(bool given) {
  if (path_.empty()) {
    errors_->WriteErrorLog("consentWrite\tno application-data folder");
    return false;
  }
  const std::string folder = FolderOf(path_);
  if (!folder.empty() && !MakeDirectories(env_, folder)) {
    errors_->WriteErrorLog("consentWrite\t" + folder + "\tno folder");
    return false;
  }
  // A fresh name, so that two writers never share a temporary file; it ends
  // in neither of the spool's suffixes, so no claim ever takes it.
  const std::string temp = path_ + "." + MakeGuidText(env_) + ".new";
  const std::string text = given ? kGivenText : kRevokedText;
  uint32_t error = platform::kErrorSuccess;
  const bool kept = WriteFileAndMove(
      env_, temp, path_, true,
      [&text](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
      },
      &error);
  if (kept) return true;
  // A write that failed without a code from the system is still a failure.
  if (error == platform::kErrorSuccess) error = platform::kErrorWriteFault;
  errors_->WriteErrorLog("consentWrite\t" + path_ + "\terror:" + FormatUInt32(error));
  return false;
}

}  // namespace reportsdk
