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
  if(WIN32)
    # Drop-in DLLs: no run-time libraries beside them.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()

# Host programs and tests on win32 carry their run-time libraries too, so
# that wine needs nothing but the build directory.
function(zv_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()
