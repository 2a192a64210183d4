/* Test images: code and constants in flash at 0, data and stacks in RAM. */
MEMORY {
  flash (rx) : ORIGIN = 0x00000000, LENGTH = 32K
  ram (rwx)  : ORIGIN = 0x40000000, LENGTH = 8K
}
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > flash
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > ram
}
