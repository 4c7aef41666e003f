// Peer message sending: framing, the address information, the one send
// path to the transmit thread, and the event and report senders that any
// thread calls.
#include "core/base/gw_send.h"

#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/bytes.h"
#include "base/text.h"
#include "board/bsp.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/ipkts_msg.h"
#include "platform/log.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptkts.h"

// Frames IE lists as peer messages and queues them to the transmit thread. The event and cabinet
// senders take the peer's address from the published identity and hand their IEs to
// Send_IPKTS_Msg, which builds the message, chooses multicast or unicast and queues it. Call IDs,
// slot and flags are shared with the main loop, which may change them while another thread sends.
// The multicast routine stands apart: it renews a socket's group membership.
uint32_t g_dwCallID[33];
std::atomic<uint8_t> g_oSlot{0};
std::atomic<uint16_t> g_wSlot{0};
std::atomic<uint8_t> g_bCallIDSend{0};
std::atomic<uint8_t> g_bDirectSend{0};
uint8_t g_oBlkChannel[32];
int32_t g_atAppMainMsgQIDs[7] = {-1, -1, -1, -1, -1, -1, -1};
int32_t g_siMCSocket = -1;

int IpktsBuildMsg(uint8_t* out, uint32_t callid, uint8_t code, int len, const uint8_t* ie) {
  if (len < 0 || (len > 0 && !ie)) return -1;
  // Read once, so the value that decides whether the IE counts towards the length is also the
  // value written.
  const uint16_t slot_word = g_wSlot.load(std::memory_order_relaxed);
  int slot_ie = (code == IPKTS_EVT_REGISTER && slot_word != 0) ? 4 : 0;
  int callid_ie = g_bCallIDSend.load(std::memory_order_relaxed) ? 6 : 0;
  // A register message with 10 IE bytes, a slot word and the call-ID flag set gives 10 + 4 + 6 =
  // 20. The header's length field holds this 20; the returned length adds the header.
  int area = len + slot_ie + callid_ie;
  if (kIpktsHdrLen + area > kIpktsMaxMsg) return -1;
  // Clears kIpktsMaxMsg bytes, so out must be that large even for a short message.
  std::memset(out, 0, kIpktsMaxMsg);
  IpktsWriteHeader(out, callid, g_oSlot.load(std::memory_order_relaxed), code, static_cast<uint16_t>(area));
  ie::Writer w(out + kIpktsHdrLen, static_cast<size_t>(area));
  if (slot_ie) w.put(IPS_IE_GW_NO, &slot_word, 2);
  if (len > 0) w.raw(ie, static_cast<size_t>(len));
  if (callid_ie) w.put(IPS_IE_LINKEDSTN_START, &callid, 4);
  return w.ok() ? kIpktsHdrLen + area : -1;
}

int MakeAddInfo_M(uint8_t* out, const char* peer, uint16_t port) {
  uint32_t net = text::ipv4_net_of(peer);
  // Any thread sends: the peer's MAC from the published identity.
  PeerIdentity id = PeerIdentityGet();
  // The MAC is the published peer's, whatever address is passed in. A destination equal to the
  // router's address takes the short form without a MAC.
  if (local_static_direct() && id.mac_text[0] != 0 && net != g_dwRouterIpAddr) {
    g_bDirectSend = 1;
    return ptMsgQMakeAddrInfo(out, ntohl(net), port, id.mac);
  }
  return ptMsgQMakeAddrInfo(out, ntohl(net), port);
}

