// The simulator benchmark's store-heavy workload: a table of sixteen
// records kept sorted by key while new records arrive, as a logger keeps
// its latest readings, at -O2 as ARM code. Each arrival moves the records
// above its place up by one, field by field (words, halfwords and bytes),
// so most of its instructions are loads and stores to RAM.
// records_arm(rounds, buffer): buffer is 256 bytes of RAM; returns a
// checksum of the table.
#include <stdint.h>

namespace {

struct Record {
  uint32_t key;
  uint16_t count;
  uint8_t channel, flags;
  uint32_t value;
};
constexpr unsigned kRecords = 16;

__attribute__((noinline)) void insert(Record* table, const Record& r) {
  unsigned i = kRecords - 1;  // the largest key falls off the end
  for (; i > 0 && table[i - 1].key > r.key; --i) {
    table[i].key = table[i - 1].key;
    table[i].count = static_cast<uint16_t>(table[i - 1].count + 1);
    table[i].channel = table[i - 1].channel;
    table[i].flags = table[i - 1].flags;
    table[i].value = table[i - 1].value;
  }
  table[i] = r;
}

}  // namespace

extern "C" uint32_t records_arm(uint32_t rounds, char* buffer);

extern "C" uint32_t records_arm(uint32_t rounds, char* buffer) {
  // The caller's buffer is word-aligned RAM.
  Record* table = static_cast<Record*>(static_cast<void*>(buffer));
  for (unsigned i = 0; i < kRecords; ++i) table[i] = {0xFFFFFFFFu, 0, 0, 0, 0};
  uint32_t v = 1;
  for (uint32_t n = 0; n < rounds; ++n) {
    v = v * 1664525u + 1013904223u;
    insert(table, {v >> 8, 0, static_cast<uint8_t>(n & 7), static_cast<uint8_t>(v), n});
  }
  uint32_t sum = 0;
  for (unsigned i = 0; i < kRecords; ++i)
    sum += table[i].key ^ table[i].value ^ table[i].count ^ table[i].channel;
  return sum;
}
