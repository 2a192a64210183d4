// A data logger that sleeps on the real-time clock: once a minute it wakes,
// reads the voltage on board pin 16 (analog channel 0), numbers the reading
// and prints it with the time of day. The reading count survives resets and
// power cycles in the last flash sector (0x7000), one 256-byte record per
// reading in the next of the sector's 16 slots: WriteFlash erases the sector
// only on the first write after a reset and when the slots wrap, so a record
// costs one erase in sixteen. boards/minute_logger.toml wires a voltage to
// the pin in the simulator, and shows how to run it with --flash, which
// keeps the flash across runs.
#include "board.h"
#include "lpc2103.hpp"  // register names, for C++ programs

using lpc::reg;

namespace {

constexpr uint32_t kSector = 0x7000, kSlotSize = 256, kSlots = 16;
constexpr uint32_t kMagic = 0x4C4F4731;  // marks a written slot
constexpr int kCpuType = 2103;
constexpr int kChannel = 0;
constexpr int kSleepSec = 59;  // wakes on the tick a minute after the reading

struct Record {
  uint32_t magic;
  uint32_t count;  // readings taken so far, this one included
  uint32_t millivolts;
  uint32_t fill[kSlotSize / 4 - 3];
};
static_assert(sizeof(Record) == kSlotSize, "one record fills one slot");

const Record* slot(uint32_t n) {
  return reinterpret_cast<const Record*>(kSector + n * kSlotSize);
}

// The slot of the newest record (the highest count), or kSlots if none.
uint32_t newest_slot() {
  uint32_t best = kSlots;
  for (uint32_t n = 0; n < kSlots; ++n) {
    if (slot(n)->magic != kMagic) continue;
    if (best == kSlots || slot(n)->count > slot(best)->count) best = n;
  }
  return best;
}

Record record;  // word-aligned RAM, as the boot ROM copies from

uint32_t millivolts() {
  const int raw = AD(kChannel);  // 10-bit result in bits 15..6
  return static_cast<uint32_t>(raw >> 6) * 3300u / 1024u;
}

}  // namespace

int main() {
  init_velmora();
  uint32_t at = newest_slot();
  uint32_t count = at == kSlots ? 0 : slot(at)->count;
  printf("minute_logger: %d readings so far\n", static_cast<int>(count));
  for (;;) {
    record.magic = kMagic;
    record.count = ++count;
    record.millivolts = millivolts();
    at = at == kSlots ? 0 : (at + 1) % kSlots;
    const int status = WriteFlash(kSector + at * kSlotSize, reinterpret_cast<uint32_t>(&record),
                                  kSlotSize, kCpuType);
    printf("reading %d at %02d:%02d:%02d: %d mV%s\n", static_cast<int>(count),
           static_cast<int>(reg(lpc::HOUR)), static_cast<int>(reg(lpc::MIN)),
           static_cast<int>(reg(lpc::SEC)), static_cast<int>(record.millivolts),
           status == 0 ? "" : " (not stored)");
    SLEEP(kSleepSec);
  }
}
