# How TRMCall installs: the shared library with a versioned SONAME, its public
# headers under include/TRMCall (they include each other as "base/x.h"), a
# CMake package (find_package(TRMCall) gives TRMCall::TRMCall) and a
# pkg-config file. Test helpers stay out of the headers.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(TRMCall PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set(TRMCALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/TRMCall)
target_include_directories(TRMCall PUBLIC $<INSTALL_INTERFACE:${TRMCALL_INCLUDEDIR}>)
target_compile_features(TRMCall PUBLIC cxx_std_20)
# base/raw_deflate.h includes zlib.h.
target_link_libraries(TRMCall PUBLIC ZLIB::ZLIB)

install(TARGETS TRMCall EXPORT TRMCallTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY platform base Network resources datamodel client
        DESTINATION ${TRMCALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h"
        PATTERN "testing" EXCLUDE
        PATTERN "generator" EXCLUDE
        PATTERN "strings" EXCLUDE
        PATTERN "testing_*.h" EXCLUDE
        PATTERN "*_testing.h" EXCLUDE
        PATTERN "*_test_support.h" EXCLUDE)
# The record structs generated from the schema's data file.
install(FILES ${PROJECT_BINARY_DIR}/datamodel/generated/datamodel/schema_records.h
        DESTINATION ${TRMCALL_INCLUDEDIR}/datamodel)

set(TRMCALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TRMCall)
install(EXPORT TRMCallTargets NAMESPACE TRMCall:: DESTINATION ${TRMCALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TRMCallConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TRMCallConfig.cmake
                              INSTALL_DESTINATION ${TRMCALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TRMCallConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TRMCallConfig.cmake ${PROJECT_BINARY_DIR}/TRMCallConfigVersion.cmake
        DESTINATION ${TRMCALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so that the
# installed tree may be moved.
file(RELATIVE_PATH TRMCALL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TRMCALL_PC_TO_PREFIX "${TRMCALL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/TRMCall.pc.in ${PROJECT_BINARY_DIR}/TRMCall.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TRMCall.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
