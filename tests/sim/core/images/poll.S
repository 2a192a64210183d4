@ Busy-wait loops of the kinds firmware uses, for the poll-loop skipping
@ tests: on the microsecond clock (Timer0, ARM and Thumb), on a RAM flag set
@ by an interrupt, and on the UART's line status. Then counting loops (the
@ delays compilers make of a volatile counter, and register countdowns) and
@ loops close to them that must not be taken for counting loops.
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
        .equ    IOPIN, 0xE0028000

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

@ --- counting loops -------------------------------------------------------

@ count_down(n): subs/bne on a register.
        .global count_down
count_down:
6:      subs    r0, r0, #1
        bne     6b
        bx      lr

@ count_up(n): a counter on the stack up to n, as GCC -Os compiles
@ `for (volatile uint32_t k = 0; k < n; k++);`.
        .global count_up, count_up_end
count_up:
        sub     sp, sp, #8
        mov     r3, #0
        str     r3, [sp, #4]
7:      ldr     r3, [sp, #4]
        cmp     r3, r0
        bcc     8f
        add     sp, sp, #8
        bx      lr
8:      ldr     r3, [sp, #4]
        add     r3, r3, #1
        str     r3, [sp, #4]
        b       7b
count_up_end:

@ count_by(from, to, step): from += step while from < to (signed), the bound
@ and the step in registers; returns from.
        .global count_by
count_by:
9:      add     r0, r0, r2
        cmp     r0, r1
        blt     9b
        bx      lr

@ spin_wrap(from, to): from += 1 while from > to (unsigned): leaves when the
@ counter wraps to 0.
        .global spin_wrap
spin_wrap:
10:     add     r0, r0, #1
        cmp     r0, r1
        bhi     10b
        bx      lr

@ Not counting loops: a product, an exclusive or, a conditional add and a
@ timer read in the body of a countdown of n; each returns what it computed.
        .global spin_mul, spin_eor, spin_cond, spin_timer
spin_mul:
        mov     r1, #0
11:     mul     r1, r0, r0
        subs    r0, r0, #1
        bne     11b
        mov     r0, r1
        bx      lr
spin_eor:
        mov     r1, #0
12:     eor     r1, r1, r0
        subs    r0, r0, #1
        bne     12b
        mov     r0, r1
        bx      lr
spin_cond:
        mov     r1, #0
13:     cmp     r0, #500
        addhi   r1, r1, #1
        subs    r0, r0, #1
        bne     13b
        mov     r0, r1
        bx      lr
spin_timer:
        ldr     r3, =T0TC
14:     ldr     r1, [r3]
        subs    r0, r0, #1
        bne     14b
        mov     r0, r1
        bx      lr
        .ltorg

@ Waits with conditional instructions in the round, as the compiler makes
@ of two tests evaluated together (a pin level and a time limit).
@ measure_while(mask, held, limit): polls while IOPIN & mask == held and
@ no more than limit us have passed, the clock read before the pin (movne,
@ orrcs); returns the microseconds since the call, or 0 past the limit.
        .global measure_while
measure_while:
        push    {r4, r5, lr}
        ldr     ip, =T0TC
        ldr     r5, =IOPIN
        mov     r4, r2
        ldr     r2, [ip]
15:     ldr     lr, [ip]
        ldr     r3, [r5]
        and     r3, r3, r0
        subs    r3, r3, r1
        movne   r3, #1
        sub     lr, lr, r2
        cmp     lr, r4
        orrhi   r3, r3, #1
        cmp     r3, #0
        beq     15b
        ldr     r0, [ip]
        sub     r0, r0, r2
        cmp     r0, r4
        movhi   r0, #0
        pop     {r4, r5, lr}
        bx      lr

@ wait_pin(mask, level): polls IOPIN while IOPIN & mask == level.
        .global wait_pin
wait_pin:
        ldr     r3, =IOPIN
19:     ldr     r2, [r3]
        and     r2, r2, r0
        cmp     r2, r1
        beq     19b
        bx      lr

@ wait_edge(mask, resting, limit): waits for the pin to be at `resting`
@ (movne/moveq, orrhi), then while it stays there (cmpls), each wait for at
@ most limit us; 1 when the pin left `resting`, 0 at a time-out.
        .global wait_edge
wait_edge:
        push    {r4, r5, r6, lr}
        mov     r5, r2
        ldr     r4, =IOPIN
        ldr     r2, =T0TC
        ldr     r6, [r2]
16:     ldr     r3, [r4]
        and     r3, r3, r0
        cmp     r1, r3
        movne   ip, #0
        moveq   ip, #1
        ldr     lr, [r2]
        sub     lr, lr, r6
        cmp     lr, r5
        orrhi   ip, ip, #1
        cmp     ip, #0
        beq     16b
        cmp     r1, r3
        bne     18f
        ldr     r6, [r2]
17:     ldr     r3, [r4]
        ldr     lr, [r2]
        and     r3, r3, r0
        sub     lr, lr, r6
        cmp     lr, r5
        cmpls   r1, r3
        beq     17b
        cmp     r1, r3
        moveq   r0, #0
        movne   r0, #1
        pop     {r4, r5, r6, lr}
        bx      lr
18:     mov     r0, #0
        pop     {r4, r5, r6, lr}
        bx      lr
        .ltorg

@ Long waits made of short ones: n waits of `us` microseconds, each deadline
@ `us` after the last one (not after the poll that saw it), as a compiler
@ makes of `for (i = 0; i < n; ++i) wait_until(start + i * us, us)` (the
@ multiply) and of `deadline += us` (the add); n >= 1. They return the
@ round count.
        .global wait_steps, wait_steps_add
wait_steps:
        push    {r4, lr}
        ldr     r2, =T0TC
        ldr     ip, [r2]
        mov     r3, #0
        mov     lr, r1
19:     mla     r4, lr, r3, ip
20:     ldr     r1, [r2]
        sub     r1, r1, r4
        cmp     r1, lr
        bcc     20b
        add     r3, r3, #1
        cmp     r0, r3
        bne     19b
        mov     r0, r3
        pop     {r4, lr}
        bx      lr
wait_steps_add:
        push    {r4, lr}
        ldr     r2, =T0TC
        ldr     r4, [r2]
        mov     r3, r0
21:     ldr     ip, [r2]
        sub     ip, ip, r4
        cmp     ip, r1
        bcc     21b
        add     r4, r4, r1
        subs    r3, r3, #1
        bne     21b
        pop     {r4, lr}
        bx      lr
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

@ The counting loops in Thumb state.
        .thumb_func
        .global count_down_thumb
count_down_thumb:
15:     subs    r0, #1
        bne     15b
        bx      lr

        .thumb_func
        .global count_up_thumb, count_up_thumb_end
count_up_thumb:
        sub     sp, #8
        movs    r3, #0
        str     r3, [sp, #4]
16:     ldr     r3, [sp, #4]
        cmp     r3, r0
        bcc     17f
        add     sp, #8
        bx      lr
17:     ldr     r3, [sp, #4]
        adds    r3, #1
        str     r3, [sp, #4]
        b       16b
count_up_thumb_end:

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
