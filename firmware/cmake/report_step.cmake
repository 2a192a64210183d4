# Runs one post-link step of an image quietly (cmake -P): its report (what
# it prints on standard output) goes into the image's report file, its
# warnings and errors to the terminal as they are. With VERBOSE set in the
# environment (make VERBOSE=1, cmake --build -v) the report is shown too,
# and so it is when the step fails, which then fails the build.
#
#   cmake -DREPORT=<file> -P report_step.cmake -- <command> <args>...
cmake_minimum_required(VERSION 3.25)

set(command "")
set(after_separator OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    # A list inside one argument (-DOBJECTS=a.o;b.o) stays one argument.
    string(REPLACE ";" "\\;" argument "${CMAKE_ARGV${i}}")
    list(APPEND command "${argument}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator ON)
  endif()
endforeach()
if(NOT command OR NOT DEFINED REPORT)
  message(FATAL_ERROR "usage: cmake -DREPORT=<file> -P report_step.cmake -- <command>...")
endif()

execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(APPEND ${REPORT} "${out}${err}")
# A failed step shows its report too: the stack paths, say, tell where.
if(NOT rc EQUAL 0 OR NOT "$ENV{VERBOSE}" STREQUAL "")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${out}")
endif()
if(err)
  string(REGEX REPLACE "\n+$" "" err "${err}")
  message(NOTICE "${err}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the report so far is in ${REPORT}")
endif()
