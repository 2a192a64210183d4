// SHIFTOUT and SHIFTIN: clocked word transfers on two board pins
// (statement library, ARM state). No delays anywhere: the rate is the
// processor's. The word list is walked with pb_j as index and pb_cnt as the
// number of words left, after initList(cnt, null).
#include "hwlib/shift.h"

#include "hwlib/lists.h"
#include "statement_io.hpp"

using namespace hwlib;

namespace {

constexpr int kWordBits = 32;

// Bits per word: 1 stands for a byte; 0 or below gives no bit at all.
int bit_count(int bitLength) {
  if (bitLength == 1) return 8;
  return bitLength > 0 ? bitLength : 0;
}

// Position `pos` of `word`; positions from 32 up read as 0.
bool bit_at(uint32_t word, int pos) {
  return pos < kWordBits && ((word >> pos) & 1u) != 0;
}

uint32_t with_bit(uint32_t word, int pos) {
  return pos < kWordBits ? word | (1u << pos) : word;
}

void pulse(uint32_t clk) {
  drive_high(clk);
  drive_low(clk);
}

void shift_word_out(uint32_t data, uint32_t clk, uint32_t word, int n, bool lsb_first) {
  for (int i = 0; i < n; ++i) {
    if (bit_at(word, lsb_first ? i : n - 1 - i)) {
      drive_high(data);
    } else {
      drive_low(data);
    }
    pulse(clk);
  }
}

uint32_t shift_word_in(uint32_t data, uint32_t clk, int n, bool lsb_first, bool sample_first) {
  uint32_t word = 0;
  for (int i = 0; i < n; ++i) {
    bool high;
    if (sample_first) {
      high = is_high(data);
      pulse(clk);
    } else {
      pulse(clk);
      high = is_high(data);
    }
    if (high) word = with_bit(word, lsb_first ? i : n - 1 - i);
  }
  return word;
}

}  // namespace

extern "C" {

void SHIFTOUT(int sda_pin, int scl_pin, int mode, int cnt, int* list, int bitLength) {
  initList(static_cast<unsigned int>(cnt), nullptr);
  const uint32_t clk = pin(scl_pin);
  drive_low(clk);
  const uint32_t data = pin(sda_pin);
  drive_low(data);
  make_output(clk);
  make_output(data);
  const bool lsb_first = mode == 0;
  for (; pb_cnt != 0; --pb_cnt) {
    const uint32_t word = static_cast<uint32_t>(list[pb_j]);
    ++pb_j;
    shift_word_out(data, clk, word, bit_count(bitLength), lsb_first);
  }
}

void SHIFTIN(int sda_pin, int scl_pin, int mode, int cnt, int* list, int bitLength) {
  initList(static_cast<unsigned int>(cnt), nullptr);
  const uint32_t clk = pin(scl_pin);
  const uint32_t data = pin(sda_pin);
  drive_low(clk);
  make_output(clk);
  make_input(data);
  const bool clocked = mode >= 0 && mode <= 3;
  const bool lsb_first = (mode & 1) != 0;
  const bool sample_first = mode < 2;
  for (; pb_cnt != 0; --pb_cnt) {
    const int n = clocked ? bit_count(bitLength) : 0;
    list[pb_j] = static_cast<int>(shift_word_in(data, clk, n, lsb_first, sample_first));
    ++pb_j;
  }
}

}  // extern "C"
