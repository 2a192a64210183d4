# Stack check of a linked program (cmake -P): the worst-case stack depth of
# every processor mode, from the compiler's per-function figures
# (-fstack-usage) along its call graph (-fcallgraph-info=su), against the
# stack sizes the linker script gives each mode.
#
#   cmake -DELF=... -DREADELF=... -DOBJECTS=a.o;b.o -DLIBGCC_TABLE=...
#         [-DSTRICT=OFF] -P stack_usage.cmake
#
# OBJECTS are the program's and the library's object files; each compiled
# one has its call graph (.ci) beside it. Routines the compiler does not
# describe come from two tables: the assembly routines below and libgcc's
# routines (LIBGCC_TABLE, measured once by scripts/measure_libgcc_stack.sh).
# An indirect call may reach any routine whose address the program takes
# (found in the objects' relocations): it is bounded by the deepest of them.
#
# Fails when a mode's known worst case does not fit its stack. What cannot
# be known (a routine without a figure, recursion, dynamic stack use, an
# indirect call with no candidate) is counted as stated in the message;
# STRICT=ON (the default; the firmware's own images) makes that an error
# too, STRICT=OFF (programs of one's own) a warning.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/elf_tools.cmake)
if(NOT DEFINED STRICT)
  set(STRICT ON)
endif()

# Routines the compiler does not describe, with the bytes they push and what
# they call. The exception-entry code (startup/isr_entry.S) pushes six words
# and calls one Thumb routine; the reset handler runs the constructors and
# main with an empty stack.
set(frame_uart0ISR 24)
set(calls_uart0ISR doUart0Stuff)
set(frame_RTC_ISR 24)
set(calls_RTC_ISR doRTCStuff)
foreach(h UNDEF_Routine PAbt_Routine DAbt_Routine)
  set(frame_${h} 24)
  set(calls_${h} printf)
endforeach()
foreach(h FIQ_Routine SWI_Routine)
  set(frame_${h} 24)
  set(calls_${h} puts)
endforeach()
set(frame_Reset_Handler 0)
set(calls_Reset_Handler main)
# The flash writer's call of the boot ROM's programming entry (a constant
# address, no routine of the image) uses up to 128 bytes of its caller's
# stack, and the top 32 bytes of RAM, above every stack.
set(iap_caller "_ZN12_GLOBAL__N_13runERNS_6iap_inE")
set(frame_boot_rom_iap 128)
set(calls_boot_rom_iap "")

# Entered by the hardware: their addresses sit in the vectors and the VIC,
# but no program calls them.
set(hardware_entries Reset_Handler UNDEF_Routine SWI_Routine PAbt_Routine DAbt_Routine
                     FIQ_Routine uart0ISR RTC_ISR)

# What each mode runs. IRQ mode runs the wrappers and, for an IRQ without a
# vector slot, UNDEF_Routine as the VIC's default vector. System mode runs
# the static constructors, one after the other, then main.
set(mode_names UND ABT FIQ IRQ SVC SYS)
set(label_UND "Undefined")
set(label_ABT "Abort")
set(label_FIQ "FIQ")
set(label_IRQ "IRQ")
set(label_SVC "Supervisor")
set(label_SYS "System")
set(roots_UND UNDEF_Routine)
set(roots_ABT PAbt_Routine DAbt_Routine)
set(roots_FIQ FIQ_Routine)
set(roots_IRQ uart0ISR RTC_ISR UNDEF_Routine)
set(roots_SVC SWI_Routine)
set(roots_SYS main)

set(problems "")
set(unknowns "")
set(defined_functions "")

# --- read the compiler's call graphs ------------------------------------------
set(ci_files "")
foreach(object IN LISTS OBJECTS)
  string(REGEX REPLACE "\\.o(bj)?$" ".ci" ci "${object}")
  if(EXISTS "${ci}")
    list(APPEND ci_files "${ci}")
  elseif(NOT object MATCHES "\\.[sS]\\.o(bj)?$")
    list(APPEND unknowns "no call graph for ${object}: its routines count as unknown")
  endif()
