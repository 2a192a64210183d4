# The image's memory map: where the linker put the vectors, the reset
# handler, data, bss and the stacks.
cmake_minimum_required(VERSION 3.25)
include(${FW_SCRIPTS}/elf_tools.cmake)
elf_read_symbols(${ELF} ${READELF})

set(problems "")
# expect(<what> <if() condition>): notes <what> unless the condition holds.
macro(expect what condition)
  cmake_language(EVAL CODE "if(NOT (${condition}))\n list(APPEND problems \"${what}\")\nendif()")
endmacro()

foreach(s _vectors _startup Reset_Handler _etext _data _edata _bss_start _bss_end _end
          _stack_end _und_stack_top _abt_stack_top _fiq_stack_top _irq_stack_top
          _svc_stack_top _sys_stack_top UND_STACK_SIZE ABT_STACK_SIZE FIQ_STACK_SIZE
          IRQ_STACK_SIZE SVC_STACK_SIZE)
  elf_symbol(${s} ${s})
endforeach()

# if() compares decimal numbers only.
math(EXPR at_0x3C "0x3C")
math(EXPR at_0x40000200 "0x40000200")
math(EXPR at_0x40001EDC "0x40001EDC")
expect("_vectors and _startup at 0" "_vectors EQUAL 0 AND _startup EQUAL 0")
expect("Reset_Handler at 0x3C" "Reset_Handler EQUAL at_0x3C")
expect("_data at 0x40000200" "_data EQUAL at_0x40000200")
expect("_stack_end at 0x40001EDC" "_stack_end EQUAL at_0x40001EDC")
math(EXPR free_top "0x40002000 - ${_stack_end}")
expect("292 bytes free above _stack_end (found ${free_top})" "free_top EQUAL 292")
expect("the data image follows the code at _etext" "_etext GREATER at_0x3C AND _etext LESS 32768")
expect("_bss_start right after _edata" "_bss_start EQUAL _edata")
expect("_end equals _bss_end" "_end EQUAL _bss_end")
expect("data before bss, bss before the System stack"
       "_data LESS_EQUAL _edata AND _bss_start LESS_EQUAL _bss_end AND _end LESS _sys_stack_top")
math(EXPR flash_used "${_etext} + ${_edata} - ${_data}")
expect("the image fits the 32 KB flash" "flash_used LESS_EQUAL 32768")

foreach(s _etext _data _edata _bss_start _bss_end _end _und_stack_top _abt_stack_top
          _fiq_stack_top _irq_stack_top _svc_stack_top _sys_stack_top)
  math(EXPR low_bits "${${s}} & 3")
  expect("${s} word-aligned" "low_bits EQUAL 0")
endforeach()

# Undefined, Abort, FIQ, IRQ, Supervisor, then System: each directly below
# the one before, the first at _stack_end.
expect("the Undefined stack starts at _stack_end" "_und_stack_top EQUAL _stack_end")
set(order und:UND abt:ABT fiq:FIQ irq:IRQ svc:SVC sys:-)
set(previous "")
foreach(entry IN LISTS order)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 mode)
  if(previous)
    list(GET previous 0 above)
    list(GET previous 1 size_name)
    math(EXPR want "${_${above}_stack_top} - ${${size_name}_STACK_SIZE}")
    expect("the ${mode} stack starts directly below the ${above} stack"
           "_${mode}_stack_top EQUAL want")
    math(EXPR low_bits "${${size_name}_STACK_SIZE} & 3")
    expect("${size_name}_STACK_SIZE a whole number of words"
           "low_bits EQUAL 0 AND ${size_name}_STACK_SIZE GREATER 0")
  endif()
  set(previous ${entry})
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "memory map, not as required:\n  ${text}")
endif()
math(EXPR sys "${_sys_stack_top} - ${_end}")
message(STATUS "memory map as required; System stack ${sys} bytes")
