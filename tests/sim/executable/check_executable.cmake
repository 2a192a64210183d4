# Fails when an executable is MAX_BYTES or larger, needs a shared library
# whose DT_NEEDED name starts with none of ALLOWED (| separated), or when
# DEBUG_FILE, the file its symbols went to, has no symbol table.
#   cmake -DEXE=path -DMAX_BYTES=n -DALLOWED="libc.so|ld-linux" -DDEBUG_FILE=path
#         -DREADELF=readelf -P check_executable.cmake
cmake_minimum_required(VERSION 3.25)

# Sets `out_var` to what `readelf <option> <file>` prints.
function(read_elf out_var option file)
  execute_process(COMMAND ${READELF} ${option} ${file} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${option} ${file} failed: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

set(problems "")
file(SIZE "${EXE}" size)
if(size GREATER_EQUAL MAX_BYTES)
  list(APPEND problems "${EXE} is ${size} bytes, under ${MAX_BYTES} wanted")
endif()

string(REPLACE "|" ";" allowed "${ALLOWED}")
read_elf(dynamic -d "${EXE}")
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[(.+)\\]$" "\\1" library "${entry}")
  set(known FALSE)
  foreach(prefix IN LISTS allowed)
    string(FIND "${library}" "${prefix}" at)
    if(at EQUAL 0)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    list(APPEND problems "${EXE} needs ${library} (allowed: ${ALLOWED})")
  endif()
endforeach()

read_elf(sections -S "${DEBUG_FILE}")
if(NOT sections MATCHES "\\.symtab")
  list(APPEND problems "${DEBUG_FILE} has no symbol table")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "not as it should ship:\n  ${text}")
endif()
message(STATUS "${EXE}: ${size} bytes, needs only ${ALLOWED}")
