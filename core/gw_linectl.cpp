// Line control and forced release; the console's alert indication test.
#include "core/gw_linectl.h"

#include <cstring>

#include "base/bytes.h"
#include "core/base/gw_board.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/base/ipkts_msg.h"
#include "line/line_tick.h"
#include "platform/log.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

namespace {

const uint8_t* ie_val(const uint8_t* ie, int len, uint8_t id, unsigned size) {
  // The length is checked while still signed, as a negative one would turn into a huge size_t in
  // the cast below.
  if (!ie || len <= 0) return nullptr;
  return ie::value(ie, static_cast<size_t>(len), id, size);
}

// IE 2's ports; false when the IE is missing or does not fit the area.
bool listed_ports(const uint8_t* ie, int len, int* ports, int* n) {
  *n = 0;
  if (!ie || len <= 0) return false;
  ie::Elem e;
  if (!ie::find(ie, static_cast<size_t>(len), NMS_IE_CTRL_PORTS, &e) || e.one_byte()) return false;
  *n = NmsListedPorts(e.v, e.len, ports);
  // True even with no ports, as for an empty list or one whose first port is out of range; the
  // caller's loop then does nothing.
  return true;
}

// State 1 marks a block placed during a call and turns into 2 when the channel is destroyed; an
// idle port gets 2 at once.
void block(int port) { g_oBlkChannel[port] = g_uiConId[port] >= 0 ? 1 : 2; }

// g_cMaxChannel is the end of the port range, not a count from the first port: first port 4 and 8
// give ports 4 to 7. The kMaxPorts test keeps loops inside the per-port arrays.
bool used_port(int port) { return port >= g_START_PORT_NO && port < g_cMaxChannel && port < kMaxPorts; }

void send_gw(uint8_t code, const uint8_t* ie, size_t n) {
  Send_IPKTS_Msg(0, g_dwCallID[0], code, static_cast<int>(n), ie, g_szHUBPIpAddr);
}

}  // namespace

int NmsListedPorts(const uint8_t* list, int n, int* ports) {
  int k = 0;
  for (int i = 0; i < n && k < kMaxPorts; i++) {
    int port = list[i] + g_START_PORT_NO;
    // Ends the whole list instead of skipping one entry. With first port 4 and a limit of 8, the
    // list 1, 4, 2 gives port 5, stops at 4 + 4 = 8 and never reaches the 2.
    if (port >= g_cMaxChannel || port >= kMaxPorts) break;
    ports[k++] = port;
  }
  return k;
}

// The port argument is ignored; the ports concerned are listed in the message itself.
void Cmd_Line_Control(int, const uint8_t* ie, int len) {
  const uint8_t* item = ie_val(ie, len, NMS_IE_CTRL_ITEM, 1);
  if (!item) {
    GWLOG(1, "Cmd_Line_Control :: ie(0x01 => NMS_IE_CTRL_ITEM) search fail\r\n");
    return;
  }
  switch (*item) {
    case NMS_CTRL_LINE_STATUS: Send_Line_Status(ie, len); break;
    case NMS_CTRL_UNBLOCK:
    case NMS_CTRL_BLOCK:
    case NMS_CTRL_UNBLOCK_ALL:
    case NMS_CTRL_BLOCK_ALL:
    case NMS_CTRL_RELEASE: NMS_LineControl(ie, len); break;
    case NMS_CTRL_RESET_GW: NMS_ResetGw(); break;
    default: GWLOG(1, "Unassigned Ctrl Item (%d)\r\n", *item); break;
  }
}

void NMS_ResetGw() {}

void Send_Line_Status(const uint8_t*, int) {
  uint8_t status[32] = {};
  for (int port = g_START_PORT_NO; used_port(port); port++) {
    uint8_t s = NMS_LINE_IDLE;
    // A channel outranks a block, so a port blocked during its call is reported busy until the
    // call ends.
    if (g_uiConId[port] >= 0) s = NMS_LINE_BUSY;
    else if (g_oBlkChannel[port] != 0) s = NMS_LINE_BLOCKED;
    // Counted from the first used port, so on the 4-line model port 4 fills byte 0; bytes past the
    // last used port stay idle.
    status[port - g_START_PORT_NO] = s;
  }
  GWLOG(1, "g_oBlkChannel : ");
  for (int port = g_START_PORT_NO; used_port(port); port++) GWLOG(1, " %d", g_oBlkChannel[port]);
  GWLOG(1, "\r\n");
  GWLOG(1, "ChannelStatus : ");
  for (uint8_t s : status) GWLOG(1, "%d", s);
  GWLOG(1, "\r\n");
  // Exactly the four elements below, each with two bytes of header: 3 + 6 + 3 + 34 = 46. If one
  // grows, w.ok() fails and no report is sent.
  uint8_t ie[46];
  ie::Writer w(ie, sizeof ie);
  w.u8(NMS_IE_LINE_ITEM, NMS_CTRL_LINE_STATUS);
  w.be32(NMS_IE_LINE_MASK, 0xFFFFFFFFu);
  w.u8(NMS_IE_LINE_TARGET, 1);
  w.put(NMS_IE_LINE_STATUS, status, sizeof status);
  if (w.ok()) send_gw(IPKTS_EVT_LINE_STATUS, ie, w.pos());
}

