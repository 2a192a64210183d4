// Real-time-clock wake-up (velmora unit, Thumb state): the interrupt body of
// the RTC alarm that ends a sleep. It touches only hardware registers.
#include "lpc2103.hpp"
#include "velmora.h"

using namespace lpc;

extern "C" void doRTCStuff(void) {
  reg(PCON) = 0;                                      // leave Idle mode
  reg(T0TCR) = TCR_ENABLE;                            // microsecond clock runs on
  reg(VICIntEnable) = reg(VICIntEnable) | VIC_UART0;  // console receive again
  reg(VICIntEnClr) = VIC_RTC;                         // no more alarms until the next sleep
  reg(ILR) = ILR_RTCCIF | ILR_RTCALF;                 // clear both RTC flags
  reg(VICVectAddr) = 0;                               // acknowledge the VIC, last
}
