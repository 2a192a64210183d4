// Board pin numbers to port-0 pin masks (velmora unit; a constant table in
// flash). Board pins 16..23 are the analog channels 0..7 as well.
#include "velmora.h"

extern "C" const int32_t gpioPinMap[24] = {
    1 << 9,   // 0  P0.9
    1 << 8,   // 1  P0.8
    1 << 30,  // 2  P0.30
    1 << 21,  // 3  P0.21
    1 << 20,  // 4  P0.20
    1 << 29,  // 5  P0.29
    1 << 4,   // 6  P0.4
    1 << 5,   // 7  P0.5
    1 << 6,   // 8  P0.6
    1 << 7,   // 9  P0.7
    1 << 13,  // 10 P0.13  compass calibration line
    1 << 19,  // 11 P0.19  compass status line
    1 << 18,  // 12 P0.18
    1 << 17,  // 13 P0.17
    1 << 16,  // 14 P0.16
    1 << 15,  // 15 P0.15
    1 << 22,  // 16 P0.22  AD0.0
    1 << 23,  // 17 P0.23  AD0.1
    1 << 24,  // 18 P0.24  AD0.2
    1 << 10,  // 19 P0.10  AD0.3
    1 << 11,  // 20 P0.11  AD0.4
    1 << 12,  // 21 P0.12  AD0.5
    1 << 25,  // 22 P0.25  AD0.6
    1 << 26,  // 23 P0.26  AD0.7
};
