#include "spool/spool_folder.h"

#include <algorithm>
#include <utility>

#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "logging/log_paths.h"

namespace reportsdk {
namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kSpoolSuffix = ".spool";
constexpr const char* kClaimSuffix = ".claim";

// A fresh owner name is a new GUID; a second try covers the one case in which
// a name cannot be locked, another process probing it in the same instant.
constexpr int kOwnerAttempts = 3;

bool EndsWith(const std::string& name, const char* suffix) {
  const std::string tail = suffix;
  return name.size() > tail.size() &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The owner part of a name: everything before its first dot.
std::string OwnerOf(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

CSpoolFolder::CSpoolFolder(platform::Env* env, std::string folder)
    : env_(env), folder_(std::move(folder)) {}

CSpoolFolder::~CSpoolFolder() {
  if (!ownerLock_.IsOpen()) return;
  ownerLock_.Reset();
  env_->RemoveFile(folder_ + owner_ + kLockSuffix);
}

bool CSpoolFolder::HoldOwnerLock() {
  if (ownerLock_.IsOpen()) return true;
  for (int attempt = 0; attempt < kOwnerAttempts && !ownerLock_.IsOpen(); ++attempt) {
    owner_ = MakeGuidText(env_);
    ownerLock_.Reset(
        env_->OpenSharedFile(folder_ + owner_ + kLockSuffix, "wb", platform::ShareMode::kDenyWrite));
  }
  return ownerLock_.IsOpen();
}

std::string CSpoolFolder::NextName(const char* suffix) {
  return owner_ + "." + FormatUInt32(nextNumber_++) + suffix;
}

bool CSpoolFolder::HasEnded(const std::string& owner) {
  const std::string lock = folder_ + owner + kLockSuffix;
  std::FILE* probe = env_->OpenSharedFile(lock, "wb", platform::ShareMode::kDenyWrite);
  if (probe == nullptr) return false;
  std::fclose(probe);
  env_->RemoveFile(lock);
  return true;
}

bool CSpoolFolder::Publish(const std::function<bool(std::FILE*)>& write) {
  if (!MakeDirectories(env_, folder_) || !HoldOwnerLock()) return false;
  const std::string name = NextName("");
  const std::string temp = folder_ + name + kTempSuffix;
  std::FILE* file = env_->OpenSharedFile(temp, "wb", platform::ShareMode::kDenyWrite);
  if (file == nullptr) return false;
  // A write error may show only when the buffers are flushed or closed.
  bool written = false;
  try {
    written = write(file);
  } catch (...) {
    // Memory ran out while the records were made: the file is not published.
  }
  written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written || env_->RenameFile(temp, folder_ + name + kSpoolSuffix) != 0) {
    env_->RemoveFile(temp);
    return false;
  }
  return true;
}

std::vector<CSpoolFolder::Claim> CSpoolFolder::ClaimFiles() {
  std::vector<Claim> claims;
  std::vector<std::string> names;
  if (!env_->ListDirectory(folder_, &names) || names.empty() || !HoldOwnerLock()) return claims;
  // Oldest writers' files have no order among them; sorting only makes the
  // order repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string owner = OwnerOf(name);
    if (owner.empty() || owner == owner_) continue;
    if (EndsWith(name, kSpoolSuffix) ||
        (EndsWith(name, kClaimSuffix) && HasEnded(owner))) {
      const std::string claim = folder_ + NextName(kClaimSuffix);
      if (env_->RenameFile(folder_ + name, claim) == 0) claims.push_back({claim, name});
    } else if (EndsWith(name, kTempSuffix) && HasEnded(owner)) {
      env_->RemoveFile(folder_ + name);
    }
  }
  return claims;
}

}  // namespace reportsdk
