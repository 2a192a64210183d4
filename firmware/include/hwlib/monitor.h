/* Memory monitor on the console: a line reader, the command loop and the
 * eight-word dump. */
#ifndef FIRMWARE_HWLIB_MONITOR_H
#define FIRMWARE_HWLIB_MONITOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The monitor's command line (256 bytes) and the start address of the last
 * dump (0 at start, so the first bare "@" dumps from 32). */
extern char line[256];
extern int32_t save4dump;

/* Reads one line from the console into `buffer` (room for `max_len` bytes,
 * at least 1), busy-waiting, without echo while typing. CR or LF ends it;
 * backspace steps back (not below 0, nothing printed); tab is stored as a
 * space; every other byte is stored as it is. At most max_len - 1
 * characters are kept: once the line reaches max_len the last position is
 * overwritten by each further character and "-WARNING Line truncated" is
 * sent (no line end). A line whose first character is not one of : ! @ ^ "
 * is then echoed with a line feed. Returns the line's length. */
int getline(char* buffer, int max_len);

/* Hands the console to the user until a line starting with ^ arrives:
 * lines starting with @ dump memory; everything else is ignored. The
 * interrupts keep running meanwhile. */
void breakpoint(void);

/* `command`: "@" followed by a hexadecimal address (digits up to the first character
 * at or below a space; no validation of the digits, as hexdigit gives them)
 * prints the eight words from that address, aligned down to a word, each as
 * "%08X ", then a line feed; a bare "@" continues 32 bytes after the last
 * dump. Decision: a dump whose 32 bytes are not all memory or registers the
 * chip decodes (flash, RAM, fast GPIO, the boot block, the peripherals this
 * chip has, the VIC) is refused with "-WARNING No memory there\n" and
 * save4dump stays as it was, rather than reading there and taking the data
 * abort, which would restart the program under inspection. Reading a
 * peripheral register has the read's usual effect (reading U0RBR takes a
 * received byte, for one). */
void dumpmem(char* command);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_MONITOR_H */
