// Multicast reception on the DSP (see vp_multicast.h).
#include "voice/vp_multicast.h"

#include <arpa/inet.h>

#include "core/base/gw_board.h"
#include "core/base/gw_send.h"
#include "platform/log.h"
#include "voice/passthru.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"

// Keeps the list of groups the DSP receives and announces each new one to it. Vmp_Join_Paging
// renews the membership, fills in the MAC and, for direction 1, calls SetReceiveMulticast, which
// stores an unknown group and issues the device command. Groups arrive in network order and are
// converted before their bytes are picked out.
uint32_t g_dwMulticastIP[96];

namespace {
int slots() {
  int n = 3 * g_cMaxChannel;
  return n > 96 ? 96 : n;
}
}  // namespace

int IsMulticastIP(uint32_t group) {
  for (int i = 0; i < slots(); i++)
    if (g_dwMulticastIP[i] == group) return 1;
  return 0;
}

int GetIdxMulticastIP() {
  for (int i = 0; i < slots(); i++)
    if (g_dwMulticastIP[i] == 0) return i;
  return 0;
}

int SetReceiveMulticast(uint32_t group) {
  // Zero is kept out of the lookup because it marks a free slot and would match one.
  if (group != 0 && IsMulticastIP(group)) {
    GWLOG(1, "SUPVSR_SET_MULTICAST_PAGING >>> 0x%08x is already exist!!!\r\n", group);
    return 0;
  }
  g_dwMulticastIP[GetIdxMulticastIP()] = group;
  GWLOG(1, "SUPVSR_SET_MULTICAST_PAGING >>> 0x%08x\r\n", group);
  uint32_t h = ntohl(group);
  uint8_t o2 = static_cast<uint8_t>(h >> 16 & 0x7F), o3 = static_cast<uint8_t>(h >> 8), o4 = static_cast<uint8_t>(h);
  return Set_PassThru_Cmd_Device(SUPVSR_SET_MULTICAST_PAGING, [&](PassThruCmd& r) {
    r.ausFifo[6] = static_cast<uint16_t>(0x5E | o2 << 8);
    r.ausFifo[7] = static_cast<uint16_t>(o3 | o4 << 8);
  });
}

bool IsMulticastAddr(uint32_t addr) { return (ntohl(addr) >> 28) == 0xE; }

void MulticastMac(uint32_t group, uint8_t mac[6]) {
  uint32_t h = ntohl(group);
  mac[0] = 0x01;
  mac[1] = 0x00;
  mac[2] = 0x5E;
  mac[3] = static_cast<uint8_t>(h >> 16 & 0x7F);
  mac[4] = static_cast<uint8_t>(h >> 8);
  mac[5] = static_cast<uint8_t>(h);
}

void Vmp_Join_Paging(uint32_t group, int direction, uint8_t mac[6]) {
  Multicast_Membership_Drop_Add(group);
  MulticastMac(group, mac);
  if (direction == 1)
    SetReceiveMulticast(group);
  else
    GWLOG(1, "Process_IPKTS_Msg : MULTICAST SND >>> **************** \r\n");
}
