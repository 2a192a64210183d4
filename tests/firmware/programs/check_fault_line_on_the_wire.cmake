# Runs a program that reports a data abort and restarts, with TXD0 (P0.0)
# recorded as a VCD, decodes the VCD as a logic analyser's UART decoder does
# at 19200 baud, and compares the bytes with what the simulated console
# received: the fault line and the restarted program's first lines must be
# whole on the wire.
#
#   cmake -DSIM=... -DELF=... -DSIGROK_CLI=... -DWORK_DIR=... -P check_fault_line_on_the_wire.cmake
cmake_minimum_required(VERSION 3.25)
set(vcd ${WORK_DIR}/fault_line.vcd)
execute_process(
  COMMAND ${SIM} --console stdio --input f --stop-after 0.3 --vcd ${vcd} --trace P0.0 ${ELF}
  OUTPUT_VARIABLE console RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the simulator failed (${rc}): ${err}")
endif()
if(NOT console MATCHES "counter now 1235\nData Abort [0-9a-f]+\ncounter 1234 constructed 42\n")
  message(FATAL_ERROR "the program did not fault and restart as expected:\n${console}")
endif()

# 1 ns per VCD step: one sample per microsecond is plenty at 52 us a bit.
execute_process(
  COMMAND ${SIGROK_CLI} -I vcd:downsample=1000 -i ${vcd}
          -P uart:rx=P0_0:baudrate=19200 -A uart=rx-data
  OUTPUT_VARIABLE decoded RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sigrok-cli failed (${rc}): ${err}")
endif()
string(REGEX MATCHALL "uart-[0-9]+: [0-9A-F][0-9A-F]" lines "${decoded}")
set(wire "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "[0-9A-F][0-9A-F]$" byte "${line}")
  string(APPEND wire "${byte}")
endforeach()
string(HEX "${console}" want)
string(TOUPPER "${want}" want)
if(NOT wire STREQUAL want)
  message(FATAL_ERROR "TXD0 decoded at 19200 baud differs from the console:\n"
                      "  console: ${want}\n  wire:    ${wire}")
endif()
message(STATUS "${ELF}: every console byte, the fault line included, decodes whole on TXD0")
