# What building a program of one's own prints, each built the way `make
# program` builds it (at build time, by record_builds.cmake): quietly one
# line of figures, with the whole report in <name>.size.txt beside the
# image; everything with VERBOSE set; and a call of a routine the board does
# not have (malloc) fails the build with a message that says what to use
# instead.
#
#   cmake -DRESULTS_DIR=... -P check_build_output.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/recorded_build.cmake)

set(problems "")
set(full_report "instruction sets: ARMv4T only" "stack: Undefined: " "stack: System: "
                "vector checksum 0x" "size: flash " "size: RAM .data ")

recorded(std_headers_quiet rc text)
string(REGEX MATCHALL "std_headers: flash [0-9]+ of 32768 bytes \\([0-9]+ %\\), RAM [0-9]+ bytes, stack [0-9]+ of [0-9]+ bytes \\(System mode, worst case\\)\\. Report: [^\n]*std_headers.size.txt\n"
       summaries "${text}")
list(LENGTH summaries n)
if(NOT rc EQUAL 0)
  list(APPEND problems "std_headers.c did not build:\n${text}")
elseif(NOT n EQUAL 1)
  list(APPEND problems "the quiet build printed ${n} lines of figures, not one:\n${text}")
endif()
file(READ ${RESULTS_DIR}/std_headers_quiet.size.txt report)
foreach(want IN LISTS full_report)
  string(FIND "${text}" "${want}" at)
  if(NOT at EQUAL -1)
    list(APPEND problems "the quiet build printed the report's '${want}'")
  endif()
  string(FIND "${report}" "${want}" at)
  if(at EQUAL -1)
    list(APPEND problems "std_headers.size.txt lacks '${want}':\n${report}")
  endif()
endforeach()

recorded(std_headers_verbose rc text)  # the checks again, nothing else
foreach(want IN LISTS full_report)
  string(FIND "${text}" "std_headers: ${want}" at)
  if(at EQUAL -1)
    list(APPEND problems "the build with VERBOSE=1 did not print '${want}':\n${text}")
  endif()
endforeach()

recorded(no_heap rc text)
set(message "error: call to 'malloc' declared with attribute error: malloc is not on this board: there is no heap; use a global or static array")
string(FIND "${text}" "${message}" at)
if(rc EQUAL 0)
  list(APPEND problems "no_heap.c built, though it calls malloc")
elseif(at EQUAL -1)
  list(APPEND problems "no_heap.c failed without saying '${message}':\n${text}")
endif()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "one line of figures, the report beside the image, all of it with VERBOSE; malloc refused")