endforeach()
if(NOT ci_files)
  message(FATAL_ERROR "stack check: no call-graph files (-fcallgraph-info) beside ${OBJECTS}")
endif()
foreach(ci IN LISTS ci_files)
  file(STRINGS ${ci} graph_lines)
  foreach(line IN LISTS graph_lines)
    # A C file's static routine is titled "<file>:<name>"; the image and the
    # relocations know it by its name.
    string(REGEX REPLACE "(title|sourcename|targetname): \"[^\"]*:" "\\1: \"" line "${line}")
    if(line MATCHES "^node: { title: \"([^\"]+)\" label: \"([^\"]*)\\\\n([0-9]+) bytes \\(([a-z,]+)\\)\"")
      set(name "${CMAKE_MATCH_1}")
      set(bytes ${CMAKE_MATCH_3})
      if(NOT CMAKE_MATCH_4 STREQUAL "static")
        list(APPEND unknowns "${name}: stack use is ${CMAKE_MATCH_4}, counted as ${bytes} bytes")
      endif()
      # GCC's figure for a variadic function (whose declaration it prints as
      # a bare ")") leaves out the argument registers the prologue spills
      # for va_arg: up to four words.
      if(CMAKE_MATCH_2 MATCHES "^\\)")
        math(EXPR bytes "${bytes} + 16")
      endif()
      list(APPEND defined_functions ${name})
      if(NOT DEFINED frame_${name} OR bytes GREATER frame_${name})
        set(frame_${name} ${bytes})
      endif()
    elseif(line MATCHES "^edge: { sourcename: \"([^\"]+)\" targetname: \"([^\"]+)\"")
      set(caller "${CMAKE_MATCH_1}")
      set(callee "${CMAKE_MATCH_2}")
      if(callee STREQUAL "__indirect_call" AND caller STREQUAL iap_caller)
        set(callee boot_rom_iap)
      endif()
      list(APPEND calls_${caller} ${callee})
    endif()
  endforeach()
endforeach()

# libgcc's routines, looked up when the walk meets one: "name bytes member
# callees..." per line.
file(READ ${LIBGCC_TABLE} libgcc_table)
string(PREPEND libgcc_table "\n")

elf_read_symbols(${ELF} ${READELF})

# --- static constructors: the words of .init_array ------------------------------
function(constructors out_var)
  set(found "")
  execute_process(COMMAND ${READELF} -x .init_array ${ELF} OUTPUT_VARIABLE dump ERROR_QUIET)
  string(REGEX MATCHALL "\n +0x[0-9a-f]+ [0-9a-f ]+" rows "${dump}")
  set(words "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\n +0x[0-9a-f]+ " "" row "${row}")
    string(REPEAT "[0-9a-f]" 8 word_re)
    string(REGEX MATCHALL "${word_re}" row_words "${row}")
    list(APPEND words ${row_words})
  endforeach()
  get_cmake_property(vars VARIABLES)
  foreach(w IN LISTS words)
    # The dump shows the bytes in memory order: little-endian words.
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${w}")
    math(EXPR value "0x${hex}")
    foreach(v IN LISTS vars)
      if(v MATCHES "^SYM_(.+)$")
        set(f "${CMAKE_MATCH_1}")
        if(SYMTYPE_${f} STREQUAL "FUNC")
          math(EXPR at "0x${SYM_${f}}")
          if(at EQUAL value)
            list(APPEND found "${f}")
            break()
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()
constructors(static_constructors)
list(APPEND roots_SYS ${static_constructors})

# --- indirect calls -------------------------------------------------------------
# A routine's address is taken where code or data holds it as a word (a
# pointer in a table, a literal-pool word): an absolute relocation against
# it. Routines in a section of their own are named by their section.
set(address_taken "")
set(objects_with_code "")
foreach(object IN LISTS OBJECTS)
  if(EXISTS "${object}")
    list(APPEND objects_with_code "${object}")
  endif()
