# Helpers for the image scripts (cmake -P), built on binutils only, so that
# they run on a machine with nothing but cmake and the cross binutils.

# The image's name, for the scripts' messages.
if(DEFINED ELF)
  get_filename_component(program "${ELF}" NAME_WE)
endif()

# Runs a tool and returns its standard output in `out_var`; any failure stops
# the script with the tool's own message.
function(elf_run out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${cmd} failed (${rc}): ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# Splits tool output into a list of lines. Characters that CMake lists treat
# specially (; [ ]) become harmless look-alikes first.
function(elf_lines out_var text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Reads the symbol table of `elf`. For every named symbol sets SYM_<name> to
# its value (lower-case hex digits, no 0x; a Thumb function's value has bit 0
# set) and SYMTYPE_<name> to its type (FUNC, OBJECT, NOTYPE, ...). The
# ARM/Thumb/data mapping symbols of the code (the section of _startup; the
# debug sections have mapping symbols of their own) go into MAPPING_SYMBOLS
# as "<hex>:<a|t|d>".
macro(elf_read_symbols elf readelf)
  elf_run(_elf_out ${readelf} -sW ${elf})
  elf_lines(_elf_lines "${_elf_out}")
  set(MAPPING_SYMBOLS "")
  set(_elf_mapping "")
  set(_elf_code_section "")
  foreach(_elf_line IN LISTS _elf_lines)
    if(_elf_line MATCHES "^ *[0-9]+: ([0-9a-f]+) +[0-9a-fx]+ +([A-Z_]+) +[A-Z_]+ +[A-Z_]+ +([A-Z0-9_]+) +([^ ]+)$")
      set(_elf_value "${CMAKE_MATCH_1}")
      set(_elf_type "${CMAKE_MATCH_2}")
      set(_elf_section "${CMAKE_MATCH_3}")
      set(_elf_name "${CMAKE_MATCH_4}")
      if(_elf_name MATCHES "^\\$([atd])(\\..*)?$")
        list(APPEND _elf_mapping "${_elf_section}:${_elf_value}:${CMAKE_MATCH_1}")
      else()
        set(SYM_${_elf_name} "${_elf_value}")
        set(SYMTYPE_${_elf_name} "${_elf_type}")
        if(_elf_name STREQUAL "_startup")
          set(_elf_code_section "${_elf_section}")
        endif()
      endif()
    endif()
  endforeach()
  foreach(_elf_m IN LISTS _elf_mapping)
    string(REGEX MATCH "^([A-Z0-9_]+):(.*)$" _elf_m "${_elf_m}")
    if(CMAKE_MATCH_1 STREQUAL _elf_code_section OR _elf_code_section STREQUAL "")
      list(APPEND MAPPING_SYMBOLS "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endmacro()

# Sets `out_var` to the number value of symbol `name`, or stops if the image
# has no such symbol.
function(elf_symbol out_var name)
  if(NOT DEFINED SYM_${name})
    message(FATAL_ERROR "the image has no symbol ${name}")
  endif()
  math(EXPR v "0x${SYM_${name}}")
  set(${out_var} ${v} PARENT_SCOPE)
endfunction()

# Sets `out_var` to a, t or d: the state the mapping symbols give the byte at
# `address` (a number), or "none" if no mapping symbol precedes it.
function(elf_state_at out_var address)
  set(best -1)
  set(state none)
  foreach(m IN LISTS MAPPING_SYMBOLS)
    string(REPLACE ":" ";" parts "${m}")
    list(GET parts 0 hex)
    list(GET parts 1 s)
    math(EXPR a "0x${hex}")
    if(a LESS_EQUAL address AND a GREATER_EQUAL best)
      set(best ${a})
      set(state ${s})
    endif()
  endforeach()
  set(${out_var} ${state} PARENT_SCOPE)
endfunction()

# Formats a number as `width` hex digits, zero-filled, no prefix; lower case,
# or upper case (as Intel HEX records are written) with a fourth argument UPPER.
function(elf_hex_digits out_var value width)
  math(EXPR h "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${h}" 2 -1 digits)
  if(ARGV3 STREQUAL "UPPER")
    string(TOUPPER "${digits}" digits)
  endif()
  string(LENGTH "${digits}" n)
  while(n LESS width)
    string(PREPEND digits "0")
    math(EXPR n "${n} + 1")
  endwhile()
  set(${out_var} "${digits}" PARENT_SCOPE)
endfunction()

# Formats a number as 0x-prefixed hex of 8 digits.
function(elf_hex out_var value)
  elf_hex_digits(digits "${value}" 8)
  set(${out_var} "0x${digits}" PARENT_SCOPE)
endfunction()

# Reads a binary file (its first `limit` bytes, if given) into a list of byte
# values (numbers).
function(elf_read_bytes out_var file)
  if(ARGC GREATER 2)
    file(READ "${file}" hex HEX LIMIT ${ARGV2})
  else()
    file(READ "${file}" hex HEX)
  endif()
  string(REGEX MATCHALL ".." pairs "${hex}")
  set(bytes "")
  foreach(p IN LISTS pairs)
    math(EXPR b "0x${p}")
    list(APPEND bytes ${b})
  endforeach()
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

# The little-endian word at byte `offset` of a byte list.
function(elf_word_at out_var bytes offset)
  set(w 0)
  foreach(i 3 2 1 0)
    math(EXPR at "${offset} + ${i}")
    list(GET bytes ${at} b)
    math(EXPR w "(${w} << 8) | ${b}")
  endforeach()
  set(${out_var} ${w} PARENT_SCOPE)
endfunction()
