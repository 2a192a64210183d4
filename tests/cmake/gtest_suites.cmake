# gtest_add_suites(<target> [LABELS <label>...] [PER_CASE <suite>...])
#
# Registers the GoogleTest cases of <target> with CTest one process per
# suite (test name: the suite's, e.g. "Console"), which spares a process
# start and a fixture's boot per case; the suites named PER_CASE, whose
# cases take long, keep one test per case ("Suite.Case"), so that the jobs
# spread them. A failing case is named in its suite's output either way.
# The cases are listed after each link (like gtest_discover_tests).
set(GTEST_SUITES_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(gtest_add_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;PER_CASE")
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> -DTESTS_FILE=${tests_file}
            -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR} "-DLABELS=${arg_LABELS}"
            "-DPER_CASE=${arg_PER_CASE}" -P ${GTEST_SUITES_LIST_SCRIPT}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS \"${tests_file}\")\n"
       "  include(\"${tests_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
