# A host of your own for 32-bit Windows, built with mingw-w64 on Linux or
# Windows: the package's CMake files and the example host in example\ build
# with it as they stand.
#
#   cmake -S example -B build-example -DCMAKE_TOOLCHAIN_FILE=<package>/lib/cmake/zvfeps/toolchain-i686-w64-mingw32.cmake
#         -DCMAKE_PREFIX_PATH=<package>
#
# The DLLs are i386 code with the standard calling convention: a 64-bit
# compiler cannot call them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
