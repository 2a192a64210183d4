// A program of one's own in C++, using what ordinary C++ compiles into calls
// of the run-time or tables: division (32 and 64 bits), a table of function
// pointers, a structure copy, a switch table, a global object whose
// constructor does work, and initialised data. It prints what each gave,
// then waits for 'f' and makes a data abort: the restart must find `counter`
// fresh again and construct the object again.
#include "board.h"

int counter = 1234;
static volatile int seven = 7;  // read at run time: nothing folds away

struct Counter {
  int value;
  Counter() : value(35 + seven) {}
  ~Counter() { value = 0; }  // registered, never run: main never returns
};
Counter constructed;

namespace {

int add(int a, int b) {
  return a + b;
}
int subtract(int a, int b) {
  return a - b;
}
int multiply(int a, int b) {
  return a * b;
}
int quotient(int a, int b) {
  return a / b;
}
int (*const operations[])(int, int) = {add, subtract, multiply, quotient};

[[gnu::noinline]] int shape(int k, int x) {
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
const Block original = {{1, 2, 3}};
Block copy;

[[gnu::noinline]] void copy_block(Block& to, const Block& from) {
  to = from;
}

}  // namespace

// The load is the routine's first instruction: the fault report names it.
extern "C" int peek(volatile int* where);
extern "C" [[gnu::noinline]] int peek(volatile int* where) {
  return *where;
}

int main() {
  init_velmora();
  printf("counter %d constructed %d\n", counter, constructed.value);
  printf("divide %d %d %u\n", -100 / seven, -100 % seven, 4000000000u / unsigned(seven));
  const long long big = 1000000007LL * seven;
  printf("long %d\n", int(big / 1000003));
  for (unsigned i = 0; i < sizeof operations / sizeof operations[0]; ++i)
    printf("op%u %d\n", i, operations[i](84, seven));
  int shaped = 0;
  for (int k = 0; k < 8; ++k) shaped = shaped * 7 + shape(k, seven);
  printf("switch %d\n", shaped);
  copy.words[63] = -1;  // the copy must reach the last word
  copy_block(copy, original);
  printf("copy %d %d %d\n", copy.words[0], copy.words[2], copy.words[63]);
  counter = counter + 1;
  printf("counter now %d\n", counter);
  while (uart0Getch() != 'f') {
  }
  peek(reinterpret_cast<volatile int*>(0x00100000));  // reserved space: a data abort
  for (;;) {
  }
}
