# The exception vector table of the ELF, word for word: eight ARM
# instructions, the six handler-address words and the zero word at 0x38.
cmake_minimum_required(VERSION 3.25)
include(${FW_SCRIPTS}/elf_tools.cmake)

set(image ${WORK_DIR}/vector_check.bin)
elf_run(ignored ${OBJCOPY} -O binary ${ELF} ${image})
elf_read_bytes(bytes ${image} 60)
elf_read_symbols(${ELF} ${READELF})

set(problems "")
list(LENGTH bytes n)
if(NOT n EQUAL 60)
  list(APPEND problems "the image is shorter than the vector table")
endif()
# address: expected word, what it is
set(table
    "0x00:0xE59FF018:reset, LDR PC from 0x20"
    "0x04:0xE59FF018:undefined, LDR PC from 0x24"
    "0x08:0xE59FF018:software interrupt, LDR PC from 0x28"
    "0x0C:0xE59FF018:prefetch abort, LDR PC from 0x2C"
    "0x10:0xE59FF018:data abort, LDR PC from 0x30"
    "0x14:0xE1A00000:reserved, NOP in the ELF"
    "0x18:0xE51FFFF0:IRQ, LDR PC from VICVectAddr"
    "0x1C:0xE59FF010:FIQ, LDR PC from 0x34"
    "0x20:Reset_Handler:Reset_Addr"
    "0x24:UNDEF_Routine:Undef_Addr"
    "0x28:SWI_Routine:SWI_Addr"
    "0x2C:PAbt_Routine:PAbt_Addr"
    "0x30:DAbt_Routine:DAbt_Addr"
    "0x34:FIQ_Routine:FIQ_Addr"
    "0x38:0:zero word")
foreach(row IN LISTS table)
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 at)
  list(GET row 1 want)
  list(GET row 2 what)
  math(EXPR offset "${at}")
  if(offset GREATER_EQUAL n)
    continue()
  endif()
  elf_word_at(word "${bytes}" ${offset})
  if(want MATCHES "^[A-Za-z_]")
    elf_symbol(value ${want})  # the handler's address; ARM code, so bit 0 clear
    set(want_text "${want}")
  else()
    math(EXPR value "${want}")
    set(want_text "")
  endif()
  if(NOT word EQUAL value)
    elf_hex(got ${word})
    elf_hex(exp ${value})
    list(APPEND problems "${at} (${what}): ${got}, expected ${exp} ${want_text}")
  endif()
endforeach()

elf_symbol(startup _startup)
elf_symbol(vectors_sym _vectors)
elf_state_at(state 0)
if(NOT startup EQUAL 0 OR NOT vectors_sym EQUAL 0)
  list(APPEND problems "_startup and _vectors must both be 0")
endif()
if(NOT state STREQUAL "a")
  list(APPEND problems "the vectors are not ARM code")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "vector table:\n  ${text}")
endif()
message(STATUS "vector table: all 15 words as required")
