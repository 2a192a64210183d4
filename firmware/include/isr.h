/* Start-up and interrupt control: processor modes, the status-register and
 * interrupt-mask routines, the IRQ wrappers and the fault handlers.
 *
 * Every routine declared here is ARM-state code (callable from ARM and Thumb
 * alike). The status-register routines only work in a privileged mode; the
 * firmware runs in System mode and never enters User mode.
 *
 * The mode constants are plain macros so that the start-up assembly shares
 * them. */
#ifndef FIRMWARE_ISR_H
#define FIRMWARE_ISR_H

/* Processor modes (CPSR bits 4..0) and the CPSR interrupt-mask bits. */
#define MODE_USR 0x10
#define MODE_FIQ 0x11
#define MODE_IRQ 0x12
#define MODE_SVC 0x13
#define MODE_ABT 0x17
#define MODE_UND 0x1B
#define MODE_SYS 0x1F
#define I_BIT 0x80 /* IRQ masked */
#define F_BIT 0x40 /* FIQ masked */
#define T_BIT 0x20 /* Thumb state */

#ifndef __ASSEMBLER__

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the CPSR. */
uint32_t __get_cpsr(void);

/* Writes the CPSR's flags byte (bits 31..24) and control byte (bits 7..0:
 * I, F, T, mode) from `val`; bits 23..8 are not written. A `val` with a mode
 * other than the current one switches mode; a set T bit is the caller's
 * fault (the architecture does not support changing state this way). */
void __set_cpsr(uint32_t val);

/* Masks IRQ. Returns the CPSR as it was on entry (not the value written), so
 * restoreIRQ(disableIRQ()) brackets a critical section and nested pairs
 * leave IRQ masked until the outermost restoreIRQ. Never touches F. */
uint32_t disableIRQ(void);

/* Puts back only the I bit of `oldCPSR`: clear unmasks IRQ, set masks it.
 * Mode, F, T and flags stay as they are on entry, whatever the other bits
 * of `oldCPSR` hold. Returns the CPSR as it was on entry. */
uint32_t restoreIRQ(uint32_t oldCPSR);

/* Unmasks IRQ; FIQ stays as it is (masked for the whole run). Returns the
 * CPSR as it was on entry. */
uint32_t enableIRQ(void);

/* IRQ wrappers, entered from the VIC's vector slots (0: UART0 receive,
 * 1: RTC alarm) in IRQ mode. They save r0-r3, r12 and LR_irq, call the
 * Thumb-state body (doUart0Stuff, doRTCStuff) and return to the interrupted
 * instruction with SPSR_irq restored. They neither unmask IRQ nor
 * acknowledge the VIC: the body writes VICVectAddr last. Never call them. */
void uart0ISR(void);
void RTC_ISR(void);

/* Fault handlers, entered only from the exception vectors (and, for
 * UNDEF_Routine, VICDefVectAddr: a stray IRQ). Each prints one line on the
 * console port:
 *   FIQ_Routine    "Fast Int\r"                then halts (endless loop)
 *   SWI_Routine    "Software Int\r"            then halts
 *   UNDEF_Routine  "Undefined routine %x\n"    then restarts at address 0
 *   PAbt_Routine   "Prefetch Abort %x\n"       then restarts
 *   DAbt_Routine   "Data Abort %x\n"           then restarts
 * %x is the raw link register of the exception mode, kept in save_regs[0].
 * The restart waits until the transmitter is empty (U0LSR TEMT: the line's
 * last stop bit sent; for ever if it never empties, as uart0Putch does),
 * then jumps to the reset vector: stacks, data and bss are rebuilt and the
 * static constructors run again; peripherals are not reset (init_velmora
 * reprograms them, clocks first, which would garble a character still on
 * the wire). Faults_test: TheRestartWaitsUntilTheLineIsOnTheWire. */
void FIQ_Routine(void);
void SWI_Routine(void);
void UNDEF_Routine(void);
void PAbt_Routine(void);
void DAbt_Routine(void);

/* Word 0: the link register of the last undefined-instruction or abort
 * handler. The other five words are unused. Cleared by every restart. */
extern uint32_t save_regs[6];

/* Entry point of the image (address 0) and the reset handler (0x3C). */
void _startup(void);
void Reset_Handler(void);

#ifdef __cplusplus
}
#endif

#endif /* __ASSEMBLER__ */
#endif /* FIRMWARE_ISR_H */
