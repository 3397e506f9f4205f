#pragma once
// The files of the spool folder and how processes share them without losing
// or doubling one. Every process that writes or claims spool files first
// holds an owner lock, "<owner>.lock", open deny-write, and names all its
// files after that owner:
//
//   <owner>.<n>.tmp    a spool file being written; renamed when complete
//   <owner>.<n>.spool  a complete spool file that nobody has claimed
//   <owner>.<n>.claim  a spool file that its owner has claimed to read
//   <owner>.<n>.journal  the journal of a running start, appended to while
//                      its owner runs; claimed like a claim once it has ended
//
// A rename is atomic, so of the processes that try to rename one spool file
// to a claim name of their own exactly one ends up with the file (on Windows
// one that opened it by its old name just before another's rename may still
// move it on, and the other then finds its claim gone). The owner lock tells
// whether the owner of a temporary file or a claim still runs: an owner
// creates its lock before its first file and deletes it after its last, and
// a process that ends by any means lets go of it. So a temporary file or a
// claim is taken over (or removed) only once its owner's lock opens, which
// it never does while the owner could still rename, read or remove it.
// A lock that opens is removed, also one without other files of its owner
// (which a process killed before its first file leaves): on POSIX a lock is
// a file first and an flock a moment later, so the lock is removed while
// the probe still holds it, and an owner that opened the name in that
// moment finds its file gone once it holds it and opens afresh.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "content/error_sink.h"
#include "logging/file_stream.h"
#include "platform/env.h"

namespace reportsdk {

// Used by one thread; the files it touches are shared with other processes
// only through the renames and locks described above.
class CSpoolFolder {
 public:
  // folder ends in a separator. Every file of the folder is opened through
  // Env::OpenProfileFile, so that a link or a special file in its place is
  // refused; what fails gets a line in errors, with the system's code.
  CSpoolFolder(platform::Env* env, CErrorSink* errors, std::string folder);
  // Lets go of the owner lock and deletes it. Claims that were not removed
  // stay, for a later start to take over.
  ~CSpoolFolder();
  CSpoolFolder(const CSpoolFolder&) = delete;
  CSpoolFolder& operator=(const CSpoolFolder&) = delete;

  // Creates the folder when needed, has write fill a new temporary file (open
  // for binary writing, deny-write), flushes it to the device and renames it
  // into place. False when any step fails, with the system's error code in
  // *error (0 when write alone failed); nothing of the file is left then.
  bool Publish(const std::function<bool(std::FILE*)>& write, uint32_t* error);
  // The same for a claim or the journal of this owner: the new file replaces
  // it in one step, so that it holds either its old records or the new ones.
  // A journal's stream must be closed first, as Windows replaces no file
  // that is open.
  bool Rewrite(const std::string& claimPath, const std::function<bool(std::FILE*)>& write,
               uint32_t* error);

  // Creates the folder when needed, holds the owner lock and names a new
  // journal of this owner in *path, which Rewrite then puts in place whole.
  // False when a step fails, with the system's error code in *error.
  bool NameJournal(std::string* path, uint32_t* error);

  // Renames every spool file to a claim of this owner, takes over the claims
  // and journals of owners that have ended, and removes the temporary files that ended
  // owners left. Returns this owner's claims; the caller reads and removes
  // each.
  struct Claim {
    std::string path;  // the claim file
    std::string name;  // the name the file had when it was found
  };
  std::vector<Claim> ClaimFiles();

 private:
  // Publish and Rewrite: a temporary file written, flushed and moved to
  // target (replacing it when replace is true).
  bool WriteAndMove(const std::function<bool(std::FILE*)>& write, const std::string& target,
                    bool replace, uint32_t* error);
  bool HoldOwnerLock(uint32_t* error);
  std::string NewOwnerName();
  std::string NextName(const char* suffix);
  // Opens the owner's lock deny-write: true when it opened, which means the
  // owner has ended (its lock is then deleted).
  bool HasEnded(const std::string& owner);

  platform::Env* const env_;
  CErrorSink* const errors_;
  const std::string folder_;
  std::string owner_;
  FileStream ownerLock_;
  unsigned nextNumber_ = 0;
};

}  // namespace reportsdk
