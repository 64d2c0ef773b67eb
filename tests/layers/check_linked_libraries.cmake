# cmake -DPROGRAM=path -DFORBIDDEN=libA;libB -P check_linked_libraries.cmake
cmake_minimum_required(VERSION 3.25)
# Fails when the dynamic libraries the program loads (as ldd lists them) include one whose file
# name starts with a forbidden prefix.
find_program(LDD ldd REQUIRED)
execute_process(COMMAND ${LDD} ${PROGRAM}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ldd could not read ${PROGRAM}: ${errors}")
endif()
# An empty or unexpected listing must not pass for a clean one.
if(NOT listing MATCHES "libc\\.so")
  message(FATAL_ERROR "ldd listed no C library for ${PROGRAM}:\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  foreach(prefix IN LISTS FORBIDDEN)
    if(line MATCHES "(^|[ \t/])${prefix}")
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} loads display libraries:${found}")
endif()
message(STATUS "${PROGRAM} loads none of: ${FORBIDDEN}")
