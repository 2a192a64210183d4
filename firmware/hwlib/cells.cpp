// Shared working cells of the statement library (zero-initialised data).
#include "hwlib/cells.h"

extern "C" {

int32_t mb_accum;
int32_t mb_operand;
volatile int32_t scratch;  // volatile: every decrement of a delay is a real access

}  // extern "C"
