// SLEEP and count_the_days: idling until the real-time clock's alarm, and the
// RTC's day of year and weekday from its date (statement library, ARM state).
#include "hwlib/sleep.h"

#include "board_pins.hpp"
#include "hwlib/wait.h"
#include "statement_io.hpp"

using namespace lpc;

extern "C" const uint8_t day_cnt[11] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};

namespace {

constexpr uint32_t kBaseYear = 2006;  // 1 January 2006, a Sunday, is day 1
constexpr int32_t kDaysPerWeek = 7;
constexpr int32_t kSecondsPerMinute = 60, kMinutesPerHour = 60, kHoursPerDay = 24;
constexpr int32_t kSecondsPerHour = 3600, kSecondsPerDay = 86400;

// Board pins 10, 15 and 14 (P0.13, P0.15, P0.16), low outputs after a sleep.
constexpr uint32_t kAfterSleepPins = board::mask_of(10) | board::mask_of(15) | board::mask_of(14);
static_assert(kAfterSleepPins == 0x0001A000, "SLEEP ends with P0.13, P0.15 and P0.16 low");

// The chip's leap rule: the two low bits of the year are 0.
bool is_leap(uint32_t year) {
  return (year & 3) == 0;
}
uint32_t days_in(uint32_t year) {
  return is_leap(year) ? 366 : 365;
}

struct Time {
  uint32_t sec, min, hour, doy, year;
};

// One register at a time, in this order.
Time read_time() {
  Time t;
  t.sec = reg(SEC);
  t.min = reg(MIN);
  t.hour = reg(HOUR);
  t.doy = reg(DOY);
  t.year = reg(YEAR);
  return t;
}

bool is_real_time(const Time& t) {
  return t.sec < 60 && t.min < 60 && t.hour < 24 && t.doy >= 1 && t.doy <= days_in(t.year);
}

// `now` plus sleepSec + 1 seconds, carried upwards field by field; the day
// wraps into the next year at most once.
Time alarm_after(const Time& now, int sleepSec) {
  Time a;
  uint32_t carry = 0;
  a.sec = now.sec + imod(sleepSec, kSecondsPerMinute) + 1;
  if (a.sec > 59) {
    a.sec -= 60;
    carry = 1;
  }
  a.min = now.min + carry + imod(idiv(sleepSec, kSecondsPerMinute), kMinutesPerHour);
  carry = 0;
  if (a.min > 59) {
    a.min -= 60;
    carry = 1;
  }
  a.hour = now.hour + carry + imod(idiv(sleepSec, kSecondsPerHour), kHoursPerDay);
  carry = 0;
  if (a.hour > 23) {
    a.hour -= 24;
    carry = 1;
  }
  a.doy = now.doy + carry + idiv(sleepSec, kSecondsPerDay);
  a.year = now.year;
  if (a.doy > days_in(now.year)) {
    a.doy -= days_in(now.year);
    a.year += 1;
  }
  return a;
}

void arm(const Time& a) {
  reg(ALSEC) = a.sec;
  reg(ALMIN) = a.min;
  reg(ALHOUR) = a.hour;
  reg(ALDOY) = a.doy;
  reg(ALYEAR) = a.year;
}

// Reads the time and arms the alarm, again if the seconds counter ticked in
// between (a torn reading, or an alarm already passed when it was written).
// Answers false, arming nothing, when the alarm can never be reached.
bool arm_alarm(int sleepSec) {
  for (;;) {
    const Time now = read_time();
    if (!is_real_time(now) || (reg(CCR) & CCR_CLKEN) == 0) return false;
    const Time alarm = alarm_after(now, sleepSec);
    if (alarm.doy > days_in(alarm.year)) return false;  // a year or more ahead
    arm(alarm);
    if (reg(SEC) == now.sec) return true;
  }
}

// Idle until the RTC interrupt; the request is made with IRQ masked and only
// while doRTCStuff has not yet disabled the RTC channel, so an alarm that
// came first cannot leave the core idle for ever. Idle ends on the VIC's
// request whatever the mask, and the interrupt is taken once IRQ is back.
void idle_until_alarm() {
  const uint32_t saved = disableIRQ();
  if (reg(VICIntEnable) & VIC_RTC) reg(PCON) = PCON_IDL;
  restoreIRQ(saved);
  if (saved & I_BIT) doRTCStuff();  // the caller masked IRQ: no interrupt will run it
}

}  // namespace

extern "C" void SLEEP(int sleepSec) {
  if (sleepSec < 0) return;
  WAIT(1);
  reg(T0TCR) = TCR_STOP;
  reg(ILR) = ILR_RTCALF;  // a stale alarm must not end this sleep
  if (!arm_alarm(sleepSec)) {
    reg(T0TCR) = TCR_ENABLE;
    return;
  }
  reg(VICIntEnClr) = VIC_UART0;
  reg(VICIntEnable) = VIC_RTC;
  idle_until_alarm();
  hwlib::make_output(kAfterSleepPins);
  hwlib::drive_low(kAfterSleepPins);
  reg(T0TCR) = TCR_ENABLE;
}

extern "C" void count_the_days(void) {
  const uint32_t dom = reg(DOM);
  const uint32_t month = reg(MONTH);
  const uint32_t year = reg(YEAR);
  const uint32_t counted_month = month < 1 ? 1 : month > 12 ? 12 : month;

  int32_t day = static_cast<int32_t>(dom);
  for (uint32_t i = 0; i + 2 <= counted_month; ++i) day += day_cnt[i];
  if (is_leap(year) && counted_month > 2) day += 1;
  reg(DOY) = static_cast<uint32_t>(day);

  for (uint32_t y = kBaseYear; y < year; ++y) day += static_cast<int32_t>(days_in(y));
  int32_t weekday = imod(day - 1, kDaysPerWeek);
  if (weekday < 0) weekday += kDaysPerWeek;
  reg(DOW) = static_cast<uint32_t>(weekday);
}
