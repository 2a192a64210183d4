/* A Cortex-M0 program linked at 0, as a user might build it by mistake for
   this board: a Cortex-M vector table (initial stack pointer in RAM, reset
   address with the Thumb bit), then a reset handler that counts for ever.
   The loader refuses the ELF (its attributes say ARMv6S-M); the .bin and
   .hex carry no attributes, so their vectors earn a warning. */
  .syntax unified
  .thumb
  .section .vectors, "a"
  .word 0x40002000
  .word reset + 1
  .text
  .thumb_func
reset:
  adds r0, #1
  b reset
