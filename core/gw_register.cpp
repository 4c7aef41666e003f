// Registration with the peer: the retry schedule, the registration message
// and the acknowledgement with the registration data. While registered an
// acknowledgement counts only when its sender and its IE 36 are the peer or
// a call manager named before it; nothing of any other is taken.
#include "core/gw_register.h"

#include <cstdio>
#include <cstring>
#include <arpa/inet.h>

#include "base/bytes.h"
#include "base/text.h"
#include "console/io/mt_print.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_reset.h"
#include "core/base/gw_send.h"
#include "core/base/ipkts_msg.h"
#include "core/gw_operator.h"
#include "core/gw_peercmds.h"
#include "core/gw_restart.h"
#include "core/gw_status.h"
#include "line/line_if.h"
#include "line/line_tick.h"
#include "platform/bootenv.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/log.h"
#include "platform/netif.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptstun.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

// The first is set once an acknowledgement is accepted, the second once the tone plan is complete.
// Each attempt of Process_DAXLRegIPKTS clears both.
uint8_t g_bSetCallID, g_bSetCadence;
// Counted down by one in each call of Process_DAXLRegIPKTS, in ticks of 10 ms: 100 is one second.
int32_t RetrySec = 100;
int32_t g_iRetryCnt;
uint8_t g_bUniCast = 1;
// MAC of a differing peer whose acknowledgement was put off once; the same MAC is accepted the
// next time.
uint8_t g_oTempHUBPMacAddr[7];
char g_szCQYIpAddr[20];
// The call managers by region, as dotted text; from_known_server compares against these.
char g_geocqyip[8][20];
char g_szLQYIpAddr[20];
uint32_t g_dwHUBPNetMaskAddr, g_dwPrivateIpAddr, g_dwPrivateNetMaskAddr;
uint32_t g_dw2ndPrivateIpAddr, g_dw2ndPrivateNetMaskAddr;
uint32_t g_ulSTUNMappedIPAddr;
uint16_t g_usSTUNMappedPort;
uint8_t g_blHUBMinNATEnv;
// Two bytes as four hex digits and the terminator.
char g_oResetCnt[5];

namespace {
// Stands in the registration message in place of a port's call ID, which the peer hands out in its
// acknowledgement.
constexpr uint32_t kCallIdFE = 0xFEFEFEFEu;

bool local_direct() { return g_bRemoteMode == 0 && g_blUseDirectSend == 1; }
bool queues_open() {
  return g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] >= 0 && g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] >= 0;
}

uint32_t word_of(const uint8_t* v) {
  // The copy works at any alignment and keeps the network byte order of the message, the order in
  // which the address globals are held.
  uint32_t w;
  std::memcpy(&w, v, 4);
  return w;
}
}  // namespace

// In other states the stored mapping stays as it was.
void Reg_StunResult(uint32_t state) {
  if (state == PT_STUN_DONE) {
    ptPktCmnGetSTUNCurMappedAddr(&g_ulSTUNMappedIPAddr, &g_usSTUNMappedPort);
    g_blHUBMinNATEnv = static_cast<uint8_t>(ptPktCmnCheckSTUNRepPeerNATEnv());
  } else if (state == PT_STUN_ENDED) {
    g_ulSTUNMappedIPAddr = 0;
    g_usSTUNMappedPort = 0;
  }
}

// The last MAC byte spreads the first attempts over 1 to 5 seconds, so that gateways started
// together do not all register at once. A byte of 2 gives 2 * 100 + 100 = 300 ticks.
void Reg_InitSchedule() { RetrySec = g_bRemoteMode ? 10 : (g_oMacAddress[5] % 5) * 100 + 100; }

