# Instruction-set check of a linked image (cmake -P), run after every link
# and again as a test. Fails when
#   - the image's build attributes name an architecture other than ARMv4T,
#     or Thumb beyond Thumb-1;
#   - any instruction in it is not an ARMv4T (ARM or Thumb-1) instruction:
#     the disassembly is compared against the list of v4T mnemonics, so
#     anything newer (BLX, CLZ, BKPT, LDRD, QADD, Thumb-2, ...) is caught,
#     whatever produced it;
#   - a function that an ARM-compiled object defines is not ARM code in the
#     image, or one of a Thumb-compiled object is not Thumb code: the lists
#     come from the objects' own symbol tables, so a new routine is checked
#     the day it is written. A function attribute, a pragma or a stray
#     compile option that puts one routine of a unit in the other state is
#     what this catches;
#   - an assembly entry point that the vectors or the VIC enter is not ARM
#     code (listed by hand: the assembler types no label as a function
#     unless told to).
# The functions of OWN_OBJECTS (a program of one's own) are meant to be
# Thumb, but one in ARM state is only reported: a handler of one's own that
# the VIC enters must be ARM code (__attribute__((target("arm")))).
#
#   cmake -DELF=image.elf -DOBJDUMP=... -DREADELF=... [-DREQUIRE_ALL=OFF]
#         [-DOBJECT_LISTS=units.cmake] [-DARM_OBJECTS=a.o;b.o] [-DTHUMB_OBJECTS=c.o]
#         [-DOWN_OBJECTS=d.o] [-DARM_ROUTINES=a;b] [-DTHUMB_ROUTINES=c;d] -P check_isa.cmake
#
# OBJECT_LISTS names a file that sets the *_OBJECTS lists (the firmware
# build writes one per program: build/firmware/units/<target>.cmake).
# REQUIRE_ALL=OFF checks only the routines the image contains (a program
# linked with --gc-sections keeps what it uses).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/elf_tools.cmake)

foreach(var ELF OBJDUMP READELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_isa: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED REQUIRE_ALL)
  set(REQUIRE_ALL ON)
endif()
if(DEFINED OBJECT_LISTS)
  include(${OBJECT_LISTS})
endif()

# The assembly entry points: the reset entry and the vector and VIC targets.
if(NOT DEFINED ARM_ROUTINES)
  set(ARM_ROUTINES
      _startup Reset_Handler UNDEF_Routine SWI_Routine PAbt_Routine DAbt_Routine FIQ_Routine
      uart0ISR RTC_ISR)
endif()

set(problems "")

# --- build attributes ---------------------------------------------------------
elf_run(attributes ${READELF} -A ${ELF})
if(NOT attributes MATCHES "Tag_CPU_arch: v4T\n")
  string(REGEX MATCH "Tag_CPU_arch: [^\n]*" found "${attributes}")
  list(APPEND problems "build attributes: expected Tag_CPU_arch: v4T, found '${found}'")
endif()
if(attributes MATCHES "Tag_THUMB_ISA_use: Thumb-2")
  list(APPEND problems "build attributes: Thumb-2 in use")
endif()

# --- every instruction ---------------------------------------------------------
# ARMv4T mnemonics as objdump prints them (unified syntax), without their
# condition suffix. CMake's regular expressions allow few groups, so the
# condition is split off first and the rest looked up in these lists.
set(conditions eq ne cs hs cc lo mi pl vs vc hi ls ge lt gt le al)
list(JOIN conditions "|" cond_alternatives)
set(cond_re "^(.+)(${cond_alternatives})$")
set(arm_data_ops and eor sub rsb add adc sbc rsc orr bic mov mvn lsl lsr asr ror rrx
                 mul mla umull umlal smull smlal)
set(arm_ops ${arm_data_ops} tst teq cmp cmn adr ldr str ldrb strb ldrh strh ldrsb ldrsh
            ldrt strt ldrbt strbt push pop swp swpb b bl bx svc swi mrs msr
            cdp ldc ldcl stc stcl mcr mrc nop)
foreach(op IN LISTS arm_data_ops)
  list(APPEND arm_ops ${op}s)
endforeach()
foreach(op ldm stm)
  foreach(mode "" ia ib da db fd fa ed ea)
    list(APPEND arm_ops ${op}${mode})
  endforeach()
endforeach()
set(thumb_ops adcs adds add ands asrs bics cmn cmp eors ldm ldmia ldr ldrb ldrh ldrsb ldrsh
              lsls lsrs mov movs muls mvns negs rsbs orrs pop push rors sbcs stm stmia str strb
              strh sub subs svc swi tst nop adr bx b)

