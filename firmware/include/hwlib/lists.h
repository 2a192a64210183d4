/* Byte lists: the caller's byte array that a list statement walks.
 *
 * One list is active at a time. initList starts it; readList hands out its
 * bytes (1 = a byte is in pb_val, 0 = exhausted); saveList stores into it
 * (1 = more wanted, 0 = full). Statements that walk word lists call
 * initList(cnt, 0) and use pb_j as their index. */
#ifndef FIRMWARE_HWLIB_LISTS_H
#define FIRMWARE_HWLIB_LISTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint8_t pb_cnt; /* bytes in the list: the low eight bits of cnt */
extern uint8_t pb_j;   /* calls since initList (readList: bytes taken) */
extern char* Clist;    /* next byte to take or store */
extern int32_t pb_val; /* the byte taken by the last successful readList */

/* pb_j = 0, pb_cnt = cnt & 0xFF (so 256 acts as 0, 300 as 44), Clist = list. */
void initList(unsigned int cnt, char* list);

/* Takes the next byte into pb_val (zero-extended) and answers 1, or answers 0
 * once pb_cnt bytes were taken. Once exhausted it stays exhausted: further
 * calls answer 0 and change nothing (pb_j no longer counts them), so a
 * 255-byte list never hands out a 256th byte through an 8-bit wrap of pb_j. */
int readList(void);

/* Stores the low byte of `val` at Clist and advances, whatever the counters
 * say, then answers 1 while fewer than pb_cnt bytes are stored, else 0. A
 * list of count 0 still receives this one byte: give it room for one. */
int saveList(int val);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_LISTS_H */