void Process_DAXLRegIPKTS() {
  // Passed once per countdown, ten ticks before the attempt, which gives the STUN procedure a head
  // start. In remote mode the first countdown begins at this value.
  if (RetrySec == 10) {
    if (!queues_open()) {
      GWLOG(6, "KTSProtMsgQueue Open FAIL !!!!!! : MSGQ : APP_MAIN=%d, PROT_TX=%d\r\n",
            g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN], g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX]);
      // With closed queues a local direct gateway restarts once one attempt has been counted, the
      // others after more than ten.
      int limit = local_direct() ? 0 : 10;
      if (g_iRetryCnt > limit) {
        g_bWatchdog = 0;
        reset_gw("DHCP >>> Restart!!!");
      }
    } else if (ptPktCmnCheckSTUNEnabled()) {
      ptPktCmnStartSTUNProc(0, ntohl(g_dwHUBPIpAddr), kIpktsPeerPort);
    }
  }
  if (--RetrySec > 0) return;

  g_wSlot = 0;
  g_oSlot = 0;
  g_bUniCast = 1;
  // Applies while STUN is still running, when the function returns below and looks again five
  // ticks later. An attempt that goes ahead replaces it.
  RetrySec = 5;

  if (ptPktCmnCheckSTUNEnabled() && queues_open()) {
    uint32_t state = ptPktCmnGetSTUNProcState();
    if (state == PT_STUN_IDLE) ptPktCmnStartSTUNProc(0, ntohl(g_dwHUBPIpAddr), kIpktsPeerPort);
    // The state was read before the start above, so IDLE here means the procedure has just begun
    // and there is no result to use yet.
    if (state == PT_STUN_IDLE || state == PT_STUN_RUNNING) return;
    Reg_StunResult(state);
    // This attempt goes out without a mapping, which Reg_StunResult has just cleared; the new run
    // is for the next one.
    if (state == PT_STUN_ENDED) ptPktCmnStartSTUNProc(0, ntohl(g_dwHUBPIpAddr), kIpktsPeerPort);
  }

  int n = ++g_iRetryCnt;
  if (!local_direct()) {
    RetrySec = 500;
  } else {
    // The first attempt waits 7000 ticks for an answer. The second goes to all modules and waits
    // 8000, the third likewise 9000; then the count returns to 0 and the next attempt addresses
    // the peer again.
    RetrySec = 1000 * n + 6000;
    if (n >= 2) g_bUniCast = 0;
    if (n >= 3) g_iRetryCnt = 0;
  }

  g_bDirectSend = 0;
  Reg_IPKTS_Msg(g_bUniCast, g_oStartPoint);
  // With the flag cleared, the answer to this attempt is handled as a first acknowledgement,
  // without the comparison against the known servers.
  g_bSetCallID = 0;
  g_bSetCadence = 0;
}

