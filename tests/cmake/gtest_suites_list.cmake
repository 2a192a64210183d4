# Lists the cases of a GoogleTest program and writes the CTest file that
# runs them, one test per suite but for the suites in PER_CASE (see
# gtest_suites.cmake).
#
#   cmake -DEXECUTABLE=... -DTESTS_FILE=... -DWORKING_DIRECTORY=... [-DLABELS=a;b]
#         [-DPER_CASE=Suite;...] -P gtest_suites_list.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests WORKING_DIRECTORY ${WORKING_DIRECTORY}
                OUTPUT_VARIABLE listing ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${rc}):\n${listing}${err}")
endif()

# One test: its name, the filter that runs it, and the properties every
# test gets (a skipped case is only told apart when it runs alone).
function(write_test name filter skippable)
  string(APPEND text "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  if(LABELS)
    string(APPEND text " LABELS [==[${LABELS}]==]")
  endif()
  if(skippable)
    string(APPEND text " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  set(text "${text})\n" PARENT_SCOPE)
endfunction()

set(text "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST PER_CASE)
      write_test("${suite}" "${suite}.*" OFF)
    endif()
  elseif(line MATCHES "^  ([^ ]+)$" AND suite IN_LIST PER_CASE)
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")  # as GoogleTest, which runs none of those
      write_test("${suite}.${case}" "${suite}.${case}" ON)
    endif()
  endif()
endforeach()
file(WRITE ${TESTS_FILE} "${text}")
