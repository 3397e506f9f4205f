#include <dlfcn.h>

#include "sdk_library.h"

namespace reportsdk_tools {

const char* SdkLibrary::DefaultName() { return "libreportsdk.so"; }

namespace module {

void* Open(const std::string& path, std::string* error) {
  // A bare name would be searched on the library path, not in this folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
  }
  return handle;
}

void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void Close(void* handle) { dlclose(handle); }

}  // namespace module
}  // namespace reportsdk_tools
