@ Console image for the loader and command-line tests: UART0 at 19531 baud
@ (PCLK 5 MHz, divisor 16), prints "hello\n", then echoes every byte until
@ it receives 'q', answers "bye\n" and idles for ever. '!' makes it load
@ from reserved space (a data abort), '~' run an undefined instruction; the
@ vectors then hold it where it is.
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
        b       .
        b       .

        .equ    U0BASE, 0xE000C000
        .text
        .arm
reset_handler:
        ldr     sp, =stack_top
        ldr     r0, =0xE002C000         @ PINSEL0: P0.0 TXD0, P0.1 RXD0
        mov     r1, #5
        str     r1, [r0]
        ldr     r4, =U0BASE
        mov     r1, #0x83
        str     r1, [r4, #0x0C]         @ LCR: 8N1, DLAB
        mov     r1, #16
        str     r1, [r4, #0x00]         @ DLL
        mov     r1, #0
        str     r1, [r4, #0x04]         @ DLM
        mov     r1, #0x03
        str     r1, [r4, #0x0C]         @ LCR: 8N1
        mov     r1, #0x07
        str     r1, [r4, #0x08]         @ FCR: FIFOs on and reset
        ldr     r0, =hello
        bl      puts
        .global main
main:
        ldr     r1, [r4, #0x14]         @ LSR
        tst     r1, #1                  @ RDR
        beq     main
        ldr     r0, [r4, #0x00]         @ RBR
        cmp     r0, #'q'
        beq     quit
        cmp     r0, #'!'
        ldreq   r0, =0x00100000
        ldreq   r0, [r0]                @ data abort
        cmp     r0, #'~'
        .word   0x07F000F0              @ undefined when equal (never executed otherwise)
        bl      putc
        b       main
quit:
        ldr     r0, =bye
        bl      puts
        ldr     r0, =0xE01FC0C0         @ PCON: idle (nothing wakes it)
        mov     r1, #1
        str     r1, [r0]
        b       .

putc:   ldr     r1, [r4, #0x14]
        tst     r1, #0x20               @ THRE
        beq     putc
        str     r0, [r4, #0x00]
        bx      lr

puts:   stmfd   sp!, {r5, lr}
        mov     r5, r0
1:      ldrb    r0, [r5], #1
        cmp     r0, #0
        beq     2f
        bl      putc
        b       1b
2:      ldmfd   sp!, {r5, lr}
        bx      lr

hello:  .asciz  "hello\n"
bye:    .asciz  "bye\n"
        .align  2
        .ltorg

        .bss
        .space  256
stack_top:
