// The version resource of the product DLL, read the way Windows Explorer's
// file properties read it, against the version that the public header and
// every report's sdkver carry.
#include "platform/win32/windows_boot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "content/report_context.h"
#include "reportsdk.h"

namespace reportsdk {
namespace {

// Reads the whole version resource into info_ before each test. VerQueryValueA returns pointers
// into that buffer, so info_ must not be resized while a result is in use. A failed ASSERT in
// SetUp keeps the test body from running, so the tests can rely on a filled buffer.
class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("REPORTSDK_PRODUCT_DLL");
    ASSERT_NE(path, nullptr) << "REPORTSDK_PRODUCT_DLL names the DLL to read";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << path << " (error " << GetLastError()
                        << ")";
    info_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info_.data()));
  }

  std::string Text(const char* name) {
    void* value = nullptr;
    UINT length = 0;
    // The strings sit in a block named by language and code page in hex. A resource built under
    // another pair gives "" for each name.
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info_.data(), query.c_str(), &value, &length) || length == 0) return "";
    return std::string(static_cast<const char*>(value));
  }

  std::vector<char> info_;
};

TEST_F(VersionResourceTest, FixedVersionIsTheVersionThatReportsCarry) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // Each DWORD packs two 16-bit numbers, high word first: version 1.2.3 is 0x00010002 in MS and
  // 0x00030000 in LS, with 0 as the fourth number.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), REPORTSDK_VERSION_MAJOR);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), REPORTSDK_VERSION_MINOR);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), REPORTSDK_VERSION_PATCH);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
  // The header holds the version both as three numbers and as text; this fails when just one of
  // them is changed.
  const std::string numbers = std::to_string(REPORTSDK_VERSION_MAJOR) + "." +
                              std::to_string(REPORTSDK_VERSION_MINOR) + "." +
                              std::to_string(REPORTSDK_VERSION_PATCH);
  EXPECT_EQ(numbers, REPORTSDK_VERSION);
  EXPECT_EQ(CReportContext().sdkver(), REPORTSDK_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST_F(VersionResourceTest, StringsNameAndDescribeTheLibrary) {
  const std::string version = REPORTSDK_VERSION;
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"ProductName", "reportsdk"},
      {"ProductVersion", version},
      {"FileVersion", version + ".0"},
      {"OriginalFilename", "reportsdk.dll"},
      {"InternalName", "reportsdk"},
      {"FileDescription", "reportsdk event-reporting library"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace reportsdk
