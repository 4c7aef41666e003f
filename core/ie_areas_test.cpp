// One table of IE-area shapes (one-byte IEs, containers, lying lengths)
// run through every handler that walks an IE area, each message dispatched
// as the receive path queues it: every handler must read the area as the
// walker does.
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_peervals.h"
#include "core/base/gw_send.h"
#include "core/gw_dispatch.h"
#include "core/gw_register.h"
#include "core/gw_stats.h"
#include "core/testing/peer_queues.h"
#include "platform/config.h"
#include "platform/ie.h"
#include "voice/vp_ports.h"
#include "web/web_if.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where the handler's IE sits: in the area itself, or as a sub-IE of IE 127.
enum class In { kArea, kContainer };

struct Shape {
  const char* name;
  bool taken;  // the handler must act on its IE
  Bytes (*make)(const Bytes& before, const Bytes& target, In in);
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes container(const Bytes& value, int extra = 0) {
  return cat({{IPS_IE_SUB_IE, static_cast<uint8_t>(value.size() + extra)}, value});
}
Bytes place(const Bytes& target, In in) { return in == In::kArea ? target : container(target); }

const Shape kShapes[] = {
    {"plain", true, [](const Bytes& b, const Bytes& t, In in) { return cat({b, place(t, in)}); }},
    {"one-byte IEs before, between and after", true,
     [](const Bytes& b, const Bytes& t, In in) {
       if (in == In::kContainer) return cat({{0x85}, b, {0x86}, container(cat({{0x87}, t, {0x88}})), {0x89}});
       return cat({{0x85}, b, {0x86}, t, {0x87}});
     }},
    {"a one-byte IE that reads as a length", true,
     [](const Bytes& b, const Bytes& t, In in) {
       // 85 0b 01 00: the one-byte IE 85, then IE 11 of length 1; a walk
       // without the one-byte form takes 0b as 85's length and jumps over
       // the IE under test.
       return cat({b, {0x85, 0x0b, 0x01, 0x00}, place(t, in)});
     }},
    {"a lying length before it", false,
     [](const Bytes& b, const Bytes& t, In in) { return cat({{0x0b, 0xF0}, b, place(t, in)}); }},
    {"its value runs past the area", false,
     [](const Bytes& b, const Bytes& t, In in) {
       Bytes cut = t;
       cut[1]++;
       return cat({b, in == In::kArea ? cut : container(cut, -1)});
     }},
    {"its length byte is missing", false,
     [](const Bytes& b, const Bytes& t, In in) {
       return cat({b, in == In::kArea ? Bytes{t[0]} : container({t[0]})});
     }},
    {"its container runs past the area", false,
     [](const Bytes& b, const Bytes& t, In in) {
       return in == In::kArea ? cat({b, {t[0]}}) : cat({b, container(t, 3)});
     }},
};

struct Handler {
  const char* name;
  uint8_t code;
  bool registered;     // the gateway registered before the message
  Bytes before;        // IEs the handler needs beside the one under test
  Bytes target;        // the IE under test (id, length, value)
  In in;
  std::function<bool()> taken;
};

const uint8_t kOwnMac[6] = {2, 0xda, 0, 0, 0, 0x25};

class IeAreas : public testing_board::BoardTest {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  // The state every shape starts from.
  static void fresh(bool registered) {
    peer_test::reset_peer_state();
    ConfigParamInit();
    ConfigSetParam("RESETCOUNT", "0000");
    std::memcpy(g_oMacAddress, kOwnMac, 6);
    g_dwLocalIpAddr = inet_addr("198.18.0.2");
    std::strcpy(g_szHUBPIpAddr, "198.18.0.1");
    g_dwHUBPIpAddr = inet_addr("198.18.0.1");
    std::strcpy(g_szHUBPMacAddr, "02da00000001");
    MacStrtoHex(g_oHUBPMacAddr, g_szHUBPMacAddr);
    g_bRemoteMode = 1;  // no own-address changes, no resets
    for (auto& c : g_uiConId) c = -1;
    g_oBaseCodec = 0;
    g_T38Enable = 0;
    std::memset(NmsStatData, 0, sizeof NmsStatData);
    g_bSetCallID = g_bSetCadence = registered ? 1 : 0;
    // A download is running: the FTP thread an upgrade order starts ends at
    // once and never reaches for a server.
    g_bDownloading = 1;
  }
  // Each FTP download thread notes its start in the board's record, before
  // it looks for a running download.
  static int ftp_notes() {
    int n = 0;
    for (const auto& r : sim::records()) n += r.find("ftp download from") != std::string::npos;
    return n;
  }
  // The message as the receive path hands it to the dispatcher (from the
  // peer's address).
  static void deliver(uint8_t code, const Bytes& area) {
    auto q = peer_test::queued(peer_test::msg(kCallIdWildcard, code, area));
    Process_IPKTS_Msg(q.data(), static_cast<int>(q.size()));
  }
};

TEST_F(IeAreas, EveryHandlerReadsTheAreaAsTheWalkerDoes) {
  const Handler handlers[] = {
      {"attributes: codec", IPKTS_ATTRIBUTES, false, {}, {IPS_IE_RTP_CODEC_TYPE, 1, 9}, In::kArea,
       [] { return g_oBaseCodec == 9; }},
      {"attributes: board option", IPKTS_ATTRIBUTES, false, {}, {IPS_SUB_IE_T38_ENABLE, 1, 1}, In::kContainer,
       [] { return g_T38Enable == 1; }},
      {"registration: slot", IPKTS_REGISTER, false, {}, {IPS_IE_GW_NO, 2, 1, 2}, In::kArea,
       [] { return g_wSlot == 0x0201; }},
      {"registration: local call manager", IPKTS_REGISTER, false, {}, {IPS_SUB_IE_LQY_SERVER_IP, 4, 198, 18, 0, 50},
       In::kContainer, [] { return std::strcmp(g_szLQYIpAddr, "198.18.0.50") == 0; }},
      {"registration data: peer mask", IPKTS_REGISTER, false, {}, {IPS_IE_HUBP_NET_MASK, 4, 255, 255, 0, 0}, In::kArea,
       [] { return g_dwHUBPNetMaskAddr == inet_addr("255.255.0.0"); }},
      {"registration data: T.38", IPKTS_REGISTER, false, {}, {IPS_SUB_IE_T38_ENABLE, 1, 1}, In::kContainer,
       [] { return g_T38Enable == 1; }},
      {"restart by address", IPKTS_RESTART, true, {IPS_IE_IDENTIFICATION, 1, 2},
       {IPS_IE_HUBP_IP_ADDR, 4, 198, 18, 0, 1}, In::kArea, [] { return g_oStartPoint == 1; }},
      {"restart by MAC", IPKTS_RESTART, true, {}, {IPS_IE_HUBP_MAC_ADDR, 6, 2, 0xda, 0, 0, 0, 1}, In::kArea,
       [] { return g_oStartPoint == 1; }},
      {"peer-wide restart", IPKTS_HUBP_RESTART, true, {IPS_IE_HUBP_MAC_ADDR, 6, 2, 0xda, 0, 0, 0, 1},
       {IPS_IE_MULTICAST_RESET_CNT, 2, 0x12, 0x34}, In::kArea, [] { return g_oStartPoint == 2; }},
      {"peer information", IPKTS_HUBP_INFO, true, {}, {IPS_IE_HUBP_NET_MASK, 4, 255, 255, 0, 0}, In::kArea,
       [] { return g_dwHUBPNetMaskAddr == inet_addr("255.255.0.0"); }},
      {"peer MAC", IPKTS_QY_MAC_CHANGE, true, {}, {IPS_IE_MAC_ADDR, 6, 2, 0xda, 0, 0, 0, 0x77}, In::kArea,
       [] { return std::strcmp(g_szHUBPMacAddr, "02da00000077") == 0; }},
      {"upgrade order", IPKTS_UPGRADE, true, {UPGR_IE_METHOD, 1, 2}, {UPGR_IE_SERVER, 4, 198, 18, 0, 7}, In::kArea,
       [] {
         char v[100] = "";
         return ConfigGetParam("UPGR_SERV", v, sizeof v) == CONFIG_OK && std::strcmp(v, "198.18.0.7") == 0;
       }},
      {"statistics request", IPKTS_STAT_REQ, true,
       {NMS_IE_MSID, 4, 0, 0, 0, 1, NMS_IE_STAT_IND, 1, 1, NMS_IE_STAT_ITEM, 1, NMS_STAT_VOICE, NMS_IE_STAT_PERIOD,
        1, 1, NMS_IE_STAT_TIME, 2, 0, 3, NMS_IE_STAT_TARGET, 1, NMS_TARGET_PORTS},
       {NMS_IE_STAT_PORTS, 1, 3}, In::kArea, [] { return NmsStatData[0].Channel == ChannelMask[3]; }},
      {"line control", IPKTS_LINE_CONTROL, true, {}, {NMS_IE_CTRL_ITEM, 1, 5}, In::kArea,
       [] { return g_oBlkChannel[0] == 2; }},
  };
  int orders = 0;
  for (const Handler& h : handlers) {
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(std::string(h.name) + ", " + s.name);
      fresh(h.registered);
      deliver(h.code, s.make(h.before, h.target, h.in));
      EXPECT_EQ(h.taken(), s.taken);
      char v[8] = "";
      if (h.code == IPKTS_UPGRADE && ConfigGetParam("UPGRADE", v, sizeof v) == CONFIG_OK && !std::strcmp(v, "YES"))
        orders++;  // an order stored: its download thread started
    }
  }
  // The download threads of the orders run before the case ends, so that
  // none notes its start in a later case's board.
  for (int i = 0; i < 500 && ftp_notes() < orders; i++) usleep(10000);
  EXPECT_EQ(ftp_notes(), orders);
}

// The own-MAC change ends in a reset: it runs in a child per shape.
TEST_F(IeAreas, OwnMacChangeReadsTheAreaAsTheWalkerDoes) {
  const Bytes mac = {IPS_IE_MAC_ADDR, 6, 2, 0xda, 0, 0, 0, 0x42};
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    fresh(true);
    Bytes area = s.make({}, mac, In::kArea);
    if (s.taken)
      EXPECT_EXIT(deliver(IPKTS_MAC_CHANGE, area), testing::ExitedWithCode(bsp::kExitReboot), "");
    else
      deliver(IPKTS_MAC_CHANGE, area);  // returns
  }
}

}  // namespace
