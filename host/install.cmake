# The install tree, for people who call the module from a host of their own:
#
#   Windows  bin/        ZVFEPS.DLL, ZVCORE.DLL, ZVFTIF.DLL, ZVFWMF.DLL
#            lib/        ZVCORE.dll.a, the kernel's import library
#   Linux    lib/zvfeps/ the four module files and the zveps program, which
#                        finds the module beside itself; bin/zveps links to it
#   both     include/zvfeps/     the public headers: host_records.h, zvcore.h, zv_abi.h,
#                                eps_binary_header.h, host_rows.h
#            lib/cmake/zvfeps/   the package for find_package(zvfeps)
#   Linux    lib/pkgconfig/zvfeps.pc, share/man/man1/zveps.1
#   x86_64 Linux  lib/python3.X/dist-packages/zvfeps/ (for /usr, lib/python3/...)
#            the Python package, whose rules are in python/CMakeLists.txt
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(ZV_MODULE_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(ZV_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/zvfeps)
endif()

set(ZV_INSTALLED_MODULES zvfeps zvcore)
foreach(sibling zvftif zvfwmf)
  if(TARGET ${sibling})
    list(APPEND ZV_INSTALLED_MODULES ${sibling})
  endif()
endforeach()
install(TARGETS ${ZV_INSTALLED_MODULES}
  RUNTIME DESTINATION ${ZV_MODULE_INSTALL_DIR}
  LIBRARY DESTINATION ${ZV_MODULE_INSTALL_DIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zvfeps
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

if(TARGET zveps)
  install(TARGETS zveps RUNTIME DESTINATION ${ZV_MODULE_INSTALL_DIR})
  if(NOT WIN32)
    file(RELATIVE_PATH ZV_ZVEPS_LINK /${CMAKE_INSTALL_BINDIR} /${ZV_MODULE_INSTALL_DIR}/zveps)
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(MAKE_DIRECTORY \"\${bin}\")
      file(CREATE_LINK \"${ZV_ZVEPS_LINK}\" \"\${bin}/zveps\" SYMBOLIC)
      message(STATUS \"Installing: \${bin}/zveps -> ${ZV_ZVEPS_LINK}\")")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/zveps.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(ZV_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zvfeps)
# Paths in the package are relative to the package's own place, so that the
# tree may be moved or installed with DESTDIR.
file(RELATIVE_PATH ZV_CONFIG_TO_PREFIX /${ZV_CONFIG_DIR} /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zvfeps-config.cmake.in
  ${CMAKE_BINARY_DIR}/package/zvfeps-config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zvfeps-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/zvfeps-config.cmake
  ${CMAKE_BINARY_DIR}/package/zvfeps-config-version.cmake
  DESTINATION ${ZV_CONFIG_DIR})

if(NOT WIN32)
  file(RELATIVE_PATH ZV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" ZV_PC_TO_PREFIX "${ZV_PC_TO_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zvfeps.pc.in ${CMAKE_BINARY_DIR}/package/zvfeps.pc
    @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/zvfeps.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