endforeach()
if(objects_with_code)
  elf_run(relocations ${READELF} -rW ${objects_with_code})
  elf_lines(relocation_lines "${relocations}")
  set(in_code_or_data OFF)
  foreach(line IN LISTS relocation_lines)
    if(line MATCHES "^Relocation section '\\.rel\\.([^']*)'")
      # Debug information names every routine; it takes no address. The
      # hardware entries load the routines they call as words: their calls
      # are in the table above.
      set(section "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^text\\." "" routine "${section}")
      if(section MATCHES "^(text|rodata|data)" AND NOT routine IN_LIST hardware_entries)
        set(in_code_or_data ON)
      else()
        set(in_code_or_data OFF)
      endif()
    elseif(in_code_or_data AND line MATCHES " R_ARM_(ABS32|TARGET1) +[0-9a-f]+ +([^ ]+)")
      set(target "${CMAKE_MATCH_2}")
      string(REGEX REPLACE "^\\.text\\." "" target "${target}")
      if(DEFINED SYMTYPE_${target} AND SYMTYPE_${target} STREQUAL "FUNC"
         AND NOT target IN_LIST hardware_entries AND NOT target IN_LIST static_constructors)
        list(APPEND address_taken ${target})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES address_taken)
endif()
set(frame___indirect_call 0)
set(calls___indirect_call ${address_taken})

