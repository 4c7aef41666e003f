// Test helpers: the application's queues opened as the protocol stack
// opens them, peer messages built and queued to the application, and the
// messages the application queued for the transmit thread read back.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/daxl.h"
#include "core/ipkts_msg.h"
#include "platform/bytes.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"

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

// The layout-3 queue message the receive thread queues for a received
// packet (sub-message 2, source address 198.18.0.1:5588).
inline std::vector<uint8_t> queued(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> q(16 + 10 + payload.size());
  uint16_t plen = static_cast<uint16_t>(12 + 10 + payload.size());
  q[0] = 5;
  q[1] = MPPPCmd;
  q[2] = static_cast<uint8_t>(plen >> 8);
  q[3] = static_cast<uint8_t>(plen);
  uint32_t sub = PT_SUB_MPPP_UNICAST_RX;
  std::memcpy(&q[4], &sub, 4);
  uint16_t l1 = 10, l2 = static_cast<uint16_t>(payload.size());
  std::memcpy(&q[10], &l1, 2);
  uint32_t ip = 0xC6120001;
  uint16_t port = 5588;
  uint8_t addr[10] = {2, 4, 0, 0, 0, 0, 7, 2, 0, 0};
  std::memcpy(addr + 2, &ip, 4);
  std::memcpy(addr + 8, &port, 2);
  std::memcpy(&q[12], addr, 10);
  std::memcpy(&q[24], &l2, 2);
  if (!payload.empty()) std::memcpy(&q[26], payload.data(), payload.size());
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
  Queues() {
    ptMsgQInitialize();
    tx_ = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_READ, 1);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_WRITE, 0);
    app_w_ = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_WRITE, 0);
  }
  bool ok() const { return tx_ >= 0 && app_w_ >= 0 && g_atAppMainMsgQIDs[0] >= 0 && g_atAppMainMsgQIDs[4] >= 0; }
  // Queues a peer message to the application.
  bool to_app(const std::vector<uint8_t>& peer_msg) {
    auto q = queued(peer_msg);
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

// Skips a test that needs the queue layer while it cannot open queues
// (GoogleTest tests only).
#define NEED_QUEUES(q) \
  if (!(q).ok()) GTEST_SKIP() << "queue layer not available"

}  // namespace peer_test
