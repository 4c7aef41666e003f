// Pending: the fault log comes with the board-services issue; until then
// there is no log to trim (-2: no file).
#include "platform/faultlog.h"

#include "board/bsp.h"

int resizefaultlog(int n) {
  bsp::note("pending resizefaultlog %d", n);
  return -2;
}