# Sets `out_var` to a routine with a stack figure at the same address as
# `name` in the image (the compiler describes one of a C++ constructor's or
# destructor's aliases only), or to "".
function(alias_of out_var name)
  set(${out_var} "" PARENT_SCOPE)
  if(NOT DEFINED SYM_${name})
    return()
  endif()
  get_cmake_property(vars VARIABLES)
  foreach(v IN LISTS vars)
    if(v MATCHES "^SYM_(.+)$")
      set(other "${CMAKE_MATCH_1}")
      if(NOT other STREQUAL name AND SYM_${other} STREQUAL SYM_${name} AND DEFINED frame_${other})
        set(${out_var} "${other}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# --- worst case along the graph -------------------------------------------------
# Each routine's result, once found: its worst case in bytes and the path
# that takes it, kept as global properties (stack_worst_<name>,
# stack_path_<name>) so that every level of the walk sees them at once.
function(set_result name worst path)
  set_property(GLOBAL PROPERTY stack_worst_${name} ${worst})
  set_property(GLOBAL PROPERTY stack_path_${name} "${path}")
endfunction()

# Finds the worst case of `name` and of everything below it (set_result).
function(walk name stack)
  get_property(known GLOBAL PROPERTY stack_worst_${name} SET)
  if(known)
    return()
  endif()
  if(name IN_LIST stack)
    list(REMOVE_ITEM stack "")
    list(JOIN stack " > " chain)
    if(name STREQUAL "__indirect_call")
      set(note "an indirect call inside a routine called indirectly (${chain}): assumed not to call back, counted once")
    else()
      set(note "recursion: ${chain} > ${name}: its depth is unknown, counted once")
    endif()
    set(unknowns ${unknowns} "${note}" PARENT_SCOPE)
    set_property(GLOBAL PROPERTY stack_worst_${name} 0)
    return()
  endif()
  if(NOT DEFINED frame_${name})
    string(REPLACE "." "\\." quoted "${name}")
    string(REPLACE "$" "\\$" quoted "${quoted}")
    alias_of(alias ${name})
    if(libgcc_table MATCHES "\n${quoted} ([0-9]+) [^ \n]+([^\n]*)")
      set(frame_${name} ${CMAKE_MATCH_1})
      string(STRIP "${CMAKE_MATCH_2}" callees)
      string(REPLACE " " ";" calls_${name} "${callees}")
    elseif(alias)
      set(frame_${name} 0)
      set(calls_${name} ${alias})
    else()
      set(unknowns ${unknowns} "no stack figure for ${name}: counted as 0 bytes" PARENT_SCOPE)
      set_result(${name} 0 "${name}(?)")
      return()
    endif()
  endif()
  if(name STREQUAL "__indirect_call" AND NOT calls___indirect_call)
    set(unknowns ${unknowns}
        "an indirect call, but the program takes no routine's address: counted as 0 bytes"
        PARENT_SCOPE)
  endif()
  set(deepest 0)
  set(deepest_path "")
  list(REMOVE_DUPLICATES calls_${name})
  foreach(callee IN LISTS calls_${name})
    walk(${callee} "${stack};${name}")
    get_property(worst GLOBAL PROPERTY stack_worst_${callee})
    if(worst GREATER deepest OR deepest_path STREQUAL "")
      get_property(path GLOBAL PROPERTY stack_path_${callee})
      set(deepest ${worst})
      set(deepest_path " > ${path}")
    endif()
  endforeach()
  math(EXPR total "${frame_${name}} + ${deepest}")
  set_result(${name} ${total} "${name}(${frame_${name}})${deepest_path}")
  set(unknowns ${unknowns} PARENT_SCOPE)
endfunction()

# Sets `worst_var` and `path_var` to what the walk found for `name`.
function(walk_result name worst_var path_var)
  get_property(worst GLOBAL PROPERTY stack_worst_${name})
  get_property(path GLOBAL PROPERTY stack_path_${name})
  set(${worst_var} ${worst} PARENT_SCOPE)
  set(${path_var} "${path}" PARENT_SCOPE)
endfunction()


set(report "")
foreach(mode IN LISTS mode_names)
  set(mode_worst 0)
  set(mode_path "")
  foreach(root IN LISTS roots_${mode})
    walk(${root} "")
    walk_result(${root} worst path)
    if(worst GREATER mode_worst OR mode_path STREQUAL "")
      set(mode_worst ${worst})
      set(mode_path "${path}")
    endif()
  endforeach()
  if(mode STREQUAL "SYS")
    elf_symbol(top _sys_stack_top)
    elf_symbol(end _end)
    math(EXPR size "${top} - ${end}")
  else()
    elf_symbol(size ${mode}_STACK_SIZE)
  endif()
  math(EXPR spare "${size} - ${mode_worst}")
  list(APPEND report "${label_${mode}}: ${mode_worst} of ${size} bytes (${spare} spare): ${mode_path}")
  if(mode_worst GREATER size)
    list(APPEND problems "${label_${mode}} mode needs ${mode_worst} bytes of stack, has ${size}")
  endif()
endforeach()
if(static_constructors)
  list(JOIN static_constructors " " constructors_text)
  list(APPEND report "static constructors, before main: ${constructors_text}")
endif()
if(address_taken)
  list(JOIN address_taken " " taken_text)
  list(APPEND report "an indirect call may reach: ${taken_text}")
endif()

# A program's own main calls library routines in System mode: the deepest
# one tells how much of the System stack the library itself may take.
set(deepest 0)
set(deepest_path "")
list(REMOVE_DUPLICATES defined_functions)
foreach(f IN LISTS defined_functions)
  walk(${f} "")
  walk_result(${f} worst path)
  if(worst GREATER deepest)
    set(deepest ${worst})
    set(deepest_path "${path}")
  endif()
endforeach()
list(APPEND report "deepest routine a program can call: ${deepest} bytes: ${deepest_path}")

foreach(line IN LISTS report)
  message(STATUS "${program}: stack: ${line}")
endforeach()
list(REMOVE_DUPLICATES unknowns)
if(unknowns AND STRICT)
  list(APPEND problems ${unknowns})
elseif(unknowns)
  list(JOIN unknowns "\n  " text)
  message(WARNING "${program}: stack check: assumed what cannot be known:\n  ${text}")
endif()
if(problems)
  list(REMOVE_DUPLICATES problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "stack check of ${ELF} failed:\n  ${text}")
endif()
