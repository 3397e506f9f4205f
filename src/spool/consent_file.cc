#include "spool/consent_file.h"

#include <utility>

#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "logging/log_paths.h"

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

}  // namespace

CConsentFile::CConsentFile(platform::Env* env, CErrorSink* errors, std::string path)
    : env_(env), errors_(errors), path_(std::move(path)) {}

ConsentChoice CConsentFile::Read() {
  if (path_.empty()) return ConsentChoice::kNone;
  std::string contents;
  const uint32_t error = env_->ReadRegularFile(path_, kMaxConsentFileBytes, &contents);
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
  uint32_t error = env_->WriteNewFile(temp, given ? kGivenText : kRevokedText);
  if (error == platform::kErrorSuccess) {
    if (env_->ReplaceFile(temp, path_) != 0) {
      error = env_->LastFileError();
      env_->RemoveFile(temp);
    }
  }
  if (error == platform::kErrorSuccess) return true;
  errors_->WriteErrorLog("consentWrite\t" + path_ + "\terror:" + FormatUInt32(error));
  return false;
}

}  // namespace reportsdk
