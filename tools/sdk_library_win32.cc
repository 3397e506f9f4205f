/*
 * Implements the module functions on the Windows loader, keeping the HMODULE as an opaque pointer
 * so that the shared code needs no Windows header.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "sdk_library.h"

namespace reportsdk_tools {

const char* SdkLibrary::DefaultName() { return "reportsdk.dll"; }

namespace module {

// Returns null on failure, with the system error code in the message.
void* Open(const std::string& path, std::string* error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
  }
  return handle;
}

void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void Close(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace module
}  // namespace reportsdk_tools