// Returns the length of the elements, or -1 when they do not fit. The own, peer and router
// addresses are already in network order and are copied as they are; the be16 and be32 calls
// convert from host order.
int Reg_BuildIEs(uint8_t* out, int size, uint8_t start_point) {
  ie::Writer w(out, static_cast<size_t>(size));
  w.put(IPS_IE_MAC_ADDR, g_oMacAddress, 6);
  w.put(IPS_IE_IP_ADDR, &g_dwLocalIpAddr, 4);
  w.u8(IPS_IE_DEV_ID, g_cDevID == 2 ? 119 : 120);
  w.be16(IPS_IE_IPKTS_PORT, kIpktsPeerPort);
  w.u8(IPS_IE_NO_OF_PORT, g_bDaxl4 ? 4 : g_cMaxChannel);
  w.u8(IPS_IE_RTP_CODEC_TYPE, 0);
  static const uint8_t packetization[4] = {1, 20, 2, 20};
  w.put(IPS_IE_PACKETIZATION, packetization, sizeof packetization);
  w.u8(IPS_IE_GW_RESET_CAUSE, start_point);
  w.u8(IPS_IE_CPU_TYPE, 8);
  const uint8_t sub_dev[2] = {static_cast<uint8_t>(g_bRemoteMode ? 2 : 0), static_cast<uint8_t>(g_bNewBoard ? 8 : 0)};
  w.put(IPS_IE_SUB_DEV_ID, sub_dev, sizeof sub_dev);
  if (g_bRemoteMode == 0) {
    // Bit 0 means no direct sending and bit 1 means DHCP, so a DHCP gateway without direct sending
    // reports 3.
    uint32_t mode = (g_blUseDirectSend != 1 ? 1u : 0u) | (g_bDhcpMode ? 2u : 0u);
    w.be32(IPS_IE_IP_MODE, mode);
  }
  // The mapping is left out until STUN has delivered an address, as 0 means there is none.
  if (ptPktCmnCheckSTUNEnabled() && g_ulSTUNMappedIPAddr != 0 && !local_direct()) {
    w.be32(IPS_IE_NAPT_SIGNAL_IP, g_ulSTUNMappedIPAddr);
    w.be16(IPS_IE_NAPT_SIGNAL_PORT, g_usSTUNMappedPort);
    w.u8(IPS_IE_FIREWALL_DETECT, g_blHUBMinNATEnv == 1 ? 1 : 0);
  }
  w.u8(IPS_IE_IPSEC_PARA, 0x19);
  w.put(IPS_IE_HUBP_IP_ADDR, &g_dwHUBPIpAddr, 4);
  w.put(IPS_IE_DEV_ROUTER_IP_ADDR, &g_dwRouterIpAddr, 4);
  if (g_ulSoftRestartChan != 0) {
    // The voice state of each port of the model.
    int first = g_bDaxl4 ? 4 : 0;
    // A DAXL4 reports ports 4 to 7, other models start from port 0. The bound on kMaxPorts can cut
    // the list short, so the element's length is settled when it is closed.
    int count = g_bDaxl4 ? 4 : g_cMaxChannel;
    size_t soft = w.open(IPS_IE_KIRV_SOFT_RESTART);
    for (int p = first; p < first + count && p < kMaxPorts; p++) w.value().u8(g_VoiceConnectedChan[p]);
    w.close(soft);
  }
  return w.ok() ? static_cast<int>(w.pos()) : -1;
}

int Reg_IPKTS_Msg(uint8_t unicast, uint8_t start_point) {
  uint8_t ies[128];
  int len = Reg_BuildIEs(ies, sizeof ies, start_point);
  // A list that did not fit is not sent, not even in part.
  if (len < 0) return -1;
  // Without a stored peer address there is nobody to send to but all modules.
  bool to_peer = unicast && g_szHUBPIpAddr[0] != 0 && g_dwHUBPIpAddr != 0;
  Multicast_Membership_Drop_Add(0);
  return Send_IPKTS_Msg(0, kCallIdFE, IPKTS_EVT_REGISTER, len, ies, to_peer ? g_szHUBPIpAddr : nullptr);
}

bool IpktsOtherGateway(const uint8_t* ie, int len) {
  // A negative length counts as an empty message, which would otherwise turn into a huge size.
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  // Present as the format's search sees it, also when it is cut short.
  if (!SearchIE(ie, IPS_IE_MAC_ADDR, static_cast<uint16_t>(n))) return false;
  const uint8_t* mac = ie::value(ie, n, IPS_IE_MAC_ADDR, 6);
  // An element that is there but shorter than six bytes cannot name this gateway, so the message
  // counts as another's.
  return !mac || std::memcmp(mac, g_oMacAddress, 6) != 0;
}

