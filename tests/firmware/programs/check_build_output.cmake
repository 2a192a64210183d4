# What building a program of one's own prints, each built the way `make
# program` builds it: quietly one line of figures, with the whole report in
# <name>.size.txt beside the image; everything with VERBOSE set; and a call
# of a routine the board does not have (malloc) fails the build with a
# message that says what to use instead.
#
#   cmake -DFIRMWARE_DIR=... -DTOOLCHAIN=... -DSOURCES_DIR=... -DWORK_DIR=... -P check_build_output.cmake
cmake_minimum_required(VERSION 3.25)
set(dir ${WORK_DIR}/build_output)
set(out ${dir}/out)

# Configures for `source`, then runs `cmake --build` with the environment
# settings `env`; sets `rc_var` and `out_var`.
function(build_program source env rc_var out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${FIRMWARE_DIR} -B ${dir} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DCMAKE_BUILD_TYPE=MinSizeRel -DPROGRAM_SOURCES=${SOURCES_DIR}/${source}
            -DPROGRAM_DIR=${out}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring for ${source} failed: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env}
                          ${CMAKE_COMMAND} --build ${dir} --target own_program_image -j 4
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${text}${err}" PARENT_SCOPE)
endfunction()

set(problems "")
set(full_report "instruction sets: ARMv4T only" "stack: Undefined: " "stack: System: "
                "vector checksum 0x" "size: flash " "size: RAM .data ")

build_program(std_headers.c --unset=VERBOSE rc text)
string(REGEX MATCHALL "std_headers: flash [0-9]+ of 32768 bytes \\([0-9]+ %\\), RAM [0-9]+ bytes, stack [0-9]+ of [0-9]+ bytes \\(System mode, worst case\\)\\. Report: [^\n]*std_headers.size.txt\n"
       summaries "${text}")
list(LENGTH summaries n)
if(NOT rc EQUAL 0)
  list(APPEND problems "std_headers.c did not build:\n${text}")
elseif(NOT n EQUAL 1)
  list(APPEND problems "the quiet build printed ${n} lines of figures, not one:\n${text}")
endif()
file(READ ${out}/std_headers.size.txt report)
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

file(REMOVE ${out}/std_headers.hex)  # the checks run again, nothing else
build_program(std_headers.c VERBOSE=1 rc text)
foreach(want IN LISTS full_report)
  string(FIND "${text}" "std_headers: ${want}" at)
  if(at EQUAL -1)
    list(APPEND problems "the build with VERBOSE=1 did not print '${want}':\n${text}")
  endif()
endforeach()

build_program(no_heap.c --unset=VERBOSE rc text)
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
