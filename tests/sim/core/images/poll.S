@ Busy-wait loops of the kinds firmware uses, for the poll-loop skipping
@ tests: on the microsecond clock (Timer0, ARM and Thumb), on a RAM flag set
@ by an interrupt, and on the UART's line status.
        .syntax unified
        .section .vectors, "ax"
        .arm
        .global _start
_start:
        b       reset_handler
        b       .
        b       .
        b       .
        b       .
        .word   0
        ldr     pc, [pc, #-0xFF0]
        b       .

        .equ    T0TC, 0xE0004008
        .equ    T1IR, 0xE0008000
        .equ    U0THR, 0xE000C000
        .equ    U0LSR, 0xE000C014

        .text
        .arm
reset_handler:
        msr     cpsr_c, #0xD2
        ldr     sp, =stack_irq
        msr     cpsr_c, #0xDF
        ldr     sp, =stack_sys
        @ Timer0 counts microseconds at the reset PCLK of 5 MHz.
        ldr     r0, =0xE0004000
        mov     r1, #4
        str     r1, [r0, #0x0C]         @ T0PR = 4
        mov     r1, #1
        str     r1, [r0, #0x04]         @ T0TCR = 1
        .global main
main:
        b       main

@ wait_us(us): polls T0TC until us have passed; returns T0TC as read after.
        .global wait_us
wait_us:
        ldr     r3, =T0TC
        ldr     r1, [r3]
1:      ldr     r2, [r3]
        sub     r2, r2, r1
        cmp     r2, r0
        bcc     1b
        ldr     r0, [r3]
        bx      lr

@ record_ticks(buf, n, step): n times: wait step us, store T0TC in buf.
        .global record_ticks
record_ticks:
        stmfd   sp!, {r4-r6, lr}
        mov     r4, r0
        mov     r5, r1
        mov     r6, r2
2:      mov     r0, r6
        bl      wait_us
        str     r0, [r4], #4
        subs    r5, r5, #1
        bne     2b
        ldmfd   sp!, {r4-r6, lr}
        bx      lr

@ wait_flag(): polls the word `flag` until it is not zero.
        .global wait_flag
wait_flag:
        ldr     r3, =flag
3:      ldr     r0, [r3]
        cmp     r0, #0
        beq     3b
        bx      lr

@ send_and_wait(byte): writes U0THR, then polls U0LSR until TEMT (bit 6).
        .global send_and_wait
send_and_wait:
        ldr     r3, =U0THR
        str     r0, [r3]
        ldr     r3, =U0LSR
4:      ldr     r0, [r3]
        tst     r0, #0x40
        beq     4b
        bx      lr

@ Timer1 interrupt: counts in `ticks`, sets `flag`, clears T1IR, acks.
        .global irq_timer1
irq_timer1:
        stmfd   sp!, {r0, r1}
        ldr     r0, =ticks
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        ldr     r0, =flag
        str     r1, [r0]
        ldr     r0, =T1IR
        mov     r1, #0xFF
        str     r1, [r0]
        ldr     r0, =0xFFFFF030
        str     r0, [r0]
        ldmfd   sp!, {r0, r1}
        subs    pc, lr, #4
        .ltorg

@ The same wait in Thumb state.
        .thumb
        .thumb_func
        .global wait_us_thumb
wait_us_thumb:
        ldr     r3, =T0TC
        ldr     r1, [r3]
5:      ldr     r2, [r3]
        subs    r2, r2, r1
        cmp     r2, r0
        bcc     5b
        ldr     r0, [r3]
        bx      lr
        .ltorg

        .bss
        .align  3
        .global flag, ticks, buf
flag:   .space  4
ticks:  .space  4
buf:    .space  64
        .space  256
stack_sys:
        .space  256
stack_irq:
