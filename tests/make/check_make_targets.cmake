# The front door's targets, as `make -n` shows them (nothing is built or
# run): each builds only what it needs, takes the image named by ELF or HEX,
# passes DEBUG=1 on to a program of one's own, builds, runs and tests in the
# tree of the PRESET given (default: build/, others build/PRESET), and
# `make help` lists every target on one line.
#
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P check_make_targets.cmake
cmake_minimum_required(VERSION 3.25)
find_program(MAKE_PROGRAM NAMES make gmake REQUIRED)
# An outer make (make test PRESET=debug) passes its flags and variables down,
# also through the environment: none here. (The system's env, not cmake -E
# env: a cmake start for each of the many dry runs costs more than they do.)
find_program(ENV_PROGRAM env REQUIRED)
set(clean_env ${ENV_PROGRAM})
foreach(variable MAKEFLAGS MFLAGS MAKELEVEL VERBOSE PRESET BUILD JOBS ELF HEX BOARD SIMFLAGS SRC
                 NAME DEBUG VIEW_PORT)
  list(APPEND clean_env -u ${variable})
endforeach()

# Sets `out_var` to what `make -n <args>` would run.
function(dry_run out_var)
  execute_process(COMMAND ${clean_env}
                          ${MAKE_PROGRAM} --no-print-directory -n -C ${SOURCE_DIR} ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make -n ${ARGN} failed: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# A scratch build folder (BUILD=...) whose default tree is configured and
# whose others are not: each preset configures its own tree.
set(scratch_build ${WORK_DIR}/make_build)
file(REMOVE_RECURSE ${scratch_build})
file(WRITE ${scratch_build}/CMakeCache.txt "")

set(problems "")
# A case: the make arguments (| separated), then what the commands must and
# must not hold (a leading ! marks the latter).
set(cases
    "run@--target lpc2103-sim firmware@!ctest@!--preset default -j [0-9]+\n"
    "run@build/sim/lpc2103-sim +--board [^ ]+ build/firmware/compass.elf"
    "run|PRESET=debug@--preset debug -j [0-9]+ --target lpc2103-sim firmware@build/debug/sim/lpc2103-sim +--board [^ ]+ build/debug/firmware/compass.elf@!--preset default"
    "gdb|PRESET=release@--preset release -j [0-9]+ --target lpc2103-sim firmware@build/release/sim/lpc2103-sim --gdb 3333 --board [^ ]+ build/release/firmware/compass.elf"
    "flash|PRESET=debug@--preset debug -j [0-9]+ --target firmware\n@-control [^ ]*build/debug/firmware/compass.hex"
    "bench|PRESET=release@--preset release -j [0-9]+ --target lpc2103-bench firmware@build/release/sim/lpc2103-bench"
    "coverage|PRESET=release@--preset release -j [0-9]+ --target lpc2103-sim firmware@build/release/sim/lpc2103-sim --console none --scenario@--coverage build/release/coverage/runs/@lcov @genhtml [^\n]*-o build/release/coverage @!--preset default"
    "test@cmake --build --preset default@ctest --preset default@--build --preset fuzz"
    "test|PRESET=debug@cmake --build --preset debug@ctest --preset debug@!--preset default"
    "build|BUILD=${scratch_build}@!cmake --preset@cmake --build --preset default"
    "build|BUILD=${scratch_build}|PRESET=debug@cmake --preset debug\n@cmake --build --preset debug"
    "run|ELF=/tmp/mine.elf@--target lpc2103-sim *\n@/tmp/mine.elf@!firmware"
    "gdb@--target lpc2103-sim firmware@--gdb 3333@!ctest"
    "view@--target lpc2103-sim firmware@build/sim/lpc2103-sim --view 8023 +--board [^ ]+ build/firmware/compass.elf@!ctest"
    "view|ELF=/tmp/mine.elf|BOARD=my.toml|PRESET=debug@--preset debug -j [0-9]+ --target lpc2103-sim *\n@--view 8023 +--board my.toml /tmp/mine.elf@!firmware"
    "gdb|ELF=/tmp/mine.elf@--gdb 3333 --board [^ ]+ /tmp/mine.elf@!firmware"
    "flash@--target firmware\n@lpc21isp -hex -control [^ ]*build/firmware/compass.hex@!lpc2103-sim"
    "flash|HEX=/tmp/mine.hex@lpc21isp -hex -control /tmp/mine.hex@!cmake --build"
    "flash|HEX=/tmp/mine.bin@lpc21isp -bin -control /tmp/mine.bin"
    "program|SRC=/tmp/robot/main.c@-DPROGRAM_SOURCES=/tmp/robot/main.c@-DPROGRAM_DEBUG=OFF@--target own_program_image\n@!--preset"
    "program|SRC=/tmp/robot/main.c|DEBUG=1@-DPROGRAM_DEBUG=ON")
foreach(case IN LISTS cases)
  string(REPLACE "@" ";" parts "${case}")
  list(POP_FRONT parts arguments)
  string(REPLACE "|" ";" arguments "${arguments}")
  dry_run(commands ${arguments})
  list(JOIN arguments " " shown)
  foreach(want IN LISTS parts)
    if(want MATCHES "^!(.*)$")
      set(unwanted "${CMAKE_MATCH_1}")
      if(commands MATCHES "${unwanted}")
        list(APPEND problems "make ${shown} runs '${unwanted}':\n${commands}")
      endif()
    elseif(NOT commands MATCHES "${want}")
      list(APPEND problems "make ${shown} lacks '${want}':\n${commands}")
    endif()
  endforeach()
endforeach()

# make help: one line per target of the .PHONY list.
file(READ ${SOURCE_DIR}/Makefile makefile)
string(REGEX MATCH "\n\\.PHONY:([^\n]*)" phony "${makefile}")
string(REGEX MATCHALL "[a-z]+" targets "${CMAKE_MATCH_1}")
list(REMOVE_ITEM targets all)
execute_process(COMMAND ${clean_env}
                        ${MAKE_PROGRAM} --no-print-directory -s -C ${SOURCE_DIR} help
                OUTPUT_VARIABLE help)
foreach(target IN LISTS targets)
  string(REGEX MATCHALL "(^|\n)make ${target} [^\n]+" lines "${help}")
  list(LENGTH lines n)
  if(NOT n EQUAL 1)
    list(APPEND problems "make help has ${n} lines for '${target}', not one:\n${help}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${scratch_build})
message(STATUS "run, gdb, flash and program build what they need, each in its preset's tree; "
               "make help lists every target")