namespace {
// A second acknowledgement while one was accepted: its sender and its
// IE 36 must be the peer, the local call manager or a listed call manager,
// as they stood before this message.
bool from_known_server(const uint8_t* ie, size_t n) {
  if (!IpktsSenderTrusted()) return false;
  // The element is required: an acknowledgement that names no peer address is refused while
  // registered.
  const uint8_t* v = ie::value(ie, n, IPS_IE_HUBP_IP_ADDR, 4);
  if (!v) return false;
  text::Ipv4Text named = text::ipv4(v);
  const char* t = named.s;
  if (std::strcmp(t, g_szHUBPIpAddr) == 0 || std::strcmp(t, g_szLQYIpAddr) == 0) return true;
  for (int i = 0; i < 8; i++) {
    if (std::strcmp(t, g_geocqyip[i]) == 0) {
      GWLOG(1, "IPS_IE_HUBP_IP_ADDR = %s(region:%d)\r", g_geocqyip[i], i);
      return true;
    }
  }
  return false;
}
}  // namespace

void CallID_Set_Ack(int port, uint8_t slot, const uint8_t* ie, int len) {
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  if (IpktsOtherGateway(ie, len)) return;
  // Checked before anything of the message is taken: a stranger's message
  // could otherwise name itself a call manager and so pass this test and
  // the sender check of the control messages.
  if (g_bSetCallID == 1 && !from_known_server(ie, n)) return;
  // Stays 0 when the message has no such element, and so clears the slot word of an earlier
  // acknowledgement.
  uint16_t slot_word = 0;
  if (const uint8_t* v = ie::value(ie, n, IPS_IE_GW_NO, 2)) std::memcpy(&slot_word, v, 2);

  ie::Elem s;
  if (ie::find_sub(ie, n, IPS_IE_SUB_IE, IPS_SUB_IE_CQY_SERVER_IP, &s) && !s.one_byte()) {
    int cl = s.len;
    // The first address of the list is also kept on its own, even when the list is too long for
    // the table below.
    if (cl >= 4) text::put(g_szCQYIpAddr, text::ipv4(s.v));
    // Four bytes per address: up to 35 bytes give at most 8 entries, the size of the table. A list
    // of 12 bytes fills entries 0 to 2 and leaves the others as they were.
    if (cl < 36) {
      GWLOG(1, "[ INIT] IPS_SUB_IE_CQY_SERVER_IP number  = %d(length:%d)\r", cl / 4, cl);
      for (int i = 0; i < cl / 4; i++) {
        text::put(g_geocqyip[i], text::ipv4(s.v + 4 * i));
        GWLOG(1, "IPS_SUB_IE_CQY_SERVER_IP = %s(CQY #%d)\r", g_geocqyip[i], i);
      }
    } else {
      GWLOG(1, "[ ERR ] IPS_SUB_IE_CQY_SERVER_IP is too big(cqy number = %d)\r", cl / 4);
    }
  }
  if (ie::find_sub(ie, n, IPS_IE_SUB_IE, IPS_SUB_IE_LQY_SERVER_IP, &s) && s.value(4))
    text::put(g_szLQYIpAddr, text::ipv4(s.v));

  // Later registrations send this value as their reset cause, until a lost peer sets it to 3.
  g_oStartPoint = 99;

  g_oSlot = slot;
  g_wSlot = slot_word;
  g_bSetCallID = 1;
  // The flag and the longer countdown must be set before the call below, because Parse_CallID_Set
  // takes both back when it puts off a new peer.
  RetrySec += 12000;
  Parse_CallID_Set(port, len, ie);
}