# True if `mnemonic` is in `ops`, with or without a condition suffix.
function(known_op out mnemonic ops)
  set(found FALSE)
  if(mnemonic IN_LIST ${ops})
    set(found TRUE)
  elseif(mnemonic MATCHES "${cond_re}")
    if(CMAKE_MATCH_1 IN_LIST ${ops})
      set(found TRUE)
    endif()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

elf_run(disassembly ${OBJDUMP} -d ${ELF})
elf_lines(lines "${disassembly}")
set(bad_count 0)
foreach(line IN LISTS lines)
  # "  addr:\tencoding \tmnemonic\toperands"
  if(NOT line MATCHES "^ *([0-9a-f]+):\t([0-9a-f]+( [0-9a-f]+)?) *\t([^ \t]+)")
    continue()
  endif()
  set(address "${CMAKE_MATCH_1}")
  set(encoding "${CMAKE_MATCH_2}")
  set(mnemonic "${CMAKE_MATCH_4}")
  if(mnemonic MATCHES "^\\.(word|short|byte|inst)")
    continue()  # data (literal pools, address words)
  endif()
  string(LENGTH "${encoding}" enc_len)
  set(ok FALSE)
  if(enc_len EQUAL 8)  # ARM
    # Looked up once per mnemonic: a function call costs more than the rest.
    if(NOT DEFINED arm_known_${mnemonic})
      known_op(arm_known_${mnemonic} "${mnemonic}" arm_ops)
    endif()
    set(ok ${arm_known_${mnemonic}})
    if(mnemonic STREQUAL "nop" AND NOT encoding STREQUAL "e1a00000")
      set(ok FALSE)  # the ARMv6K NOP hint, not MOV r0, r0
    endif()
  elseif(enc_len EQUAL 4)  # Thumb, 16 bits
    string(REGEX REPLACE "\\.n$" "" m "${mnemonic}")
    if(m IN_LIST thumb_ops OR m MATCHES "^b(${cond_alternatives})$")  # only B is conditional
      set(ok TRUE)
    endif()
    if(m STREQUAL "nop" AND NOT encoding STREQUAL "46c0")
      set(ok FALSE)  # the Thumb-2 NOP hint, not MOV r8, r8
    endif()
  elseif(enc_len EQUAL 9)  # Thumb, 32 bits: only the BL pair exists in v4T
    if(mnemonic STREQUAL "bl")
      set(ok TRUE)
    endif()
  endif()
  if(NOT ok)
    math(EXPR bad_count "${bad_count} + 1")
    if(bad_count LESS_EQUAL 20)
      list(APPEND problems "instruction beyond ARMv4T at 0x${address}: ${mnemonic} (${encoding})")
    endif()
  endif()
endforeach()
if(bad_count GREATER 20)
  list(APPEND problems "... ${bad_count} instructions beyond ARMv4T in all")
endif()

# --- instruction set of every routine ---------------------------------------------
# The functions `objects` define: globals by name, a unit's local functions
# as "<source file>:<name>" (the image keeps locals under the FILE symbol
# of their unit, as the object does).
function(functions_defined_by out_var objects)
  set(names "")
  if(objects)
    elf_run(text ${READELF} -sW ${objects})
    elf_lines(lines "${text}")
    set(file "")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES
         "^ *[0-9]+: [0-9a-f]+ +[0-9a-fx]+ +(FUNC|FILE) +([A-Z]+) +[A-Z]+ +([A-Z0-9]+) +([^ ]+)$")
        continue()
      endif()
      if(CMAKE_MATCH_1 STREQUAL "FILE")
        set(file "${CMAKE_MATCH_4}")
      elseif(CMAKE_MATCH_3 STREQUAL "UND")
        continue()
      elseif(CMAKE_MATCH_2 STREQUAL "LOCAL")
        list(APPEND names "${file}:${CMAKE_MATCH_4}")
      else()
        list(APPEND names "${CMAKE_MATCH_4}")
      endif()
    endforeach()
  endif()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# The image's symbols under the same keys: ROUTINE_<key> is the list of
