/* crt0: exception vectors at address 0 and the reset handler.
 *
 * Assembly because nothing is set up yet: no stack, no data, and the mode
 * switches are CPSR writes. ARM state throughout: the vectors load the PC
 * directly, which never changes the instruction set.
 *
 * The reset handler is also the target of the fault handlers' software
 * restart (a jump to address 0, from Undefined, Abort or IRQ mode with IRQ
 * masked), so it must not assume the state of a hardware reset: it sets
 * every mode's stack from scratch, rebuilds data and bss and runs the
 * constructors of static objects again. */
#include "isr.h"

        .syntax unified
        .arm

/* ---- Exception vectors (0x00-0x3B) ---------------------------------------
 * Eight instructions, six handler-address words and one zero word. The
 * word at 0x14 stays a no-operation here; the flashable .bin/.hex carry the
 * boot loader's checksum in it instead (the build patches them). */
        .section .vectors, "ax", %progbits
        .global _vectors
        .global _startup
_vectors:
_startup:
        ldr     pc, Reset_Addr          /* 0x00 reset */
        ldr     pc, Undef_Addr          /* 0x04 undefined instruction */
        ldr     pc, SWI_Addr            /* 0x08 software interrupt */
        ldr     pc, PAbt_Addr           /* 0x0C prefetch abort */
        ldr     pc, DAbt_Addr           /* 0x10 data abort */
        mov     r0, r0                  /* 0x14 reserved: NOP (checksum in the flash image) */
        ldr     pc, [pc, #-0xFF0]       /* 0x18 IRQ: PC <- VICVectAddr (0xFFFFF030) */
        ldr     pc, FIQ_Addr            /* 0x1C FIQ */

Reset_Addr:     .word   Reset_Handler   /* 0x20 */
Undef_Addr:     .word   UNDEF_Routine   /* 0x24 */
SWI_Addr:       .word   SWI_Routine     /* 0x28 */
PAbt_Addr:      .word   PAbt_Routine    /* 0x2C */
DAbt_Addr:      .word   DAbt_Routine    /* 0x30 */
FIQ_Addr:       .word   FIQ_Routine     /* 0x34 */
                .word   0               /* 0x38 */

/* ---- Reset handler (placed at 0x3C by the linker script) ----------------
 * The mode stacks sit directly below one another from _stack_end down, in
 * the order Undefined, Abort, FIQ, IRQ, Supervisor, System; the linker script
 * sizes them and names each top. */
        .section .text.Reset_Handler, "ax", %progbits
        .global Reset_Handler
        .type   Reset_Handler, %function
Reset_Handler:
        msr     CPSR_c, #(MODE_UND | I_BIT | F_BIT)     /* 0xDB */
        ldr     sp, =_und_stack_top                     /* = _stack_end */
        msr     CPSR_c, #(MODE_ABT | I_BIT | F_BIT)     /* 0xD7 */
        ldr     sp, =_abt_stack_top
        msr     CPSR_c, #(MODE_FIQ | I_BIT | F_BIT)     /* 0xD1 */
        ldr     sp, =_fiq_stack_top
        msr     CPSR_c, #(MODE_IRQ | I_BIT | F_BIT)     /* 0xD2 */
        ldr     sp, =_irq_stack_top
        msr     CPSR_c, #(MODE_SVC | I_BIT | F_BIT)     /* 0xD3 */
        ldr     sp, =_svc_stack_top
        msr     CPSR_c, #(MODE_SYS | I_BIT | F_BIT)     /* 0xDF: System for the rest of the run */
        ldr     sp, =_sys_stack_top

        /* Initialised data: word by word from its load image at _etext. */
        ldr     r1, =_etext
        ldr     r2, =_data
        ldr     r3, =_edata
1:      cmp     r2, r3
        ldrlo   r0, [r1], #4
        strlo   r0, [r2], #4
        blo     1b

        /* Zero-initialised data. */
        mov     r0, #0
        ldr     r1, =_bss_start
        ldr     r2, =_bss_end
2:      cmp     r1, r2
        strlo   r0, [r1], #4
        blo     2b

        /* Constructors of static objects (a C++ global whose constructor
         * does work, a C function with the constructor attribute), in the
         * order the linker script lists them, with data and bss in place.
         * Each may be ARM or Thumb code: BX. r4 and r5 survive the calls.
         * The shipped image has none. */
        ldr     r4, =__init_array_start
        ldr     r5, =__init_array_end
3:      cmp     r4, r5
        bhs     4f
        ldr     r0, [r4], #4
        mov     lr, pc                  /* returns to the branch below */
        bx      r0
        b       3b

        /* main is Thumb code: BX switches state. No return address: main
         * never returns. */
4:
        ldr     r0, =main
        bx      r0
        .size   Reset_Handler, . - Reset_Handler
        .ltorg
