# The install tree, for people who call the module from a host of their own:
#
#   Windows  bin/        ZVFEPS.DLL, ZVCORE.DLL, ZVFTIF.DLL, ZVFWMF.DLL and
#                        each one's FILE.DLL.debug
#            bin/        example_host.exe, the example host built
#            lib/        ZVCORE.dll.a and ZVCORE.lib, the kernel's import
#                        libraries for GNU and Microsoft toolchains, and
#                        zvcore.def, the definition file they are made from
#            lib/cmake/zvfeps/toolchain-i686-w64-mingw32.cmake, for mingw-w64
#            example/    the example host's source and its CMake project
#            README-WINDOWS.txt, for Windows host developers
#   Linux    lib/zvfeps/ the four module files, libzveps (the host library,
#                        which binds the module beside itself) and the zveps
#                        program over it; bin/zveps links to it
#   both     include/zvfeps/     the public headers, included as <zvfeps/NAME.h>: host_records.h, zvcore.h, zv_abi.h,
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

set(ZV_INSTALLED_MODULES zvfeps)
foreach(sibling zvftif zvfwmf)
  if(TARGET ${sibling})
    list(APPEND ZV_INSTALLED_MODULES ${sibling})
  endif()
endforeach()
install(TARGETS zvcore
  RUNTIME DESTINATION ${ZV_MODULE_INSTALL_DIR}
  LIBRARY DESTINATION ${ZV_MODULE_INSTALL_DIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The filters are bound at run time by path, never linked: their import
# libraries are not installed.
install(TARGETS ${ZV_INSTALLED_MODULES}
  RUNTIME DESTINATION ${ZV_MODULE_INSTALL_DIR}
  LIBRARY DESTINATION ${ZV_MODULE_INSTALL_DIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT filter-import-libraries EXCLUDE_FROM_ALL)

# The host library's header goes only where the library itself does: a tree
# without it (the Windows package) would offer calls nothing answers.
if(TARGET libzveps)
  set(ZV_HOST_LIBRARY_HEADER "")
else()
  set(ZV_HOST_LIBRARY_HEADER PATTERN "zveps.h" EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zvfeps
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h" ${ZV_HOST_LIBRARY_HEADER})

# libzveps, the host library, beside the module files it binds; its one
# header is among the public headers.
if(TARGET libzveps)
  install(TARGETS libzveps LIBRARY DESTINATION ${ZV_MODULE_INSTALL_DIR} NAMELINK_SKIP)
  # The link-time name sits in the library folder, where a linker looks.
  install(TARGETS libzveps LIBRARY DESTINATION ${ZV_MODULE_INSTALL_DIR} NAMELINK_ONLY)
endif()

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
  if(TARGET libzveps)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/zveps.pc.in ${CMAKE_BINARY_DIR}/package/zveps.pc
      @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/package/zveps.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endif()

if(WIN32)
  # Beside each DLL its debug information; beside the import library the
  # kernel's definition file, from which it is made; at the top a note for
  # Windows host developers.
  foreach(module zvcore ${ZV_INSTALLED_MODULES})
    install(FILES $<TARGET_FILE:${module}>.debug DESTINATION ${ZV_MODULE_INSTALL_DIR})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/kernel/zvcore.def $<TARGET_LINKER_FILE_DIR:zvcore>/ZVCORE.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-w64-mingw32.cmake DESTINATION ${ZV_CONFIG_DIR})
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows-hosts.txt
    ${CMAKE_BINARY_DIR}/package/README-WINDOWS.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package/README-WINDOWS.txt DESTINATION .)

  # The release package, build/package/zvfeps-VERSION-win32.zip: the install
  # tree above in a folder of the same name.
  set(ZV_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/build/package CACHE PATH
    "Where the win32 release package is written")
  set(ZV_PACKAGE_NAME zvfeps-${PROJECT_VERSION}-win32)
  set(ZV_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)
  add_custom_target(zv_package
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZV_PACKAGE_STAGE}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
            --prefix ${ZV_PACKAGE_STAGE}/${ZV_PACKAGE_NAME}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${ZV_PACKAGE_DIR}/${ZV_PACKAGE_NAME}.zip
    COMMAND ${CMAKE_COMMAND} -E chdir ${ZV_PACKAGE_STAGE}
            ${CMAKE_COMMAND} -E tar cf ${ZV_PACKAGE_DIR}/${ZV_PACKAGE_NAME}.zip --format=zip
            ${ZV_PACKAGE_NAME}
    COMMENT "Writing ${ZV_PACKAGE_DIR}/${ZV_PACKAGE_NAME}.zip"
    VERBATIM)
  add_dependencies(zv_package zvcore ${ZV_INSTALLED_MODULES})
endif()