# "<hex value>:<type>" of every symbol of that key (two units may have a
# local of the same name). Mapping symbols go to MAPPING_SYMBOLS as
# elf_read_symbols gives them, and MAPPING_AT_<hex> holds the state a
# mapping symbol sets at exactly that address (the start of nearly every
# routine: the fast path of the look-up).
macro(read_image_routines elf)
  elf_read_symbols(${elf} ${READELF})
  foreach(_m IN LISTS MAPPING_SYMBOLS)
    string(REPLACE ":" ";" _parts "${_m}")
    list(GET _parts 0 _hex)
    list(GET _parts 1 _state)
    set(MAPPING_AT_${_hex} ${_state})
  endforeach()
  elf_run(_text ${READELF} -sW ${elf})
  elf_lines(_lines "${_text}")
  set(_file "")
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES
       "^ *[0-9]+: ([0-9a-f]+) +[0-9a-fx]+ +([A-Z_]+) +([A-Z]+) +[A-Z]+ +([A-Z0-9_]+) +([^ ]+)$")
      continue()
    endif()
    set(_value "${CMAKE_MATCH_1}")
    set(_type "${CMAKE_MATCH_2}")
    set(_bind "${CMAKE_MATCH_3}")
    set(_name "${CMAKE_MATCH_5}")
    if(_type STREQUAL "FILE")
      set(_file "${_name}")
    elseif(NOT _name MATCHES "^\\$[atd]" AND NOT CMAKE_MATCH_4 STREQUAL "UND")
      if(_bind STREQUAL "LOCAL")
        list(APPEND ROUTINE_${_file}:${_name} "${_value}:${_type}")
      else()
        list(APPEND ROUTINE_${_name} "${_value}:${_type}")
      endif()
    endif()
  endforeach()
endmacro()

# Appends to `problems` (in the caller) unless every symbol of key `name`
# is code of state `want` (a or t): the mapping symbols say which state the
# bytes are, and a function's bit 0 which state callers enter it in.
function(check_routine name want)
  if(NOT DEFINED ROUTINE_${name})
    if(REQUIRE_ALL)
      set(problems ${problems} "routine ${name} is missing from the image" PARENT_SCOPE)
    endif()
    return()
  endif()
  foreach(symbol IN LISTS ROUTINE_${name})
    string(REPLACE ":" ";" parts "${symbol}")
    list(GET parts 0 hex)
    list(GET parts 1 type)
    math(EXPR value "0x${hex}")
    math(EXPR address "${value} & ~1")
    elf_hex_digits(at ${address} 8)
    if(DEFINED MAPPING_AT_${at})
      set(state ${MAPPING_AT_${at}})
    else()
      elf_state_at(state ${address})
    endif()
    set(is "${state}")
    if(type STREQUAL "FUNC")
      math(EXPR thumb_bit "${value} & 1")
      if(thumb_bit EQUAL 1 AND NOT state STREQUAL "t")
        set(is "mixed")
      elseif(thumb_bit EQUAL 0 AND NOT state STREQUAL "a")
        set(is "mixed")
      endif()
    endif()
    if(NOT is STREQUAL want)
      set(words_a "ARM")
      set(words_t "Thumb")
      set(problems ${problems}
          "routine ${name} must be ${words_${want}} code, but the image has '${is}' there"
          PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

functions_defined_by(arm_functions "${ARM_OBJECTS}")
functions_defined_by(thumb_functions "${THUMB_OBJECTS}")
functions_defined_by(own_functions "${OWN_OBJECTS}")
# An inline function that units of both sets emit (a COMDAT group) is kept
# once, in either state; callers reach it through the linker's interworking.
set(both "")
foreach(f IN LISTS arm_functions)
  if(f IN_LIST thumb_functions)
    list(APPEND both "${f}")
  endif()
endforeach()
set(arm_routines ${ARM_ROUTINES} ${arm_functions})
set(thumb_routines ${THUMB_ROUTINES} ${thumb_functions})
foreach(list_var arm_routines thumb_routines)
  if(both)
    list(REMOVE_ITEM ${list_var} ${both})
  endif()
  list(REMOVE_DUPLICATES ${list_var})
endforeach()

read_image_routines(${ELF})
foreach(r IN LISTS arm_routines)
  check_routine(${r} a)
endforeach()
foreach(r IN LISTS thumb_routines)
  check_routine(${r} t)
endforeach()
set(library_problems "${problems}")
set(problems "")
foreach(r IN LISTS own_functions)
  check_routine(${r} t)
endforeach()
if(problems)
  list(TRANSFORM problems REPLACE "must be Thumb code, but the image has"
                                  "is not Thumb code: the image has")
  list(JOIN problems "\n  " text)  # indented lines are not reflowed
  message(WARNING "${program}: the program's own sources are compiled as Thumb, fine where "
                  "a routine asks for ARM itself:\n  ${text}")
endif()
set(problems "${library_problems}")

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "instruction-set check of ${ELF} failed:\n  ${text}")
endif()
set(n_arm 0)
set(n_thumb 0)
foreach(state arm thumb)
  foreach(r IN LISTS ${state}_routines)
    if(DEFINED ROUTINE_${r})
      math(EXPR n_${state} "${n_${state}} + 1")
    endif()
  endforeach()
endforeach()
message(STATUS "${program}: instruction sets: ARMv4T only; ${n_arm} ARM and ${n_thumb} Thumb routines as required")
