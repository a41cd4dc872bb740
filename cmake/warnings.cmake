# Warnings are errors in every build of the project's own code.
add_library(zv_warnings INTERFACE)
target_compile_options(zv_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wconversion -Wno-sign-conversion
  # The host records are packed; on x86 their unaligned fields are fine and
  # the callbacks take their addresses by design.
  -Wno-address-of-packed-member)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Calling a routine through a pointer of another shape is how exchanged
  # routine slots work.
  target_compile_options(zv_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-cast-function-type>)
endif()