int Send_IPKTS_Msg(uint8_t trace_port, uint32_t callid, uint8_t code, int len, const uint8_t* ie,
                   const char* peer) {
  uint8_t msg[kIpktsMaxMsg];
  int n = IpktsBuildMsg(msg, callid, code, len, ie);
  if (n < 0) {
    GWLOG(6, "Send_IPKTS_Msg: message %d too long (%d)\r\n", code, len);
    return -1;
  }
  int qid = g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX];
  int rc;
  // Only a null peer selects multicast; an empty address text still takes the unicast path.
  if (code == IPKTS_EVT_REGISTER && peer == nullptr) {
    rc = ptMsgQSendMPPPEvtMC(qid, PT_MSGQ_OBJ_APP_MAIN, msg, n);
  } else {
    uint8_t addr[18];
    int alen = MakeAddInfo_M(addr, peer, kIpktsPeerPort);
    rc = ptMsgQSendType3Msg(qid, PT_MSGQ_OBJ_APP_MAIN, MPPPEvt, PT_SUB_MPPP_UNICAST_TX, addr,
                            alen, msg, n);
  }
  if (tr_bt_Flag) IpktsTraceMsg("E>", trace_port, msg, n, 40);
  return rc;
}

// With g_bDaxl4 set and g_START_PORT_NO at 4, port 6 gives index 2; with g_bDaxl4 clear it stays
// 6.
int EvtCallIdIndex(int port) {
  if (!g_bDaxl4) return port;
  // Ports below the first port in use (the service switch's port 0) take
  // the first call ID.
  return port >= g_START_PORT_NO ? port - g_START_PORT_NO : 0;
}

int Evt_SendEventToHUBP(int port, uint8_t code, int len, const uint8_t* body) {
  if (port < 0 || port >= kMaxPorts) return -1;
  // A blocked port drops the event and reports 0, not an error. The test uses the port itself, not
  // the call-ID index.
  if (g_oBlkChannel[port] == 2) return 0;
  int index = EvtCallIdIndex(port);
  // (also sent from the DSP library's threads)
  PeerIdentity peer = PeerIdentityGet();
  return Send_IPKTS_Msg(static_cast<uint8_t>(index), CallIdGet(index), code, len, body, peer.ip);
}

void Multicast_Membership_Drop_Add(uint32_t group) {
  int sock = group == 0 ? g_siPktRxMCSocket : g_siMCSocket;
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = group == 0 ? htonl(PT_SIGNAL_MC_GROUP) : group;
  mreq.imr_interface.s_addr = g_dwLocalIpAddr;
  // The drop comes first because the kernel refuses to add a group the socket already has on that
  // interface. A failed drop is only logged, and the add is still tried. The two pauses hold the
  // caller for about 30 ms.
  int rc = bsp::sock_setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof mreq);
  if (rc != 0) GWLOG(6, "1: %d = setsockopt(%d,%d,%d)\n", rc, g_siPktRxMCSocket, 0, IP_DROP_MEMBERSHIP);
  msleep(20);
  rc = bsp::sock_setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
  if (rc != 0) GWLOG(6, "2: %d = setsockopt(%d,%d,%d)\n", rc, g_siPktRxMCSocket, 0, IP_ADD_MEMBERSHIP);
  msleep(10);
}

int Cabinet_BuildIEs(uint8_t* out, int size, int len, const char* text) {
  if (len < 0 || (len > 0 && !text)) return -1;
  ie::Writer w(out, static_cast<size_t>(size));
  // The text IE is nested: it is written between open and close of the outer IE.
  size_t sub = w.open(IPS_IE_SUB_IE);
  w.put(IPS_SUB_IE_CABINET_TEXT, text, static_cast<size_t>(len));
  w.close(sub);
  return w.ok() ? static_cast<int>(w.pos()) : -1;
}

int Send_CabinetCheck_Msg(int len, const char* text) {
  if (g_CabinetCheck == 0) return 0;
  uint8_t ie[260];
  int n = Cabinet_BuildIEs(ie, sizeof ie, len, text);
  if (n < 0) return 0;
  // (the power-supply monitor's thread)
  PeerIdentity peer = PeerIdentityGet();
  Send_IPKTS_Msg(0, g_dwCallID[0], 1, n, ie, peer.ip);
  return 1;
}
