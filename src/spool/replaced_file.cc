#include "spool/replaced_file.h"

namespace reportsdk {

bool WriteFileAndMove(platform::Env* env, const std::string& temp, const std::string& target,
                      bool replace, const std::function<bool(std::FILE*)>& write,
                      uint32_t* error) {
  std::FILE* file = env->OpenProfileFile(temp, "wb", platform::ShareMode::kDenyWrite, error);
  if (file == nullptr) return false;
  bool written = false;
  try {
    written = write(file);
  } catch (...) {
    // Memory ran out while the contents were made: the file is not published.
  }
  // A write error may show only when the buffers are flushed or closed. The
  // data reaches the device before the rename, so that a power cut never
  // leaves a published name on a file the disk does not hold.
  if (!written && std::ferror(file) != 0) *error = env->LastFileError();
  if (written && (!env->FlushFileToDisk(file) || std::ferror(file) != 0)) {
    *error = env->LastFileError();
    written = false;
  }
  if (std::fclose(file) != 0 && written) {
    *error = env->LastFileError();
    written = false;
  }
  const auto move = [&] {
    return replace ? env->ReplaceFile(temp, target) : env->RenameFile(temp, target);
  };
  if (written && move() != 0) {
    *error = env->LastFileError();
    written = false;
  }
  if (!written) env->RemoveFile(temp);
  return written;
}

}  // namespace reportsdk
