#include "spool/spool_folder.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "content/decimal_text.h"
#include "content/guid_text.h"
#include "logging/log_paths.h"
#include "spool/replaced_file.h"

namespace reportsdk {
namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kSpoolSuffix = ".spool";
constexpr const char* kClaimSuffix = ".claim";
constexpr const char* kJournalSuffix = ".journal";

// A fresh owner name is a new GUID; a second try covers the one case in which
// a name cannot be locked, another process probing it in the same instant.
constexpr int kOwnerAttempts = 3;

// What a GUID text is when no GUID could be made.
constexpr const char* kNilGuidText = "00000000-0000-0000-0000-000000000000";

bool EndsWith(const std::string& name, const char* suffix) {
  const std::string tail = suffix;
  return name.size() > tail.size() &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The owner part of a name: everything before its first dot.
std::string OwnerOf(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

CSpoolFolder::CSpoolFolder(platform::Env* env, CErrorSink* errors, std::string folder)
    : env_(env), errors_(errors), folder_(std::move(folder)) {}

CSpoolFolder::~CSpoolFolder() {
  if (!ownerLock_.IsOpen()) return;
  ownerLock_.Reset();
  env_->RemoveFile(folder_ + owner_ + kLockSuffix);
}

// Without a GUID every process would make the same name, and a rename of one
// could replace another's claim: the process id with the time and a count of
// this process tells owners apart on this machine.
std::string CSpoolFolder::NewOwnerName() {
  const std::string guid = MakeGuidText(env_);
  if (guid != kNilGuidText) return guid;
  static std::atomic<uint32_t> made{0};
  return "p" + FormatUInt32(env_->ProcessId()) + "-" +
         FormatUInt32(static_cast<uint32_t>(env_->SystemTimeMs() / 1000)) + "-" +
         FormatUInt32(made.fetch_add(1) + 1);
}

// The lock opens without truncating and without following a link, so that a
// lock name linked to another file leaves that file as it is.
bool CSpoolFolder::HoldOwnerLock(uint32_t* error) {
  if (ownerLock_.IsOpen()) return true;
  for (int attempt = 0; attempt < kOwnerAttempts && !ownerLock_.IsOpen(); ++attempt) {
    owner_ = NewOwnerName();
    ownerLock_.Reset(env_->OpenProfileFile(folder_ + owner_ + kLockSuffix, "ab",
                                           platform::ShareMode::kDenyWrite, error));
  }
  return ownerLock_.IsOpen();
}

std::string CSpoolFolder::NextName(const char* suffix) {
  return owner_ + "." + FormatUInt32(nextNumber_++) + suffix;
}

bool CSpoolFolder::HasEnded(const std::string& owner) {
  const std::string lock = folder_ + owner + kLockSuffix;
  uint32_t error = 0;
  std::FILE* probe = env_->OpenProfileFile(lock, "ab", platform::ShareMode::kDenyWrite, &error);
  if (probe == nullptr) return false;
  // Removed while held: an owner whose open of the name came before this
  // probe's then holds a file no longer at the path, and opens afresh.
  // Windows removes no open file; there an open locks in the same step, so
  // the lock goes once the probe is closed, or stays with an owner that
  // opened it in between.
  const bool removed = env_->RemoveFile(lock) == 0;
  std::fclose(probe);
  if (!removed) env_->RemoveFile(lock);
  return true;
}

bool CSpoolFolder::Publish(const std::function<bool(std::FILE*)>& write, uint32_t* error) {
  *error = platform::kErrorSuccess;
  if (!MakeDirectories(env_, folder_, error) || !HoldOwnerLock(error)) return false;
  return WriteAndMove(write, folder_ + NextName(kSpoolSuffix), false, error);
}

bool CSpoolFolder::Rewrite(const std::string& claimPath,
                           const std::function<bool(std::FILE*)>& write, uint32_t* error) {
  *error = platform::kErrorSuccess;
  return HoldOwnerLock(error) && WriteAndMove(write, claimPath, true, error);
}

bool CSpoolFolder::NameJournal(std::string* path, uint32_t* error) {
  *error = platform::kErrorSuccess;
  if (!MakeDirectories(env_, folder_, error) || !HoldOwnerLock(error)) return false;
  *path = folder_ + NextName(kJournalSuffix);
  return true;
}

bool CSpoolFolder::WriteAndMove(const std::function<bool(std::FILE*)>& write,
                                const std::string& target, bool replace, uint32_t* error) {
  return WriteFileAndMove(env_, folder_ + NextName(kTempSuffix), target, replace, write, error);
}

std::vector<CSpoolFolder::Claim> CSpoolFolder::ClaimFiles() {
  std::vector<Claim> claims;
  std::vector<std::string> names;
  if (!env_->ListDirectory(folder_, &names)) {
    const uint32_t error = env_->LastFileError();
    // No folder yet is no failure: nothing was ever spooled here. The error
    // tells it, since another process may make the folder just after.
    const bool noFolder =
        error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
    if (!noFolder && env_->GetFileKind(folder_) != platform::FileKind::kMissing) {
      errors_->WriteErrorLog("spoolRestore\t" + folder_ + "\tnot listed:" + FormatUInt32(error));
    }
    return claims;
  }
  if (names.empty()) return claims;
  uint32_t error = 0;
  if (!HoldOwnerLock(&error)) {
    errors_->WriteErrorLog("spoolRestore\t" + folder_ + "\tnot locked:" + FormatUInt32(error));
    return claims;
  }
  // Oldest writers' files have no order among them; sorting only makes the
  // order repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string owner = OwnerOf(name);
    if (owner.empty() || owner == owner_) continue;
    if (EndsWith(name, kSpoolSuffix) ||
        ((EndsWith(name, kClaimSuffix) || EndsWith(name, kJournalSuffix)) && HasEnded(owner))) {
      const std::string claim = folder_ + NextName(kClaimSuffix);
      if (env_->RenameFile(folder_ + name, claim) == 0) {
        claims.push_back({claim, name});
        continue;
      }
      const uint32_t error = env_->LastFileError();
      // Gone means another process claimed it first, which is no failure.
      if (env_->GetFileKind(folder_ + name) != platform::FileKind::kMissing) {
        errors_->WriteErrorLog("spoolRestore\t" + name + "\tnot claimed:" + FormatUInt32(error));
      }
    } else if (EndsWith(name, kTempSuffix) && HasEnded(owner)) {
      env_->RemoveFile(folder_ + name);
    } else if (EndsWith(name, kLockSuffix) &&
               env_->GetFileKind(folder_ + name) != platform::FileKind::kMissing) {
      // A lock its owner's other files did not already take along: one
      // that opens is the lock of an ended owner, and goes.
      HasEnded(owner);
    }
  }
  return claims;
}

}  // namespace reportsdk
