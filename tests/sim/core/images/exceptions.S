@ Vectors and handlers that record how each exception was entered, then
@ return with the instruction the ARM7TDMI documents for it. Tests write small
@ code sequences into RAM and call them through the harness.
        .syntax unified
        .section .vectors, "ax"
        .arm
        .global _start
_start:
        b       reset_handler           @ 0x00
        b       undef_handler           @ 0x04
        b       swi_handler             @ 0x08
        b       pabt_handler            @ 0x0C
        b       dabt_handler            @ 0x10
        .word   0                       @ 0x14: vector checksum (the loader fills it in)
        ldr     pc, [pc, #-0xFF0]       @ 0x18: IRQ through VICVectAddr
        b       fiq_handler             @ 0x1C

        .text
        .arm
reset_handler:
        msr     cpsr_c, #0xDB
        ldr     sp, =stack_und
        msr     cpsr_c, #0xD7
        ldr     sp, =stack_abt
        msr     cpsr_c, #0xD1
        ldr     sp, =stack_fiq
        msr     cpsr_c, #0xD2
        ldr     sp, =stack_irq
        msr     cpsr_c, #0xD3
        ldr     sp, =stack_svc
        msr     cpsr_c, #0xDF
        ldr     sp, =stack_sys
        .global main
main:
        b       main

@ record = {kind, lr, spsr, cpsr, sp on entry, count}
        .macro  RECORD kind
        stmfd   sp!, {r0, r1}
        ldr     r0, =record
        mov     r1, #\kind
        str     r1, [r0, #0]
        str     lr, [r0, #4]
        mrs     r1, spsr
        str     r1, [r0, #8]
        mrs     r1, cpsr
        str     r1, [r0, #12]
        add     r1, sp, #8
        str     r1, [r0, #16]
        ldr     r1, [r0, #20]
        add     r1, r1, #1
        str     r1, [r0, #20]
        ldmfd   sp!, {r0, r1}
        .endm

undef_handler:
        RECORD  1
        movs    pc, lr

swi_handler:
        RECORD  2
        movs    pc, lr

@ The aborted fetch cannot be retried: return to the caller of the routine
@ that jumped there (its lr is still the harness's return trap).
pabt_handler:
        RECORD  3
        stmfd   sp!, {r0}
        mrs     r0, spsr
        tst     r0, #0x20
        ldmfd   sp!, {r0}
        ldreq   lr, =resume_arm
        ldrne   lr, =resume_thumb
        movs    pc, lr

@ With dabt_fix non-zero the handler points r1 there and retries the access
@ (SUBS PC, LR, #8); otherwise it skips the aborted instruction (#4 in ARM
@ state, #6 in Thumb state).
dabt_handler:
        RECORD  4
        stmfd   sp!, {r0}
        ldr     r0, =dabt_fix
        ldr     r0, [r0]
        cmp     r0, #0
        movne   r1, r0
        ldmfd   sp!, {r0}
        subsne  pc, lr, #8
        stmfd   sp!, {r0}
        mrs     r0, spsr
        tst     r0, #0x20
        ldmfd   sp!, {r0}
        subseq  pc, lr, #4
        subs    pc, lr, #6

fiq_handler:
        RECORD  6
        stmfd   sp!, {r0, r1}
        ldr     r0, =0xFFFFF01C         @ VICSoftIntClear
        ldr     r1, =fiq_clear
        ldr     r1, [r1]
        str     r1, [r0]
        ldmfd   sp!, {r0, r1}
        subs    pc, lr, #4

@ IRQ handlers a, b, c: log their letter, clear their software interrupt,
@ acknowledge the VIC (irq_b only when irq_b_acks is set), return.
        .macro  IRQ_HANDLER name, letter, channel, ack
        .global \name
\name:
        RECORD  5
        stmfd   sp!, {r0-r2}
        ldr     r0, =irq_log_n
        ldr     r1, [r0]
        ldr     r2, =irq_log
        add     r2, r2, r1
        mov     r1, #\letter
        strb    r1, [r2]
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =0xFFFFF01C         @ VICSoftIntClear
        mov     r1, #(1 << \channel)
        str     r1, [r0]
        .if \ack
        ldr     r0, =0xFFFFF030         @ VICVectAddr: acknowledge
        str     r0, [r0]
        .else
        ldr     r0, =irq_b_acks
        ldr     r0, [r0]
        cmp     r0, #0
        ldrne   r0, =0xFFFFF030
        strne   r0, [r0]
        .endif
        ldmfd   sp!, {r0-r2}
        subs    pc, lr, #4
        .endm

        IRQ_HANDLER irq_a, 'a', 1, 1
        IRQ_HANDLER irq_b, 'b', 2, 0
        IRQ_HANDLER irq_c, 'c', 3, 1

@ Timer0 match handler for the idle test: clears IR, acknowledges.
        .global irq_timer0
irq_timer0:
        RECORD  7
        stmfd   sp!, {r0, r1}
        ldr     r0, =0xE0004000         @ T0IR
        mov     r1, #0xFF
        str     r1, [r0]
        ldr     r0, =0xFFFFF030
        str     r0, [r0]
        ldmfd   sp!, {r0, r1}
        subs    pc, lr, #4

@ spin(n): n iterations of a two-instruction loop in flash.
        .global spin
spin:
        subs    r0, r0, #1
        bne     spin
        bx      lr

resume_arm:
        bx      lr
        .thumb
        .thumb_func
resume_thumb:
        bx      lr
        .arm
        .ltorg

        .bss
        .align  3
        .global record, dabt_fix, fiq_clear, irq_log, irq_log_n, irq_b_acks
record:         .space  24
dabt_fix:       .space  4
fiq_clear:      .space  4
irq_log_n:      .space  4
irq_b_acks:     .space  4
irq_log:        .space  32
        .space  256
stack_sys:      .space  256
stack_svc:      .space  256
stack_irq:      .space  256
stack_fiq:      .space  256
stack_abt:      .space  256
stack_und:
