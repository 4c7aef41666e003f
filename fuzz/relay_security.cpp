// The security IEs of a connect as the voice path reads them
// (va_EvalConnectSecurity): flags, SPI, mode and the key, deciphered by
// the relay driver's cipher; what they ask for then installed in the
// relay model (IPsec security associations, SRTP contexts) and removed.
//
// Input: a control byte (bits 0-2 the port, bit 3 a conference connect,
// bit 4 the far end is the own address, bit 5 the receive direction
// only), then the connect's IE area.
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>

#include "board/abi/netc.h"
#include "board/bsp.h"
#include "board/sim/netc.h"
#include "core/base/gw_board.h"
#include "core/base/gw_diffserv.h"
#include "core/base/gw_initval.h"
#include "fuzz/fuzz.h"
#include "platform/netif.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/vp_ports.h"

namespace {
constexpr uint32_t kOwn = 0xC6120002, kFar = 0x7F000005;  // host order
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start();
  g_cMaxChannel = 8;
  g_dwLocalIpAddr = htonl(kOwn);
  const uint8_t mac[6] = {0x02, 0xDA, 0, 0, 0, 0x02};
  std::memcpy(g_oMacAddress, mac, 6);
  for (int p = 0; p < 32; p++)
    for (int leg = 0; leg < 2; leg++) g_wLocalRTPPort[p][leg] = htons(static_cast<uint16_t>(8002 + 4 * p + 2 * leg));
  std::memcpy(g_adwIPSecDefaultKey, "0123456789abcdefghijklmn", 24);
  std::memcpy(g_adwIPSecSharedKey, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
  for (int32_t& c : g_uiConId) c = -1;
  g_fdIpFilter = bsp::dev_open(netc::kDevice, O_RDWR | O_NONBLOCK);
  csp_initRelay(8);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const uint8_t ctl = data[0];
  const int port = ctl & 7;
  const bool conference = ctl & 8;
  const uint32_t far = (ctl & 0x10) ? kOwn : kFar;
  ConnectSecurity s{};
  int r = va_EvalConnectSecurity(port, data + 1, static_cast<int>(size - 1), htonl(far), conference, &s);
  const int dirs = (ctl & 0x20) ? 1 : 3;
  if (r == 0 && s.bIpsec) va_SetupIpsec(port, 0, dirs, far, 8002, s.oAlgorithm, s.dwSpi, s.aoKey, s.oFlags);
  if (r == 0 && s.bSrtp) {
    SrtpInfo info{};
    info.port = static_cast<uint8_t>(port);
    info.ip = far;
    info.udpPort = 8002;
    info.ssrc = 0x11223344;
    std::memcpy(info.masterKey, s.aoMasterKey, sizeof info.masterKey);
    std::memcpy(info.masterSalt, s.aoMasterSalt, sizeof info.masterSalt);
    for (int dir = 1; dir <= 2; dir++)
      if (dirs & dir) vm_CallSrtpRefresh(port, 1, dir, &info);
  }
  va_ClearIpsecRecords(port);
  va_ReleasePortSrtp(port);
  sim::netc_log_clear();
  return 0;
}
