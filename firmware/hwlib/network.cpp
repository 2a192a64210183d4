// Network statements (statement library, ARM state). This board has no
// network interface: each keeps its full parameter list so that programs
// written for boards with one still build, and returns at once.
#include "hwlib/network.h"

extern "C" {

void UDPIN(int /*port*/, int /*maxcnt*/, char* /*list*/) {}

void UDPOUT(int /*dstip0*/, int /*dstip1*/, int /*dstip2*/, int /*dstip3*/, int /*port*/,
            int /*cnt*/, char* /*list*/) {}

void SEND_MAIL(int /*cnt*/, char* /*outList*/) {}

void CGIIN(int /*cnt*/, char* /*list*/) {}

}  // extern "C"
