#pragma once
// Helpers shared by the end-to-end tests: where the library writes its logs,
// reading them, waiting, and taking a request-URI apart.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/bounded_wait.h"
#include "threading/connect_data.h"

namespace reportsdk {
namespace e2e {

// An environment variable that ctest sets; empty when missing.
std::string EnvironmentValue(const char* name);

// The folder of the report log, as the library computes it on this machine.
std::string LogFolder();
std::string ReportLogPath();
std::string ErrorLogPath();
// Deletes both logs, so that a test reads only its own lines.
void RemoveLogs();
// The folder that holds one spool folder per collector endpoint, as the
// library computes it on this machine (under the local application-data
// folder), and the endpoint folders in it.
std::string SpoolRoot();
std::vector<std::string> SpoolFolders();
// The files of every endpoint folder, each as "<folder name>/<file name>".
std::vector<std::string> SpoolFileNames();
// Deletes every file of every endpoint folder, so that a start restores only
// what the test itself left there.
void RemoveSpoolFiles();
// The reports in the spool files (spooled or claimed) of every endpoint,
// read without taking them; only while no library uses the folders.
std::vector<std::shared_ptr<CConnectData>> SpooledReports();
// The same with the open reports of the journals that ended processes left
// (those without an end record), which the next start takes back too.
std::vector<std::shared_ptr<CConnectData>> ReportsOnDisk();

// The lines of a text, split at CR LF.
std::vector<std::string> LinesOf(const std::string& text);
// The lines of a file, split at CR LF (false when it cannot be read).
bool ReadLines(const std::string& path, std::vector<std::string>* lines);
// A log line's text after its "YYYY/MM/DD hh:mm:ss.mmm<TAB>" stamp; empty
// when the stamp is malformed.
std::string WithoutStamp(const std::string& line);

// A log's lines without their time stamps, read strictly (support/log_lines.h):
// a malformed line reads "<malformed> " and the line.
std::vector<std::string> LogTexts(const std::string& path);
// The summary lines of the report log, with the duration field as
// "duration:N".
std::vector<std::string> SummaryLines();
// The error log's messages, each checked for its leading GUID and tab and
// without them.
std::vector<std::string> ErrorMessages();

// The bounded wait of tests/support under the name these tests use.
::testing::AssertionResult WaitFor(const std::function<bool()>& condition,
                                   uint32_t timeoutMs = 10000);

// The request-URI split into its path and its parameters in order.
struct ParsedUri {
  std::string path;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::string Get(const std::string& name) const;  // the first value; empty when absent
  std::vector<std::string> Names() const;
};
ParsedUri ParseUri(const std::string& uri);

bool IsGuidText(const std::string& text);

}  // namespace e2e
}  // namespace reportsdk
