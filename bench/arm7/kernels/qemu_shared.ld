/* One readable, writable and executable segment for code and data, so that
   the data shares the code's pages as in a sound program's RAM image. */
ENTRY(_start)
PHDRS { image PT_LOAD FLAGS(7); }
SECTIONS {
  . = 0x10000;
  .text : { *(.text*) *(.rodata*) *(.data*) *(.bss*) *(COMMON) } :image
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