namespace {
// The template and dial pulse changes apply to both kinds of board. After them a new board returns
// early, and the others go on to choose one of the sets 0 to 4.
void apply_nation_code(uint16_t nation) {
  g_usNationCode = nation;
  mt_printf("Nation Code : %04x\r\n", nation);
  if (nation == 0x86FF) {
    PassThru_SetWord(73, 4 + 3, 280);
    PassThru_SetWord(81, 4 + 1, 162);
    std::memset(SltType, 0, sizeof SltType);
    tmIdpDuration = 41;
  } else if (nation == 0x7FFF) {
    tmIdpDuration = 15;
  }
  if (g_bNewBoard) {
    if (nation == 0xB39F) {
      YB_PassThruCmds();
      YB_CountryInfo();
    }
    Init_SLX_BBD_Refresh();
    return;
  }
  const char* text;
  int set;
  switch (nation) {
    case 0x64FF: text = "Nation Code : New Zealand\r\n"; set = 1; break;
    case 0x27FF: text = "Nation Code : South Africa\r\n"; set = 2; break;
    case 0xB27F: text = "Nation Code : QUAVIS is same with South Africa\r\n"; set = 2; break;
    case 0x61FF:
    case 0xB61F: text = "Nation Code : Australia\r\n"; set = 0; break;
    case 0x1FFF: text = "Nation Code : America\r\n"; set = 3; break;
    case 0x82FF: text = "Nation Code : Korea, USA\r\n"; set = 3; break;
    // Codes not listed are first tried as European; what is left gets the same set 3 as Korea and
    // America.
    default:
      if (CheckNationCodeEurope(nation)) {
        text = "Nation Code : EU\r\n";
        set = 4;
      } else {
        text = "Nation Code : default, KOR\r\n";
        set = 3;
      }
  }
  mt_printf("%s", text);
  IPKTS_SetLcfVars(set);
}

// A changed own setting in local static direct mode: parameter, boot
// variable and the value itself; the caller resets.
void store_own(const char* key, const char* bootvar, uint32_t* word, uint32_t value) {
  text::Ipv4Text dotted = text::ipv4_net(value);
  // Nothing is committed here: the caller does it once before its reset, so several changed
  // settings are saved together.
  ConfigSetParam(key, dotted.s);
  setbootenv(bootvar, dotted.s);
  *word = value;
}

void private_route(uint32_t addr, uint32_t mask, const char* added, const char* present) {
  // The stored words are in network order, while the route calls take host order. A route that
  // exists is not added a second time.
  uint32_t net = ntohl(addr & mask);
  if (checkroutes(net, ntohl(mask), 0) == 0) {
    staticroutes(1, net, ntohl(mask), 0, 0);
    GWLOG(6, "%s", added);
  } else {
    GWLOG(6, "%s", present);
  }
}
}  // namespace

