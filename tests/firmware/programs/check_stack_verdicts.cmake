# The stack check's verdicts on programs of one's own, each built the way
# `make program` builds it: a known worst case that does not fit fails the
# build and says so, with the path that does not fit (the quiet build shows
# a failed step's report); recursion, whose depth cannot be known, builds
# with a warning that names the assumption.
#
#   cmake -DFIRMWARE_DIR=... -DTOOLCHAIN=... -DSOURCES_DIR=... -DWORK_DIR=... -P check_stack_verdicts.cmake
cmake_minimum_required(VERSION 3.25)

# Builds `source`; sets `rc_var` and `out_var` to the result and the output.
function(build_program source rc_var out_var)
  set(dir ${WORK_DIR}/stack_verdicts)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${FIRMWARE_DIR} -B ${dir} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DCMAKE_BUILD_TYPE=MinSizeRel -DPROGRAM_SOURCES=${SOURCES_DIR}/${source}
            -DPROGRAM_DIR=${dir}/out
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring for ${source} failed: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target own_program_image -j 6
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(problems "")
build_program(too_deep.c rc out)
if(rc EQUAL 0)
  list(APPEND problems "too_deep.c built, though main needs more than the System stack")
elseif(NOT out MATCHES "System mode needs [0-9]+ bytes of stack, has [0-9]+")
  list(APPEND problems "too_deep.c failed without naming the System stack:\n${out}")
elseif(NOT out MATCHES "stack: System: [0-9]+ of [0-9]+ bytes \\(-[0-9]+ spare\\): main\\(")
  list(APPEND problems "too_deep.c failed without showing the path that does not fit:\n${out}")
endif()

build_program(recursive.c rc out)
if(NOT rc EQUAL 0)
  list(APPEND problems "recursive.c did not build:\n${out}")
elseif(NOT out MATCHES "recursion: main > fibonacci > fibonacci: its depth is unknown, counted once")
  list(APPEND problems "recursive.c built without the recursion warning:\n${out}")
endif()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
