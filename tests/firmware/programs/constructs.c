/* A program of one's own in plain C, using what ordinary C compiles into
 * calls of the run-time or tables: division (32 and 64 bits), a table of
 * function pointers, a structure copy, a switch table, a constructor, and
 * initialised data. It prints what each gave, then waits for 'f' and makes
 * a data abort: the restart must find `counter` fresh again. */
#include "board.h"

int counter = 1234;
static volatile int seven = 7; /* read at run time: nothing folds away */
static int constructed;

__attribute__((constructor)) static void construct(void) {
  constructed = 35 + seven;
}

static int add(int a, int b) {
  return a + b;
}
static int subtract(int a, int b) {
  return a - b;
}
static int multiply(int a, int b) {
  return a * b;
}
static int quotient(int a, int b) {
  return a / b;
}
static int (*const operations[])(int, int) = {add, subtract, multiply, quotient};

__attribute__((noinline)) static int shape(int k, int x) {
  switch (k) {
    case 0: return x + 1;
    case 1: return x * 3;
    case 2: return x - 5;
    case 3: return x << 2;
    case 4: return x ^ 0x55;
    case 5: return -x;
    case 6: return x & 6;
    default: return 0;
  }
}

struct Block {
  int words[64];
};
static const struct Block original = {{1, 2, 3}};
static struct Block copy;

__attribute__((noinline)) static void copy_block(struct Block* to, const struct Block* from) {
  *to = *from;
}

/* The load is the routine's first instruction: the fault report names it. */
int peek(volatile int* where);
__attribute__((noinline)) int peek(volatile int* where) {
  return *where;
}

int main(void) {
  init_velmora();
  printf("counter %d constructed %d\n", counter, constructed);
  printf("divide %d %d %u\n", -100 / seven, -100 % seven, 4000000000u / (unsigned)seven);
  long long big = 1000000007LL * seven;
  printf("long %d\n", (int)(big / 1000003));
  for (unsigned i = 0; i < sizeof operations / sizeof operations[0]; ++i)
    printf("op%u %d\n", i, operations[i](84, seven));
  int shaped = 0;
  for (int k = 0; k < 8; ++k) shaped = shaped * 7 + shape(k, seven);
  printf("switch %d\n", shaped);
  copy.words[63] = -1; /* the copy must reach the last word */
  copy_block(&copy, &original);
  printf("copy %d %d %d\n", copy.words[0], copy.words[2], copy.words[63]);
  counter = counter + 1;
  printf("counter now %d\n", counter);
  while (uart0Getch() != 'f') {
  }
  peek((volatile int*)0x00100000); /* reserved space: a data abort */
  for (;;) {
  }
}
