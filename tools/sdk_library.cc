/*
 * Fills the function pointers of SdkLibrary from a module opened at run time, through the
 * platform's module functions. The object ends up with all five exports or with none.
 */
#include "sdk_library.h"

namespace reportsdk_tools {
namespace {

// Fn is deduced from the member passed in, so the cast always matches its declared type.
template <typename Fn>
bool Find(void* handle, const char* name, Fn* out, std::string* error) {
  void* address = module::FindSymbol(handle, name);
  if (address == nullptr) {
    *error = std::string("export ") + name + " not found";
    return false;
  }
  *out = reinterpret_cast<Fn>(address);
  return true;
}

}  // namespace

bool SdkLibrary::Load(const std::string& path, std::string* error) {
  // Releases an earlier library first, so loading twice does not lose its handle.
  Unload();
  handle_ = module::Open(path, error);
  if (handle_ == nullptr) return false;
  if (Find(handle_, "StartReportSDK", &StartReportSDK, error) &&
      Find(handle_, "QuitReportSDK", &QuitReportSDK, error) &&
      Find(handle_, "Report", &Report, error) &&
      Find(handle_, "SetKeepAliveTimeout", &SetKeepAliveTimeout, error) &&
      Find(handle_, "SetReportConsent", &SetReportConsent, error)) {
    return true;
  }
  // Clears the pointers already found before the missing export.
  Unload();
  return false;
}

void SdkLibrary::Unload() {
  if (handle_ != nullptr) module::Close(handle_);
  handle_ = nullptr;
  StartReportSDK = nullptr;
  QuitReportSDK = nullptr;
  Report = nullptr;
  SetKeepAliveTimeout = nullptr;
  SetReportConsent = nullptr;
}

}  // namespace reportsdk_tools