// Takes the registration data in a fixed order: a new peer is put off, the elements are stored,
// the identity is published, changed own settings lead to a reset, and otherwise routes and the
// status message follow.
void Parse_CallID_Set(int, int len, const uint8_t* ie) {
  size_t l = len > 0 ? static_cast<size_t>(len) : 0;
  const uint8_t* peer_mac = ie::value(ie, l, IPS_IE_HUBP_MAC_ADDR, 6);
  const uint8_t* peer_ip = ie::value(ie, l, IPS_IE_HUBP_IP_ADDR, 4);
  // Applies when both MAC and address differ from the stored peer and the MAC was not the last one
  // put off. It is remembered, registration is due again in 1000 ticks, and the next
  // acknowledgement with that MAC goes through. A peer with just one of the two changed is taken
  // at once.
  if (peer_mac && peer_ip && std::memcmp(peer_mac, g_oHUBPMacAddr, 6) != 0 &&
      word_of(peer_ip) != g_dwHUBPIpAddr && std::memcmp(peer_mac, g_oTempHUBPMacAddr, 6) != 0) {
    std::memcpy(g_oTempHUBPMacAddr, peer_mac, 6);
    RetrySec = 1000;
    g_bSetCadence = 0;
    g_bSetCallID = 0;
    return;
  }

  if (const uint8_t* v = ie::value(ie, l, IPS_IE_TARGET_SYSTEM_ID, 1)) {
    g_System_Id = v[0];
    if (g_System_Id == 7) PassThru_SetWord(74, 4, 45);
    // Runs for each system id, not just for 7: words 4, 5 and 6 of template 86 are set.
    for (int n = 0; n < 3; n++) PassThru_SetWord(86, 4 + n, 60);
    if (g_bFaxEchoCanConfig == 0) PassThru_SetWord(85, 4, 0xD447);
    GWLOG(6, "SYSTEM_ID > Fax EchoCancel Parameter : fifo4=0x%04x \r\n", PassThru_GetWord(85, 4));
    GWLOG(6, "TARGET_SYSTEM_ID >>> %02x, eKORA[0x05] \r\n", g_System_Id);
  }

  // Collected rather than acted on at once, so that the rest of the message is stored before a
  // single reset.
  bool reset = false;
  for (const ie::Elem& e : ie::Walk(ie, l)) {
    const uint8_t* v = e.v;
    const uint8_t vl = e.len;
    switch (e.id) {
      case IPS_IE_IP_ADDR:
        // An unchanged address must not ask for a reset, or each acknowledgement would restart the
        // gateway.
        if (vl >= 4 && local_static_direct() && word_of(v) != 0 && word_of(v) != g_dwLocalIpAddr) {
          store_own(cfg::IF0IPADDRESS, "ipaddr", &g_dwLocalIpAddr, word_of(v));
          reset = true;
        }
        break;
      case IPS_IE_CALL_ID: {
        // An entry is five bytes, one that is skipped here and four of call ID: 40 bytes fill
        // ports 0 to 7. The cap matters because a length byte of 255 would give 51 entries.
        int n = vl / 5;
        if (n > 32) n = 32;
        GWLOG(1, "IPS_IE_CALL_ID Len= %d \r\n", vl);
        for (int k = 0; k < n; k++) {
          uint32_t id;
          std::memcpy(&id, v + 5 * k + 1, 4);
          CallIdSet(k, id);
          GWLOG(1, "IPS_IE_CALL_ID[%d]= %08x \r\n", k, ntohl(g_dwCallID[k]));
        }
        break;
      }
      // The masks and networks are just noted here and used after the loop, so their order in the
      // message does not matter.
      case IPS_IE_PRIVATE_NET_MASK:
        if (vl >= 4) g_dwPrivateNetMaskAddr = word_of(v);
        break;
      case IPS_IE_PRIVATE_NET_ADDR:
        if (vl >= 4) g_dwPrivateIpAddr = word_of(v);
        break;
      case IPS_IE_HUBP_NET_MASK:
        if (vl >= 4) g_dwHUBPNetMaskAddr = word_of(v);
        break;
      case IPS_IE_SUB_IP_ADDR:
        if (vl >= 4) g_dw2ndPrivateIpAddr = word_of(v);
        break;
      case IPS_IE_SUB_IP_NETMASK:
        if (vl >= 4) g_dw2ndPrivateNetMaskAddr = word_of(v);
        break;
      case IPS_IE_NATION_CODE:
        // The high byte comes first: 82 FF gives 0x82FF.
        if (vl >= 2) apply_nation_code(static_cast<uint16_t>(v[0] << 8 | v[1]));
        break;
      case IPS_IE_HUBP_MAC_ADDR:
        if (vl >= 6) {
          text::Text<13> mac = text::mac_hex(v);
          // Just a changed MAC clears the stored reset count. A count element further on in the
          // same message then replaces the cleared value.
          if (std::strcmp(mac.s, g_szHUBPMacAddr) != 0) {
            ConfigSetParam(cfg::RESETCOUNT, cfg::RESETCOUNT_CLEARED);
            PeerSetMac(mac.s);
            ConfigSetParam(cfg::HUBPMACADDRESS, g_szHUBPMacAddr);
          }
        }
        break;
      case IPS_IE_HUBP_IP_ADDR:
        if (vl >= 4) {
          PeerSetAddress(word_of(v));
          ConfigSetParam(cfg::HUBPIPADDRESS, g_szHUBPIpAddr);
          // The full mask makes this a route to the peer's single address.
          if (local_direct() && g_dwHUBPIpAddr != 0) route(0, ntohl(g_dwHUBPIpAddr), 0xFFFFFFFFu);
        }
        break;
      case IPS_IE_MULTICAST_RESET_CNT:
        if (vl >= 2) {
          text::hex(v, 2, g_oResetCnt, sizeof g_oResetCnt);
          ConfigSetParam(cfg::RESETCOUNT, g_oResetCnt);
        }
        break;
      case IPS_IE_DEV_ROUTER_IP_ADDR:
        if (vl >= 4 && local_static_direct() && word_of(v) != g_dwRouterIpAddr) {
          store_own(cfg::IF0IPGATEWAY, "gatewayip", &g_dwRouterIpAddr, word_of(v));
          reset = true;
        }
        break;
      case IPS_IE_SUB_IE:
        // The call manager addresses in the same element were already read by CallID_Set_Ack.
        if (const uint8_t* t = ie::value(v, vl, IPS_SUB_IE_T38_ENABLE, 1)) {
          g_T38Enable = t[0];
          GWLOG(6, g_T38Enable ? "Board Attribute : T38 Enable\r\n" : "Board Attribute : T38 Disable\r\n");
        }
        break;
      default:
        break;
    }
  }
  // Done after the whole walk, as MAC and address arrive in separate elements and readers must not
  // see the new one of them beside the old other.
  PeerIdentityPublish();

  if (local_static_direct()) {
    // The private mask decides when the own address lies in the private network, else the peer's
    // mask does. With no private mask known both sides are 0, the test holds and the mask is 0, so
    // the own mask stays.
    bool in_private = (g_dwLocalIpAddr & g_dwPrivateNetMaskAddr) == (g_dwPrivateIpAddr & g_dwPrivateNetMaskAddr);
    uint32_t mask = in_private ? g_dwPrivateNetMaskAddr : g_dwHUBPNetMaskAddr;
    // An acknowledgement without the masks leaves the own mask alone.
    if (mask != 0 && mask != g_dwLocalNetMask) {
      store_own(cfg::IF0IPNETMASK, "netmask", &g_dwLocalNetMask, mask);
      reset = true;
    }
  }
  if (reset) {
    GWLOG(1, "Parse_CallID_Set >>> Reset !!!\r\n");
    // Without the commit the new settings would not outlast the reset, and the next
    // acknowledgement would ask for it again.
    ConfigCommit();
    reset_gw("Parse_CallID_Set >>> Reset !!!");
  }

  ie::Elem linked;
  if (ie::find(ie, l, IPS_IE_LINKEDSTN_START, &linked)) g_bCallIDSend = 1;

  if (local_direct()) {
    // Networks equal to the own one need no route, as they are reached directly.
    uint32_t own_net = g_dwLocalIpAddr & g_dwLocalNetMask;
    if (g_dwPrivateIpAddr != 0 && g_dwPrivateNetMaskAddr != 0 &&
        own_net != (g_dwPrivateIpAddr & g_dwPrivateNetMaskAddr))
      private_route(g_dwPrivateIpAddr, g_dwPrivateNetMaskAddr,
                    "staticroutes() >>> g_dw1stPrivateIpAddr +++++++++++++++++++++++++++++ <<<\r\n",
                    "checkroutes() >>> g_dw1stPrivateIpAddr was already set ++++++++++++++ <<<\r\n");
    if (g_dw2ndPrivateIpAddr != 0 && g_dw2ndPrivateNetMaskAddr != 0 &&
        own_net != (g_dw2ndPrivateIpAddr & g_dw2ndPrivateNetMaskAddr))
      private_route(g_dw2ndPrivateIpAddr, g_dw2ndPrivateNetMaskAddr,
                    "staticroutes() >>> g_dw2ndPrivateIpAddr +++++++++++++++++++++++++++++ <<<\r\n",
                    "checkroutes() >>> g_dw2ndPrivateIpAddr was already set ++++++++++++++ <<<\r\n");
  }

  // Saves the peer's MAC, address and reset count set during the walk. The status message comes
  // last because it is sent with the call ID and to the peer address just stored.
  ConfigCommit();
  Status_IPKTS_Msg();
}
