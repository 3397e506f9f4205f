/*
 * Gathers the build's collector host, port, TLS choice and key constant into one endpoint value,
 * from which CReportSpool derives the folder below the local directory.
 */
#include "api/spool_location.h"

#include "build_settings.h"
#include "logging/log_paths.h"
#include "spool/report_spool.h"

namespace reportsdk {

std::string SpoolFolderOfThisBuild(platform::Env* env) {
  // TLS counts as on exactly when a connector factory is set.
  const SpoolEndpoint endpoint{settings::kCollectorHost, settings::kCollectorPort,
                               settings::kTlsConnectorFactory != nullptr, settings::kKeyConstant};
  return CReportSpool::FolderFor(LocalDirectoryFor(env), endpoint);
}

}  // namespace reportsdk
