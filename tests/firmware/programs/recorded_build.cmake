# What record_builds.cmake recorded of a build, for the checks that read it.
#
# recorded(<name> <rc_var> <out_var>) sets <rc_var> and <out_var> to how the
# build of the case <name> ended and what it printed (RESULTS_DIR holds the
# records).
function(recorded name rc_var out_var)
  if(NOT EXISTS ${RESULTS_DIR}/${name}.rc)
    message(FATAL_ERROR "no recorded build of ${name} in ${RESULTS_DIR}: build the tree first")
  endif()
  file(READ ${RESULTS_DIR}/${name}.rc rc)
  file(READ ${RESULTS_DIR}/${name}.txt out)
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
