# The code of the four module files never throws and never asks an object's
# type at run time. Built without exception and type tables, a DLL brings in
# none of the run-time library that serves them: on Windows that library is
# most of a DLL's size.
add_library(zv_module_code INTERFACE)
target_compile_options(zv_module_code INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
# On Linux a call into another library goes through its address in the
# global offset table rather than through a stub that jumps there: the
# statement reader calls the kernel once for every byte of a prologue, and
# the stub was one more jump on each. Windows imports call that way already.
if(NOT WIN32)
  target_compile_options(zv_module_code INTERFACE -fno-plt)
endif()
# A 32-bit Windows host may call in, and have its routines called back, with
# the stack aligned to 4 bytes only, as its calling convention allows: every
# routine of the module files that keeps a vector on the stack realigns it
# first, so that no aligned spill faults.
if(ZV_32BIT AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zv_module_code INTERFACE -mincoming-stack-boundary=2)
endif()

# Gives a shared library target one of the fixed module file names
# (ZVFEPS.DLL, ZVCORE.DLL, ...) on every platform. On Linux the file is an
# ordinary shared object whose file name, and soname, is that name.
function(zv_module_file target file_name)
  string(REGEX REPLACE "\\.DLL$" "" base "${file_name}")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${base}"
    SUFFIX ".DLL"
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".dll.a")
  target_link_libraries(${target} PRIVATE zv_module_code)
  if(WIN32)
    # Drop-in DLLs: no run-time libraries beside them, only the system's.
    target_link_options(${target} PRIVATE -static-libgcc -static)
    # No data imported without dllimport, so the run-time relocation list
    # is empty and its error road (a message and abort) is never taken.
    target_link_options(${target} PRIVATE -Wl,--disable-auto-import,--disable-runtime-pseudo-reloc)
    # Shipped stripped; the debug information goes to FILE.DLL.debug beside
    # the DLL, which names it (and its checksum) for a debugger.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file_name} ${file_name}.debug
      COMMAND ${CMAKE_STRIP} --strip-all ${file_name}
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file_name}.debug ${file_name}
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()

# Builds a target of the win32 build with the posix threads variant of the
# toolchain, for code that uses std::thread or std::mutex.
function(zv_posix_threads target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES
      C_COMPILER_LAUNCHER ${ZV_POSIX_THREADS_LAUNCHER}
      CXX_COMPILER_LAUNCHER ${ZV_POSIX_THREADS_LAUNCHER}
      C_LINKER_LAUNCHER ${ZV_POSIX_THREADS_LAUNCHER}
      CXX_LINKER_LAUNCHER ${ZV_POSIX_THREADS_LAUNCHER})
  endif()
endfunction()

# Host programs and tests on win32 carry their run-time libraries, so that
# wine needs nothing but the build directory, and may use std::thread.
function(zv_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
    zv_posix_threads(${target})
  endif()
endfunction()

# One folder of ZVFEPS.DLL as an object library, compiled once for the DLL
# and for the programs that drive the module's stages directly. The folder's
# own sources find its headers beside them; other targets reach them only by
# linking the folder, and a folder links only the folders below it, so an
# include that runs upward names a header the compiler cannot find.
function(zv_module_folder target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC ZVFEPS_BUILDING)
  target_link_libraries(${target} PRIVATE zv_warnings zv_module_code)
endfunction()