void NMS_LineControl(const uint8_t* ie, int len) {
  const uint8_t* item = ie_val(ie, len, NMS_IE_CTRL_ITEM, 1);
  if (!item) {
    GWLOG(1, "NMS_IE_CTRL_ITEM is missing\r\n");
    return;
  }
  switch (*item) {
    // The two items for all ports return before the port list is looked up, since their messages
    // carry none.
    case NMS_CTRL_UNBLOCK_ALL:
      for (int port = g_START_PORT_NO; used_port(port); port++) g_oBlkChannel[port] = 0;
      return;
    case NMS_CTRL_BLOCK_ALL:
      for (int port = g_START_PORT_NO; used_port(port); port++) block(port);
      return;
    case NMS_CTRL_UNBLOCK:
    case NMS_CTRL_BLOCK:
    case NMS_CTRL_RELEASE: break;
    default: return;
  }
  int ports[kMaxPorts];
  int n;
  if (!listed_ports(ie, len, ports, &n)) {
    GWLOG(1, "NMS_IE_CTRL_ITEM is missing\r\n");
    return;
  }
  for (int i = 0; i < n; i++) {
    int port = ports[i];
    if (*item == NMS_CTRL_RELEASE) {
      forcedCallRelease(port);
      continue;
    }
    int blk = *item == NMS_CTRL_BLOCK;
    GWLOG(1, "blk/ublk port(%d) BlkUblk(%d)\r\n", port, blk);
    if (blk) block(port);
    else g_oBlkChannel[port] = 0;
  }
}

void forcedCallRelease(int port) {
  if (port < 0 || port >= kMaxPorts) return;
  GWLOG(1, "forcedCallRelease port(%d)\r\n", port);
  if (g_oConnectedRxTx[port][0]) {
    // Mute bits are ORed in to keep the other options: 0x1470 becomes 0x1478, and 0x0001 becomes
    // 0x8001 in the receive word.
    g_wPacket_Tx_Fifo4[port] |= 0x0008;
    g_wPacket_Rx_Fifo5[port] |= 0x8000;
    g_oConnectedRxTx[port][0] = 0;
    // The changed words take effect when the options are sent again, which needs a channel that is
    // still open; hence before the destroy below.
    if (g_uiConId[port] >= 0) Set_PassThru_Cmd(port, VOIP_VOICE_OPT_ENABLE);
    for (int dir = 1; dir <= 2; dir++) va_updateRelay(port, 0, 0, nullptr, 1, dir, 0, 0);
    for (int dir = 1; dir <= 2; dir++) va_SetupIpsec(port, 0, dir, 0, 0, 0, 0, nullptr, 0);
    g_IPEnable[port] = 0;
  }
  // Done with or without a call. Port 6 is in group 1 with mask 0x20, so 0xFF becomes 0xDF.
  PolarRelayState[port / 4] &= static_cast<uint8_t>(~RelayBitMap13[port]);
  CidInfo& cid = pxCidInfo[port];
  // Must read CidState before the channel is destroyed, because the teardown resets the record.
  // States 2 to 4 count as a caller ID cut off while sending.
  if (g_usNationCode == 0x44FF)
    g_oFskSendFailFlag[port] = (cid.CidState >= 2 && cid.CidState <= 4) ? 1 : 0;
  if (g_uiConId[port] >= 0) Vmp_Destroy_Channel(port);
  // Repeated here for ports without a channel, where no teardown has cleared the record; for other
  // nation codes such a port keeps it.
  if (g_usNationCode == 0x45FF || g_usNationCode == 0x44FF || g_usNationCode == 0x46FF) {
    cid.CidState = 0;
    cid.dwCidTicks = 0;
    cid.CliRcvBit = 0;
    cid.CliSndBit = 0;
    g_oUkRingIndex[port] = 0;
  }
}

int makeAlertIND(uint16_t code) {
  PassThruCmd cmd{};
  cmd.flags = 0x000B;
  cmd.size = 12;
  cmd.channel = 0xFFFF;
  cmd.fifo_len = 12;
  // The first word is the length in bytes of these five words; the sixth word of the 12 bytes sent
  // stays zero from the initialiser.
  const uint16_t words[] = {10, 0x0600, 0x0409, 0, code};
  std::memcpy(cmd.ausFifo, words, sizeof words);
  int rc = PassThru_Send(0, PASSTHRU_DEVICE, cmd);
  // -68012 counts as success and is returned as 0; any other error is logged and passed on.
  if (rc != 0 && rc != -68012) {
    GWLOG(1, "Alert Generation fail.!!!\r\n");
    return rc;
  }
  return 0;
}
