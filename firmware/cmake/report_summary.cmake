# The one line the build prints for an image (cmake -P): flash, RAM and the
# System stack's worst case, taken from the report the checks wrote.
#
#   cmake -DELF=<image> -DREPORT=<file> -P report_summary.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/elf_tools.cmake)

file(READ ${REPORT} report)
set(figures "")
if(report MATCHES "size: flash ([0-9]+) of ([0-9]+) bytes \\(([0-9]+) %\\)")
  list(APPEND figures "flash ${CMAKE_MATCH_1} of ${CMAKE_MATCH_2} bytes (${CMAKE_MATCH_3} %)")
endif()
if(report MATCHES "size: RAM \\.data ([0-9]+) bytes, \\.bss ([0-9]+) bytes")
  math(EXPR ram "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
  list(APPEND figures "RAM ${ram} bytes")
endif()
if(report MATCHES "stack: System: ([0-9]+) of ([0-9]+) bytes")
  list(APPEND figures "stack ${CMAKE_MATCH_1} of ${CMAKE_MATCH_2} bytes (System mode, worst case)")
endif()
list(JOIN figures ", " text)
message(STATUS "${program}: ${text}. Report: ${REPORT}")
