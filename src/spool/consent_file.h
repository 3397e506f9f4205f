#pragma once
// The user's choice whether this product may send reports, kept in one small
// file beside the product's spool (CReportSpool::ConsentFileFor) so that it
// holds across starts and processes until the host makes another.

#include <string>

#include "content/error_sink.h"
#include "platform/env.h"

namespace reportsdk {

enum class ConsentChoice {
  kNone,  // no choice kept: the build's default applies
  kGiven,
  kRevoked,
};

// Used by one thread at a time (the owner's consent lock); other processes
// share the file only through whole-file replacement by rename.
class CConsentFile {
 public:
  // An empty path (no application-data folder) keeps nothing: Read finds no
  // choice and Write fails. Problems go to errors as one line each, with the
  // system's error code.
  CConsentFile(platform::Env* env, CErrorSink* errors, std::string path);

  // The kept choice: kNone when there is no file. A file that is there but
  // cannot be read, is not a plain file, is larger than a choice or holds
  // anything but one counts as revoked, since a choice that was made but
  // cannot be told must not send.
  ConsentChoice Read();
  // Keeps the choice: a new file with a fresh name beside the old one,
  // written and flushed, then renamed over it, so that a reader finds the old
  // choice or the new one and never a part. False when it was not kept.
  bool Write(bool given);

 private:
  platform::Env* const env_;
  CErrorSink* const errors_;
  const std::string path_;
};

}  // namespace reportsdk
