/*
 * Keeps a calendar in BCD registers without booking an event for every second. second_start_ marks
 * when the current second began; sync() works out from it how many whole seconds have passed, then
 * decodes, advances and re-encodes the registers. A bus transfer runs start(), select(), then
 * write() or read(), then stop(); of these only start() syncs, so the clock does not move the
 * registers while bytes pass. pointer_ outlives a transfer, which lets a write set the register
 * for the read that follows.
 */
#include "parts/ds1307.hpp"

#include <cstdio>

#include "core/numbers.hpp"
#include "parts/part_options.hpp"

namespace sim {

namespace {

constexpr std::uint8_t kClockHalt = 0x80, k12Hour = 0x40, kPm = 0x20;

// One decimal digit per nibble: 0x59 gives 5 * 10 + 9 = 59.
int from_bcd(std::uint8_t v) {
  return (v >> 4) * 10 + (v & 0x0F);
}
std::uint8_t to_bcd(int v) {
  return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// Days since 2000-01-01 (a Saturday) and back; civil calendar, 2000..2099.
bool leap(int y) {
  return y % 4 == 0;  // 2000 is a leap year, 2100 is out of range
}
int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}
long day_number(int y, int m, int d) {
  long n = 0;
  for (int year = 2000; year < y; ++year) n += leap(year) ? 366 : 365;
  for (int month = 1; month < m; ++month) n += days_in_month(y, month);
  return n + d - 1;
}
// Takes off whole years, then whole months, while they still fit. Day 59 passes January (31) and
// leaves 28, less than February's 29 in 2000, so it is 2000-02-29.
void from_day_number(long n, int& y, int& m, int& d) {
  y = 2000;
  while (n >= (leap(y) ? 366 : 365)) n -= leap(y) ? 366 : 365, ++y;
  m = 1;
  while (n >= days_in_month(y, m)) n -= days_in_month(y, m), ++m;
  d = static_cast<int>(n) + 1;
}

}  // namespace

bool Ds1307::parse_date(const std::string& text, CalendarTime& t) {
  if (!is_date_time_text(text)) return false;
  char tail = 0;
  // The %c catches trailing text: it would make the result 7 instead of 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) != 6)
    return false;
  if (t.year < 2000 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > days_in_month(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
      t.hour < 0 || t.minute < 0 || t.second < 0)
    return false;
  // Day 0 was a Saturday: (0 + 6) % 7 + 1 = 7.
  t.weekday = static_cast<int>((day_number(t.year, t.month, t.day) + 6) % 7) + 1;  // Sunday = 1
  return true;
}

Ds1307::Ds1307(BoardContext& ctx, NetId sda, NetId scl, CalendarTime start, bool halted,
               I2cTiming timing)
    : sched_(ctx.sched), log_(ctx.log) {
  store(start);
  if (halted) regs_[0] |= kClockHalt;
  second_start_ = sched_.now();
  wiring_ = std::make_unique<I2cWiring>(ctx, "ds1307@0x68", sda, scl, timing,
                                        static_cast<I2cDevice&>(*this));
}

CalendarTime Ds1307::load() const {
  CalendarTime t{};
  t.second = from_bcd(regs_[0] & 0x7F);
  t.minute = from_bcd(regs_[1] & 0x7F);
  const std::uint8_t h = regs_[2];
  if (h & k12Hour) {
    // The remainder turns 12 into 0 before the PM half is added: 12 AM gives 0, 12 PM gives 12, 1
    // PM gives 13.
    t.hour = from_bcd(h & 0x1F) % 12 + ((h & kPm) ? 12 : 0);
  } else {
    t.hour = from_bcd(h & 0x3F);
  }
  t.weekday = regs_[3] & 7;
  t.day = from_bcd(regs_[4] & 0x3F);
  t.month = from_bcd(regs_[5] & 0x1F);
  t.year = 2000 + from_bcd(regs_[6]);
  return t;
}

// Keeps the clock-halt bit and the 12- or 24-hour form already in the registers, so advancing the
// time does not undo what the bus master chose.
void Ds1307::store(const CalendarTime& t) {
  regs_[0] = static_cast<std::uint8_t>((regs_[0] & kClockHalt) | to_bcd(t.second));
  regs_[1] = to_bcd(t.minute);
  if (regs_[2] & k12Hour) {
    const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    regs_[2] = static_cast<std::uint8_t>(k12Hour | (t.hour >= 12 ? kPm : 0) | to_bcd(h12));
  } else {
    regs_[2] = to_bcd(t.hour);
  }
  regs_[3] = static_cast<std::uint8_t>(t.weekday);
  regs_[4] = to_bcd(t.day);
  regs_[5] = to_bcd(t.month);
  regs_[6] = to_bcd(t.year - 2000);
}

// Moves the calendar on by the whole seconds since the current one began.
void Ds1307::sync() {
  const Picos now = sched_.now();
  // Time spent halted is dropped, not saved up to be added later.
  if (halted()) {
    second_start_ = now;
    return;
  }
  const std::uint64_t seconds = (now - second_start_) / kPicosPerSecond;
  if (seconds == 0) return;
  // Moves on by whole seconds only, so the fraction carries over: after 2.4 s the calendar gains 2
  // and 0.4 s still counts towards the next.
  second_start_ += seconds * kPicosPerSecond;
  CalendarTime t = load();
  if (t.month < 1 || t.month > 12 || t.day < 1) return;  // nonsense written: stand still
  const std::uint64_t total =
      static_cast<std::uint64_t>(t.hour * 3600 + t.minute * 60 + t.second) + seconds;
  const long days = static_cast<long>(total / 86400);
  const long secs = static_cast<long>(total % 86400);
  from_day_number(day_number(t.year, t.month, t.day) + days, t.year, t.month, t.day);
  if (t.year > 2099) t.year -= 100;  // the year register wraps 99 -> 00
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  // Shifted to 0..6 for the remainder and back: weekday 7 plus one day gives (6 + 1) % 7 + 1 = 1.
  t.weekday = static_cast<int>((t.weekday - 1 + days) % 7) + 1;
  store(t);
}

std::uint8_t Ds1307::reg(unsigned index) {
  sync();
  return regs_[index % kRegisters];
}

CalendarTime Ds1307::now() {
  sync();
  return load();
}

void Ds1307::start() {
  // A repeated START has no STOP before it, so the transfer it cuts off is logged and closed here
  // first.
  stop(true);
  sync();
}

bool Ds1307::select(std::uint8_t address, bool read) {
  if (address != kAddress) return false;
  selected_ = true;
  reading_ = read;
  pointer_set_ = false;
  count_ = 0;
  // A read starts wherever pointer_ was left; a write replaces this with its first byte.
  from_ = pointer_;
  return true;
}

bool Ds1307::write(std::uint8_t byte) {
  if (!pointer_set_) {
    pointer_ = byte % kRegisters;
    from_ = pointer_;
    pointer_set_ = true;
    return true;
  }
  if (pointer_ == 0) second_start_ = sched_.now();
  regs_[pointer_] = byte;
  pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kRegisters);
  ++count_;
  return true;
}

std::uint8_t Ds1307::read() {
  const std::uint8_t byte = regs_[pointer_];
  pointer_ = static_cast<std::uint8_t>((pointer_ + 1) % kRegisters);
  ++count_;
  return byte;
}

void Ds1307::stop(bool) {
  // The first byte of a write is not in count_, so a transfer that only sets the pointer logs
  // nothing.
  if (selected_ && count_ > 0) {
    char text[96];
    std::snprintf(text, sizeof text, "ds1307@0x68: %s %u bytes at 0x%02X",
                  reading_ ? "read" : "write", count_, from_);
    log_.info(text);
  }
  selected_ = false;
  count_ = 0;
}

namespace {

std::unique_ptr<Part> make(BoardContext& ctx, const PartOptions& options) {
  namespace po = part_options;
  po::check_keys("ds1307", options, {"sda", "scl", "start", "halt", "taa"});
  const NetId sda = po::net(ctx, "ds1307", options, "sda");
  const NetId scl = po::net(ctx, "ds1307", options, "scl");
  if (sda == scl) throw OptionError("scl", "ds1307: sda and scl must be different nets");
  CalendarTime start{};
  const std::string text = po::text(options, "start", "2000-01-01T00:00:00");
  if (!Ds1307::parse_date(text, start))
    throw OptionError(
        "start", "ds1307: start=" + text + " must be a date YYYY-MM-DDTHH:MM:SS from 2000 to 2099");
  return std::make_unique<Ds1307>(ctx, sda, scl, start, po::flag("ds1307", options, "halt", false),
                                  I2cTiming::standard().with_taa("ds1307", options));
}

const PartRegistration kRegistration{
    {"ds1307", "ds1307:sda=NET,scl=NET[,start=2000-01-01T00:00:00][,halt=1][,taa=3.45us]", make}};

}  // namespace

}  // namespace sim
