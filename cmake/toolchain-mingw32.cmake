# i686 Windows cross build with Debian's mingw-w64. The product DLLs use the
# win32 threads variant of the toolchain: its run-time pieces take no TLS
# slot, handle or thread of their own, so a DLL can be loaded and freed any
# number of times. Test and host programs, which use std::thread, are built
# with the posix variant (zv_static_runtime in module_file.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
# SSE2 is the processor baseline, as for every Windows since 8: the hex
# decoder and encoder take sixteen bytes at a time with it.
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_DLLTOOL i686-w64-mingw32-dlltool)
set(CMAKE_OBJCOPY i686-w64-mingw32-objcopy)
set(CMAKE_STRIP i686-w64-mingw32-strip)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
get_filename_component(ZV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# Runs the posix variant of the compiler in place of the win32 one.
set(ZV_POSIX_THREADS_LAUNCHER "${ZV_SOURCE_ROOT}/cmake/posix-threads")
# Tests run under wine through a wrapper that makes a silent prefix inside
# the build directory on first use and passes the exit status through.
set(CMAKE_CROSSCOMPILING_EMULATOR "${ZV_SOURCE_ROOT}/scripts/wine-run")
