# Builds programs of one's own the way `make program` builds them, one after
# the other in one tree of the firmware project, and records what each build
# printed and how it ended, for the checks of what the build says
# (check_stack_verdicts.cmake, check_build_output.cmake). It runs at build
# time, once their inputs change; a build that fails is recorded, not fatal:
# some of these builds must fail.
#
#   cmake -DFIRMWARE_DIR=... -DTOOLCHAIN=... -DSOURCES_DIR=... -DWORK_DIR=... -DSTAMP=...
#         -P record_builds.cmake
#
# Each case <name> leaves <name>.rc and <name>.txt (stdout and stderr) in
# ${WORK_DIR}/results; std_headers_quiet also the report beside its image,
# as std_headers_quiet.size.txt.
cmake_minimum_required(VERSION 3.25)
set(dir ${WORK_DIR}/tree)
set(out ${dir}/out)
set(results ${WORK_DIR}/results)
file(REMOVE_RECURSE ${results})
file(MAKE_DIRECTORY ${results})
# The build of the enclosing tree must not leak into these: its make's flags
# and jobs, or VERBOSE.
set(clean_env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL --unset=VERBOSE)

# Configures the tree for `source`, builds it with the environment settings
# `env` and records the case `name`.
function(record name source env)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${clean_env}
            ${CMAKE_COMMAND} -S ${FIRMWARE_DIR} -B ${dir} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
            -DCMAKE_BUILD_TYPE=MinSizeRel -DPROGRAM_SOURCES=${SOURCES_DIR}/${source}
            -DPROGRAM_DIR=${out}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(WRITE ${results}/${name}.rc "configure ${rc}")
    file(WRITE ${results}/${name}.txt "configuring for ${source} failed: ${err}")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${clean_env} ${env}
                          ${CMAKE_COMMAND} --build ${dir} --target own_program_image -j 4
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(WRITE ${results}/${name}.rc "${rc}")
  file(WRITE ${results}/${name}.txt "${text}${err}")
endfunction()

# The stack check's verdicts: a worst case that does not fit, and recursion.
record(too_deep too_deep.c "")
record(recursive recursive.c "")
# What the build prints: quietly, then (the checks run again, nothing else)
# with VERBOSE; and a call of malloc.
record(std_headers_quiet std_headers.c "")
if(EXISTS ${out}/std_headers.size.txt)
  file(COPY_FILE ${out}/std_headers.size.txt ${results}/std_headers_quiet.size.txt)
endif()
file(REMOVE ${out}/std_headers.hex)
record(std_headers_verbose std_headers.c VERBOSE=1)
record(no_heap no_heap.c "")
file(TOUCH ${STAMP})
