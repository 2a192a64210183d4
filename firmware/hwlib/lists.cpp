// Byte lists: the caller's byte array that a statement walks (statement
// library, ARM state). Called once per byte inside bit-timed transfers, so
// each routine is a few instructions.
#include "hwlib/lists.h"

extern "C" {

uint8_t pb_cnt;
uint8_t pb_j;
char* Clist;
int32_t pb_val;

void initList(unsigned int cnt, char* list) {
  pb_j = 0;
  pb_cnt = static_cast<uint8_t>(cnt);
  Clist = list;
}

// The comparison is made before pb_j is stored back in eight bits: with the
// documented wrap of pb_j, a list of 255 bytes would hand out a 256th byte
// (pb_j wrapping to 0) and go on reading past the list for ever. Here an
// exhausted list stays exhausted.
int readList(void) {
  const unsigned int next = pb_j + 1u;
  if (next > pb_cnt) return 0;
  pb_j = static_cast<uint8_t>(next);
  pb_val = static_cast<uint8_t>(*Clist);
  ++Clist;
  return 1;
}

int saveList(int val) {
  *Clist = static_cast<char>(val);
  ++Clist;
  pb_j = static_cast<uint8_t>(pb_j + 1);
  return pb_j < pb_cnt ? 1 : 0;
}

}  // extern "C"
