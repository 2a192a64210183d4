/* Network statements: this board has no network; they keep their parameter
 * lists, do nothing and return at once. */
#ifndef FIRMWARE_HWLIB_NETWORK_H
#define FIRMWARE_HWLIB_NETWORK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void UDPIN(int port, int maxcnt, char* list);
void UDPOUT(int dstip0, int dstip1, int dstip2, int dstip3, int port, int cnt, char* list);
void SEND_MAIL(int cnt, char* outList);
void CGIIN(int cnt, char* list);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_HWLIB_NETWORK_H */
