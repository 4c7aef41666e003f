// Pending: the board kernel's private requests come with the board-services
// issue; until then a thread name is only noted in the board's call record.
#include "platform/kpriv.h"

#include "board/bsp.h"

int setthreadname(const char* name) {
  bsp::note("setthreadname %s", name ? name : "");
  return 0;
}

int delthreadname(uint32_t thread) {
  bsp::note("delthreadname %u", thread);
  return 0;
}

// Pending: the VLAN requests come with the board services; until then
// every interface reads untagged.
int getvlantag(int interface, uint8_t*, uint16_t*) {
  if (interface != 0 && interface != 1) return -1;
  return -3;
}
