// IPsec security associations of the call legs in the relay driver and
// their records g_dwIPSecSPI_Rx/Tx: every SA is installed for the RTP port
// and again for the RTCP port; a record changes only when the RTCP request
// succeeds, so a removal always names what the driver holds. A new SA of a
// leg and direction removes the recorded one first.
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "board/bsp.h"
#include "platform/log.h"
#include "voice/relay.h"
#include "voice/security.h"

IpsecSaRecord g_dwIPSecSPI_Rx[32][2], g_dwIPSecSPI_Tx[32][2];

namespace {

int sa_request(netc::IpsecSaArg* a) { return bsp::dev_ioctl(g_fdIpFilter, netc::IOCTL_SET_IPSEC_SA, a) ? errno : 0; }

int remove_sa(IpsecSaRecord& r, bool tx) {
  if (r.dwSpi == 0) return 0;
  netc::IpsecSaArg a{};
  a.mode = tx ? uint32_t{netc::kSaTx} : 0u;
  a.ip = r.dwIp;
  a.port = r.wPort;
  a.spi = r.dwSpi;
  sa_request(&a);
  a.port = static_cast<uint16_t>(r.wPort + 1);
  int ret = sa_request(&a);
  if (ret == 0) r.dwSpi = 0;
  else GWLOG(1, tx ? "TX delete Error!!!\r\n" : "RX delete Error!!!\r\n");
  return ret;
}

int install_sa(IpsecSaRecord& r, bool tx, uint32_t ip, uint16_t udp_port, int algorithm, uint32_t spi,
               const uint8_t* key, int flags) {
  netc::IpsecSaArg a{};
  a.mode = tx ? uint32_t{netc::kSaTx} : 0u;
  if (flags & SEC_FLAG_SECOND_SA) a.mode |= netc::kSaSecond;
  if (ip == 0) a.mode |= netc::kSaNoAddr;
  a.ip = ip;
  a.port = udp_port;
  a.spi = spi;
  a.alg = (algorithm == 2 ? netc::kAlgDes3 : netc::kAlgDes) | netc::kAlgCbc;
  a.key_len = algorithm == 2 ? 24 : 8;
  std::memcpy(a.key, key, a.key_len);
  a.eight = 8;
  int first = sa_request(&a);
  if (tx && first != 0)
    GWLOG(1, "TX Add Error = %d >>> ulSPI=%08x, preSPI=%08x\r\n", first, spi, r.dwSpi);
  a.port = static_cast<uint16_t>(udp_port + 1);
  int ret = sa_request(&a);
  explicit_bzero(&a, sizeof a);
  if (ret == 0) r = {spi, ip, udp_port};
  return ret;
}

}  // namespace

void va_ClearIpsecRecords(int port) {
  if (port < 0 || port >= 32) return;
  for (int leg = 0; leg < 2; leg++) g_dwIPSecSPI_Rx[port][leg] = g_dwIPSecSPI_Tx[port][leg] = IpsecSaRecord{};
}

int va_SetupIpsec(int port, int leg, int dirs, uint32_t ip, uint16_t udp_port, int algorithm, uint32_t spi,
                  const uint8_t* key, int flags) {
  if (port < 0 || port >= 32 || leg < 0 || leg > 1) return EINVAL;
  if (spi != 0 && !key) return EINVAL;
  int ret = 0;
  for (int dir = RELAY_DIR_RX; dir <= RELAY_DIR_TX; dir++) {
    if (!(dirs & dir)) continue;
    bool tx = dir == RELAY_DIR_TX;
    IpsecSaRecord& r = tx ? g_dwIPSecSPI_Tx[port][leg] : g_dwIPSecSPI_Rx[port][leg];
    if (spi == 0) {
      ret = remove_sa(r, tx);
      continue;
    }
    // A new SA of the leg and direction replaces the recorded one, so the
    // driver never keeps an SA that no record names.
    if (r.dwSpi != 0 && (r.dwSpi != spi || r.dwIp != ip || r.wPort != udp_port)) remove_sa(r, tx);
    ret = install_sa(r, tx, ip, udp_port, algorithm, spi, key, flags);
  }
  return ret;
}
