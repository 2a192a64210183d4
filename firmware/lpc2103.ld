/* LPC2103: 32 KB flash from 0x00000000, 8 KB RAM from 0x40000000.
 *
 * Flash: the exception vectors (0x00-0x3B), the reset handler at 0x3C, all
 * code and constants, the table of static constructors, then the load image of the initialised data at _etext.
 *
 * RAM:
 *   0x40000000-0x400001FF  left free (the boot loader's ISP commands work here)
 *   0x40000200 _data       initialised data, then zero-initialised data (.bss)
 *              _end        end of .bss; the System-mode stack grows down to it
 *   _sys_stack_top         System-mode stack top (no limit check)
 *   ... exception-mode stacks, directly below one another ...
 *   0x40001EDC _stack_end
 *   0x40001EDC-0x40001FFF  292 bytes left free (the boot ROM's flash
 *                          programming routines use the top of RAM)
 *
 * Every boundary is word-aligned: the start-up code copies and clears whole
 * words. */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_startup)
EXTERN(_startup)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 32K
  RAM   (rwx) : ORIGIN = 0x40000200, LENGTH = 0x40001EDC - 0x40000200
}

/* Exception-mode stacks, from _stack_end down in this order. Each is the
 * worst case that the compiler's per-function figures (-fstack-usage) give
 * along the call graph of the code that mode runs, plus 32 bytes, rounded up
 * to 8. The build's stack check (cmake/stack_usage.cmake) recomputes the
 * worst cases after every link and fails if a stack here is too small; its
 * report shows the path. Measured (GCC 12, -Os):
 *
 *   Undefined   224: UNDEF_Routine 24 (six registers) > printf 32 > print 56
 *               > printi 56 > prints 40 > printchar 8 > putchar 8 > uart0Putch
 *   Abort       224: PAbt_Routine / DAbt_Routine, the same path
 *   FIQ          40: FIQ_Routine 24 > puts 16 > uart0Putch
 *   IRQ         224: UNDEF_Routine entered as the VIC's default vector (a
 *               stray IRQ), the path above; the wrappers with their bodies
 *               need less (uart0ISR 24 + doUart0Stuff)
 *   Supervisor   40: SWI_Routine 24 > puts 16 > uart0Putch
 *
 * The 32 bytes cover what the figures cannot see: nothing today (the
 * assembly frames and the libgcc routines are counted exactly), but a
 * compiler version's different choices would otherwise fail the build at
 * once. Interrupts never nest, and a fault inside an interrupt body runs on
 * the Undefined or Abort stack, so no stack holds two of these paths. */
UND_STACK_SIZE = 256;
ABT_STACK_SIZE = 256;
FIQ_STACK_SIZE = 72;
IRQ_STACK_SIZE = 256;
SVC_STACK_SIZE = 72;

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
    KEEP(*(.text.Reset_Handler))
    *(.text .text.*)
    *(.glue_7 .glue_7t)          /* ARM/Thumb interworking veneers */
    *(.v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Constructors of static objects, run by the reset handler before main
   * (pre-init first, then by priority, then in link order). Destructors
   * never run: main never returns. The ARM EABI compilers emit no .ctors;
   * one that did would go unrun, so it fails the link. */
  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(.preinit_array))
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH
  .ctors : { *(.ctors*) *(.dtors*) } > FLASH
  ASSERT(SIZEOF(.ctors) == 0, "old-style .ctors constructors are not run: build with an ARM EABI compiler")

  . = ALIGN(4);
  _etext = .;

  .data : AT(_etext)
  {
    _data = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM

  .bss (NOLOAD) :
  {
    _bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _bss_end = .;
    _end = .;
  } > RAM

  _stack_end = ORIGIN(RAM) + LENGTH(RAM);
  _und_stack_top = _stack_end;
  _abt_stack_top = _und_stack_top - UND_STACK_SIZE;
  _fiq_stack_top = _abt_stack_top - ABT_STACK_SIZE;
  _irq_stack_top = _fiq_stack_top - FIQ_STACK_SIZE;
  _svc_stack_top = _irq_stack_top - IRQ_STACK_SIZE;
  _sys_stack_top = _svc_stack_top - SVC_STACK_SIZE;

  ASSERT(_stack_end == 0x40001EDC, "the exception-mode stacks must end at 0x40001EDC")
  ASSERT(_data == 0x40000200, "initialised data must start at 0x40000200")
  ASSERT(_end < _sys_stack_top, "no room left for the System-mode stack")
  ASSERT((UND_STACK_SIZE | ABT_STACK_SIZE | FIQ_STACK_SIZE | IRQ_STACK_SIZE | SVC_STACK_SIZE) % 4 == 0,
         "stack sizes must be whole words")
  ASSERT(_etext + SIZEOF(.data) <= 32K, "the image does not fit the 32 KB flash")

  /* Exception unwinding tables: the firmware has no exceptions. Destructor
   * tables: nothing exits. */
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.fini_array*) }
}
