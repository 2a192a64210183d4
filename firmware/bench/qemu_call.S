/* The caller of the benchmark workload on a general ARM emulator
 * (lpc2103-bench's reference row, where qemu-system-arm is installed): the
 * workload image is loaded at its own addresses beside this one, and the
 * bench fills the three parameter words at qemu_call_params from its
 * command line. Sets a stack, calls ENTRY(ROUNDS, BUFFER) once (bit 0 of
 * the entry: Thumb) and leaves the emulator through semihosting, the low
 * byte of the workload's checksum as the exit status, so that the bench can
 * tell the work was done.
 *
 * ARM state, ARMv4T code (any later core runs it); linked at 1 MB, above
 * the workload's image and below its stack. */
        .syntax unified
        .arm

        .set    qemu_call_params, 0x00108000   /* rounds, buffer, entry */
        .global qemu_call_params

        .section .text.qemu_call, "ax", %progbits
        .global qemu_call
        .type   qemu_call, %function
qemu_call:
        ldr     sp, =0x00200000
        ldr     r3, =qemu_call_params
        ldm     r3, {r0, r1, r4}
        mov     lr, pc                  /* returns to the instruction after BX */
        bx      r4
        /* SYS_EXIT_EXTENDED: r1 points at {reason, exit status}. */
        and     r0, r0, #0xFF
        ldr     r1, =exit_block
        str     r0, [r1, #4]
        mov     r0, #0x20
        svc     0x123456
1:      b       1b
        .size   qemu_call, . - qemu_call
        .ltorg

        .section .data.exit_block, "aw", %progbits
        .align  2
exit_block:
        .word   0x20026                 /* ADP_Stopped_ApplicationExit */
        .word   0
