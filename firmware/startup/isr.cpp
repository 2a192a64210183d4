// ISR unit, status-register half: reading and writing the CPSR and the
// interrupt-mask routines the statements build their critical sections with.
// ARM state: Thumb has no MRS/MSR. (The exception-entry half, the IRQ
// wrappers and fault handlers, is isr_entry.S.)
#include "isr.h"

extern "C" {

uint32_t __get_cpsr(void) {
  uint32_t cpsr;
  asm volatile("mrs %0, cpsr" : "=r"(cpsr));
  return cpsr;
}

// "memory": a change of the interrupt mask is a fence for the compiler, so no
// access to shared state moves across it.
void __set_cpsr(uint32_t val) {
  asm volatile("msr cpsr_fc, %0" : : "r"(val) : "memory", "cc");
}

// An IRQ taken between the read and the write returns with the CPSR as it
// was, so the value written is still right: the read-modify-write needs no
// protection of its own.
uint32_t disableIRQ(void) {
  const uint32_t cpsr = __get_cpsr();
  __set_cpsr(cpsr | I_BIT);
  return cpsr;
}

uint32_t restoreIRQ(uint32_t oldCPSR) {
  const uint32_t cpsr = __get_cpsr();
  __set_cpsr((cpsr & ~static_cast<uint32_t>(I_BIT)) | (oldCPSR & I_BIT));
  return cpsr;
}

uint32_t enableIRQ(void) {
  const uint32_t cpsr = __get_cpsr();
  __set_cpsr(cpsr & ~static_cast<uint32_t>(I_BIT));
  return cpsr;
}

}  // extern "C"

extern "C" {
uint32_t save_regs[6];
}
