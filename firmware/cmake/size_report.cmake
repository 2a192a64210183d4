# Size report of an image (cmake -P): flash used, RAM for data and bss, and
# the stacks.
#
#   cmake -DELF=... -DREADELF=... -P size_report.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/elf_tools.cmake)

elf_read_symbols(${ELF} ${READELF})
foreach(s _etext _data _edata _bss_start _bss_end _end _sys_stack_top _stack_end
          UND_STACK_SIZE ABT_STACK_SIZE FIQ_STACK_SIZE IRQ_STACK_SIZE SVC_STACK_SIZE)
  elf_symbol(${s} ${s})
endforeach()

math(EXPR data "${_edata} - ${_data}")
math(EXPR bss "${_bss_end} - ${_bss_start}")
math(EXPR flash "${_etext} + ${data}")
math(EXPR flash_pct "${flash} * 100 / 32768")
math(EXPR exception_stacks "${_stack_end} - ${_sys_stack_top}")
math(EXPR sys_stack "${_sys_stack_top} - ${_end}")
elf_hex(end_hex ${_end})
elf_hex(top_hex ${_sys_stack_top})

message(STATUS "${program}: size: flash ${flash} of 32768 bytes (${flash_pct} %): code and constants ${_etext}, data image ${data}")
message(STATUS "${program}: size: RAM .data ${data} bytes, .bss ${bss} bytes")
message(STATUS "${program}: size: exception-mode stacks ${exception_stacks} bytes (UND ${UND_STACK_SIZE}, ABT ${ABT_STACK_SIZE}, FIQ ${FIQ_STACK_SIZE}, IRQ ${IRQ_STACK_SIZE}, SVC ${SVC_STACK_SIZE})")
message(STATUS "${program}: size: System stack ${sys_stack} bytes free (from _end ${end_hex} up to ${top_hex})")
