# The stack check's verdicts on programs of one's own, each built the way
# `make program` builds it (at build time, by record_builds.cmake): a known
# worst case that does not fit fails the build and says so, with the path
# that does not fit (the quiet build shows a failed step's report);
# recursion, whose depth cannot be known, builds with a warning that names
# the assumption.
#
#   cmake -DRESULTS_DIR=... -P check_stack_verdicts.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/recorded_build.cmake)

set(problems "")
recorded(too_deep rc out)
if(rc EQUAL 0)
  list(APPEND problems "too_deep.c built, though main needs more than the System stack")
elseif(NOT out MATCHES "System mode needs [0-9]+ bytes of stack, has [0-9]+")
  list(APPEND problems "too_deep.c failed without naming the System stack:\n${out}")
elseif(NOT out MATCHES "stack: System: [0-9]+ of [0-9]+ bytes \\(-[0-9]+ spare\\): main\\(")
  list(APPEND problems "too_deep.c failed without showing the path that does not fit:\n${out}")
endif()

recorded(recursive rc out)
if(NOT rc EQUAL 0)
  list(APPEND problems "recursive.c did not build:\n${out}")
elseif(NOT out MATCHES "recursion: main > fibonacci > fibonacci: its depth is unknown, counted once")
  list(APPEND problems "recursive.c built without the recursion warning:\n${out}")
endif()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
