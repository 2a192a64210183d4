# Instruction-set check of a linked image (cmake -P), run after every link
# and again as a test. Fails when
#   - the image's build attributes name an architecture other than ARMv4T,
#     or Thumb beyond Thumb-1;
#   - any instruction in it is not an ARMv4T (ARM or Thumb-1) instruction:
#     the disassembly is compared against the list of v4T mnemonics, so
#     anything newer (BLX, CLZ, BKPT, LDRD, QADD, Thumb-2, ...) is caught,
#     whatever produced it;
#   - a routine that the vectors or the VIC enter, or a status-register
#     routine, is not ARM code, or a routine meant to be Thumb is not.
#
#   cmake -DELF=image.elf -DOBJDUMP=... -DREADELF=... [-DREQUIRE_ALL=OFF]
#         [-DARM_ROUTINES=a;b] [-DTHUMB_ROUTINES=c;d] -P check_isa.cmake
#
# REQUIRE_ALL=OFF checks only the listed routines the image contains (a
# program linked with --gc-sections keeps what it uses).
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

# Entered from the exception vectors or a VIC slot, or the status-register
# routines (MRS/MSR exist only in ARM state); and the statement library.
if(NOT DEFINED ARM_ROUTINES)
  set(ARM_ROUTINES
      _startup Reset_Handler UNDEF_Routine SWI_Routine PAbt_Routine DAbt_Routine FIQ_Routine
      uart0ISR RTC_ISR __get_cpsr __set_cpsr disableIRQ restoreIRQ enableIRQ
      WAIT initList readList saveList UDPIN UDPOUT SEND_MAIL CGIIN wiggle do_str2num hexdigit
      SHIFTOUT SHIFTIN SPIshiftOut SPIOUT SPIIN SPIBI
      SEROUT SERIN setHW0baud xmit_byte recv_byte)
endif()
# The application, the board runtime (interrupt bodies included) and the
# formatter.
if(NOT DEFINED THUMB_ROUTINES)
  set(THUMB_ROUTINES
      main init_velmora doUart0Stuff doRTCStuff uart0Getch uart0Putch uart0Puts
      STRCMPI STRCMP STRNCMPI STRCPY STRCAT idiv imod memcpy memmove memset memcmp
      __aeabi_atexit __cxa_pure_virtual putchar puts printf sprintf printchar prints printi print)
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
    known_op(ok "${mnemonic}" arm_ops)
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

# --- instruction set of the named routines ----------------------------------------
elf_read_symbols(${ELF} ${READELF})
function(check_routine name want)
  if(NOT DEFINED SYM_${name})
    if(REQUIRE_ALL)
      set(problems ${problems} "routine ${name} is missing from the image" PARENT_SCOPE)
    endif()
    return()
  endif()
  math(EXPR value "0x${SYM_${name}}")
  math(EXPR address "${value} & ~1")
  elf_state_at(state ${address})
  set(is "${state}")
  if(SYMTYPE_${name} STREQUAL "FUNC")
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
  endif()
endfunction()
foreach(r IN LISTS ARM_ROUTINES)
  check_routine(${r} a)
endforeach()
foreach(r IN LISTS THUMB_ROUTINES)
  check_routine(${r} t)
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "instruction-set check of ${ELF} failed:\n  ${text}")
endif()
list(LENGTH ARM_ROUTINES n_arm)
list(LENGTH THUMB_ROUTINES n_thumb)
message(STATUS "${program}: instruction sets: ARMv4T only; ${n_arm} ARM and ${n_thumb} Thumb routines as required")
