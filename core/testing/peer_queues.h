// Test helpers: the peer-link state reset, the application's queues opened as the protocol stack
// opens them, peer messages built and queued to the application, and the
// messages the application queued for the transmit thread read back.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>
#include <sched.h>
#include <arpa/inet.h>

#include "core/base/gw_state.h"
#include "base/bytes.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peerid.h"
#include "core/base/gw_send.h"
#include "core/base/ipkts_msg.h"
#include "core/daxl.h"
#include "core/gw_dispatch.h"
#include "core/gw_polling.h"
#include "core/gw_register.h"
#include "line/line_if.h"
#include "platform/config.h"
#include "platform/posixq.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "sigproto/ptrx.h"
#include "voice/voice_if.h"

namespace peer_test {

// A peer message: header and IE area.
inline std::vector<uint8_t> msg(const uint8_t (&callid)[4], uint8_t code, std::vector<uint8_t> ies,
                                uint8_t slot = 0) {
  std::vector<uint8_t> m(kIpktsHdrLen + ies.size());
  const uint8_t head[kIpktsHdrLen] = {callid[0], callid[1], callid[2], callid[3], slot, 2, code,
                                      static_cast<uint8_t>(ies.size() >> 8), static_cast<uint8_t>(ies.size())};
  std::memcpy(m.data(), head, kIpktsHdrLen);
  if (!ies.empty()) std::memcpy(m.data() + kIpktsHdrLen, ies.data(), ies.size());
  return m;
}
inline std::vector<uint8_t> msg(uint32_t callid_word, uint8_t code, std::vector<uint8_t> ies,
                                uint8_t slot = 0) {
  uint8_t c[4];
  std::memcpy(c, &callid_word, 4);
  return msg(c, code, std::move(ies), slot);
}

// The layout-3 queue message the receive thread queues for a packet from
// src (sub-message 2), built with the receive path's own address-info writer.
inline std::vector<uint8_t> queued(const std::vector<uint8_t>& payload, const char* src = "198.18.0.1",
                                   uint16_t port = 5588) {
  PtRxBuffer b{};
  b.strSrcAddr.sin_family = AF_INET;
  b.strSrcAddr.sin_port = htons(port);
  b.strSrcAddr.sin_addr.s_addr = inet_addr(src);
  uint8_t ai[10];
  int alen = ptPktRxMakeAddrInfo(ai, &b);
  std::vector<uint8_t> q(PT_MSGQ_MSG_SIZE);
  uint16_t plen = ptMsgQWriteParamType3(q.data(), PT_SUB_MPPP_UNICAST_RX, ai, static_cast<uint16_t>(alen),
                                        payload.data(), static_cast<uint16_t>(payload.size()));
  ptMsgQWriteHeaderAll(q.data(), PT_MSGQ_OBJ_PROT_RX, MPPPCmd, plen);
  q.resize(PT_MSGQ_HEADER_LEN + plen);
  return q;
}

// One message the application queued for the transmit thread.
struct Sent {
  uint32_t sub = 0;                // 1 one destination, 3 all modules
  std::vector<uint8_t> addr;       // address info
  std::vector<uint8_t> msg;        // peer message
  uint8_t code() const { return msg.size() > 6 ? msg[6] : 0xFF; }
  std::vector<uint8_t> ies() const { return std::vector<uint8_t>(msg.begin() + kIpktsHdrLen, msg.end()); }
};

// The queues of the application and of the transmit thread.
class Queues {
 public:
  // Each set of queues lives in an IPC namespace of its own, so that no
  // test touches the host's queues and every test starts empty.
  Queues() {
    if (unshare(CLONE_NEWIPC) != 0) return;
    std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
    for (int i = 0; i < posixq::kNameCount; i++) posixq::delete_mq_mutex(i);
    ptMsgQInitialize();
    tx_ = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_READ, 1);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_WRITE, 0);
    app_w_ = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_WRITE, 0);
  }
  ~Queues() {
    ptMsgQTerminate();
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = -1;
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = -1;
  }
  Queues(const Queues&) = delete;
  Queues& operator=(const Queues&) = delete;
  bool ok() const { return tx_ >= 0 && app_w_ >= 0 && g_atAppMainMsgQIDs[0] >= 0 && g_atAppMainMsgQIDs[4] >= 0; }
  // Queues a peer message to the application.
  bool to_app(const std::vector<uint8_t>& peer_msg, const char* src = "198.18.0.1") {
    auto q = queued(peer_msg, src);
    return ptMsgQSend(app_w_, q.data()) == 0;
  }
  // Everything queued for the transmit thread since the last call.
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    uint8_t buf[1024];
    for (;;) {
      int n = ptMsgQReceive(tx_, buf, sizeof buf);
      if (n <= 0) break;
      Sent s;
      const uint8_t *d1, *d2;
      uint16_t l1, l2;
      if (ptMsgQGetParamType3(buf, &s.sub, &d1, &l1, &d2, &l2) != 0) continue;
      if (d1) s.addr.assign(d1, d1 + l1);
      if (d2) s.msg.assign(d2, d2 + l2);
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  int tx_ = -1;
  int app_w_ = -1;
};

// The peer-link state as at load (tests of one binary share a process):
// each module's own reset, on an 8-port LCF board of the 4/8-line model;
// the store's RAM copy dropped too unless keep_store.
inline void reset_peer_state(bool keep_store = false) {
  g_bDaxl4 = 0;
  g_cMaxChannel = 8;
  g_START_PORT_NO = 0;
  g_cDevID = 2;
  g_bNewBoard = 0;
  GW_BaseReset();
  VP_VoiceReset();
  SLTG_LineReset();
  GW_CoreReset();
  if (!keep_store) config_testing::forget();
}

// Skips a test that needs the queue layer while it cannot open queues
// (GoogleTest tests only).
#define NEED_QUEUES(q) \
  if (!(q).ok()) GTEST_SKIP() << "queue layer not available"

}  // namespace peer_test
