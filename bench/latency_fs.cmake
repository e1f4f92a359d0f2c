# The FUSE file system that waits in every call (latency_fs.cpp): for the
# benchmark's latency-bound runs and the tests of the sweep on such a file
# system. Built only where pkg-config finds libfuse3; the tests that need it
# are skipped, saying why, where it is missing.
option(VOIDNEST_LATENCY_FS "Build bench/latency_fs.cpp where pkg-config finds fuse3" ON)
set(VOIDNEST_LATENCY_FS_BINARY "")
if(VOIDNEST_LATENCY_FS)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
  endif()
  if(FUSE3_FOUND)
    find_package(Threads REQUIRED)
    add_executable(voidnest_latency_fs ${PROJECT_SOURCE_DIR}/bench/latency_fs.cpp)
    target_link_libraries(voidnest_latency_fs PRIVATE PkgConfig::FUSE3 Threads::Threads voidnest_warnings)
    set(VOIDNEST_LATENCY_FS_BINARY "$<TARGET_FILE:voidnest_latency_fs>")
  else()
    message(STATUS "fuse3 not found by pkg-config: voidnest_latency_fs is not built")
  endif()
endif()
