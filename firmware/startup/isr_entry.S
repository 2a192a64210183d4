/* ISR unit, exception-entry half: the IRQ wrappers and the fault handlers.
 *
 * Assembly because these are entered straight from a vector or a VIC slot
 * and must control exactly what is saved and how they leave (the IRQ
 * exception return, or the jump to the reset vector). ARM state, as every
 * routine the vectors or the VIC enter must be.
 *
 * Stack frames (the stack-usage check of the build assumes them; keep
 * firmware/cmake/stack_usage.cmake in step): every routine here pushes six
 * words, 24 bytes, and then calls one Thumb routine. */
#include "isr.h"

        .syntax unified
        .arm

/* UART0 line status: the transmitter is empty (FIFO and shift register). */
        .equ    U0LSR, 0xE000C014
        .equ    LSR_TEMT, 0x40

/* Calls the Thumb-state routine `body`: BX enters Thumb state, the body's
 * BX LR comes back to ARM state. r12 is free to use under the procedure-call
 * standard (and saved by every caller here). */
        .macro  call_thumb body
        ldr     r12, =\body
        mov     lr, pc
        bx      r12
        .endm

/* ---- IRQ wrappers ----------------------------------------------------------
 * Entered in IRQ mode with IRQ masked. Save what a called routine may
 * change (r0-r3, r12) and LR_irq, run the body, and return to the
 * interrupted instruction with SPSR_irq restored (mode, masks, state). No
 * unmasking (interrupts never nest) and no VIC acknowledgement: the body
 * writes VICVectAddr as its last act. */
        .macro  irq_wrapper name, body
        .section .text.\name, "ax", %progbits
        .global \name
        .type   \name, %function
\name:
        stmfd   sp!, {r0-r3, r12, lr}
        call_thumb \body
        ldmfd   sp!, {r0-r3, r12, lr}
        subs    pc, lr, #4
        .ltorg
        .size   \name, . - \name
        .endm

        irq_wrapper uart0ISR, doUart0Stuff
        irq_wrapper RTC_ISR, doRTCStuff

/* ---- Fault handlers that restart ---------------------------------------------
 * Undefined instruction (also the VIC's default vector: a stray IRQ), prefetch
 * and data abort. Print the raw link register of the exception mode, kept in
 * save_regs[0], wait until the transmitter has sent the line's last bit,
 * then load 0 into the PC: the reset handler rebuilds stacks, data and bss
 * and enters main again, which reinitialises the board. Without the wait the
 * restarted initialisation would switch the PLL off under the last
 * characters, which then go out at a third of the baud rate: garbage at the
 * end of the only report there is. Peripherals are not reset; init_velmora
 * also closes an interrupt service that the fault may have left open in the
 * VIC. */
        .macro  restarting_handler name, message
        .section .text.\name, "ax", %progbits
        .global \name
        .type   \name, %function
\name:
        stmfd   sp!, {r0-r3, r12, lr}
        ldr     r0, =save_regs
        str     lr, [r0]
        ldr     r1, [r0]
        ldr     r0, =\message
        call_thumb printf
        ldr     r0, =U0LSR
1:      ldr     r1, [r0]
        tst     r1, #LSR_TEMT
        beq     1b
        mov     pc, #0
        .ltorg
        .size   \name, . - \name
        .endm

        restarting_handler UNDEF_Routine, undef_message
        restarting_handler PAbt_Routine, pabt_message
        restarting_handler DAbt_Routine, dabt_message

/* ---- Fault handlers that halt -------------------------------------------------
 * Fast and software interrupt: nothing in the firmware raises either, so one
 * arriving means something has gone wrong. Print the line and stop with IRQ
 * masked (as the exception entered) until a hardware reset. */
        .macro  halting_handler name, message
        .section .text.\name, "ax", %progbits
        .global \name
        .type   \name, %function
\name:
        stmfd   sp!, {r0-r3, r12, lr}
        ldr     r0, =\message
        call_thumb puts
1:      b       1b
        .ltorg
        .size   \name, . - \name
        .endm

        halting_handler FIQ_Routine, fiq_message
        halting_handler SWI_Routine, swi_message

        .section .rodata.fault_messages, "a", %progbits
undef_message:  .asciz  "Undefined routine %x\n"
pabt_message:   .asciz  "Prefetch Abort %x\n"
dabt_message:   .asciz  "Data Abort %x\n"
fiq_message:    .asciz  "Fast Int\r"
swi_message:    .asciz  "Software Int\r"
