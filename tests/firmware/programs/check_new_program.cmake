# `make new DIR=...` as a beginner runs it: the three files are written (and
# not written again over themselves), the program they hold builds (as
# `make program` builds it: NEW_ELF) and its scenario passes on the board
# file beside it.
#
#   cmake -DSOURCE_DIR=... -DSIM=... -DNEW_ELF=... -DWORK_DIR=... -P check_new_program.cmake
cmake_minimum_required(VERSION 3.25)
find_program(MAKE_PROGRAM NAMES make gmake REQUIRED)
set(clean_env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL --unset=VERBOSE)
# Not new_program: that is the folder the firmware build of the template uses.
set(dir ${WORK_DIR}/make_new_output)
file(REMOVE_RECURSE ${dir})

execute_process(COMMAND ${CMAKE_COMMAND} -E env ${clean_env} ${MAKE_PROGRAM} -s -C ${SOURCE_DIR}
                        new DIR=${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "make program SRC=${dir}/main.c")
  message(FATAL_ERROR "make new failed (${rc}): ${out}${err}")
endif()
foreach(f main.c board.toml scenario.toml)
  if(NOT EXISTS ${dir}/${f})
    message(FATAL_ERROR "make new did not write ${f}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${clean_env} ${MAKE_PROGRAM} -s -C ${SOURCE_DIR}
                        new DIR=${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT err MATCHES "already exists; nothing written")
  message(FATAL_ERROR "make new wrote over its own files (${rc}): ${out}${err}")
endif()

# What `make program SRC=${dir}/main.c` writes beside the source.
file(COPY_FILE ${NEW_ELF} ${dir}/main.elf)
execute_process(COMMAND ${SIM} --console none --scenario ${dir}/scenario.toml
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err MATCHES "all [0-9]+ steps passed")
  message(FATAL_ERROR "the new program's scenario failed (${rc}):\n${err}")
endif()
message(STATUS "make new: the program it writes builds and passes its scenario")
