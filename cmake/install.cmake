# The distribution that `cmake --install` lays out:
#   bin/reportsdk.dll                 Windows: the library a host loads
#   lib/libreportsdk.dll.a            Windows: import library for mingw
#   lib/reportsdk.lib                 Windows: import library for MSVC
#   lib/libreportsdk.so               Linux: the library
#   include/reportsdk.h               the one header a host includes
#   bindings/csharp/ReportSdk.cs      the P/Invoke declarations for .NET hosts
#   lib/cmake/reportsdk/              find_package(reportsdk CONFIG) -> reportsdk::reportsdk
#   lib/pkgconfig/reportsdk.pc        Linux: pkg-config --cflags --libs reportsdk
# Only the product library installs; the test libraries, the tools and the
# tests do not. The layout is fixed (no lib64 or multiarch folders), so a zip
# of it unpacks the same everywhere.
include(CMakePackageConfigHelpers)

set(REPORTSDK_PACKAGE_DIR lib/cmake/reportsdk)

target_include_directories(reportsdk INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)

install(TARGETS reportsdk EXPORT reportsdkTargets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib)
get_target_property(reportsdk_msvc_import_library reportsdk REPORTSDK_MSVC_IMPORT_LIBRARY)
if(reportsdk_msvc_import_library)
  install(FILES ${reportsdk_msvc_import_library} DESTINATION lib)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/reportsdk.h DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/ReportSdk.cs DESTINATION bindings/csharp)

install(EXPORT reportsdkTargets NAMESPACE reportsdk:: DESTINATION ${REPORTSDK_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/reportsdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/reportsdkConfig.cmake
  INSTALL_DESTINATION ${REPORTSDK_PACKAGE_DIR})
# The version file also refuses a package built for the other pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/reportsdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/reportsdkConfig.cmake
  ${PROJECT_BINARY_DIR}/package/reportsdkConfigVersion.cmake
  DESTINATION ${REPORTSDK_PACKAGE_DIR})

if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/reportsdk.pc.in ${PROJECT_BINARY_DIR}/package/reportsdk.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/reportsdk.pc DESTINATION lib/pkgconfig)
endif()
