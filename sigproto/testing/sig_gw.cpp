// Gateway side of the signalling end-to-end tests: starts the protocol
// stack on a fresh board root and plays the application on the queues,
// driven by line commands on standard input (answers on standard output).
//
//   send CODE SUB SENDER AIHEX PAYLOADHEX  a layout-3 message to /msg/prottx
//   evt IP PORT N TAGHEX                    N reliable MPPPEvt (sub 1) to IP:PORT,
//                                           payload TAG + a 2-byte counter, each
//                                           queued once the queue has room
//   drain                                   "msg HEX" per queued /msg/appmain
//                                           message, then "end"
//   open                                    opens /msg/appmain for reading
//   version                                 the peer's protocol version
//   tos N                                   type of service of both sockets
//   rbuf IP                                 "rbuf ALL ANSWERS DEST DEST_ANSWERS DROPS":
//                                           packets kept for retransmission (to IP)
//                                           and those dropped at the store's bounds
//   mem                                     "mem KEPT RING_EMPTY HEAP_EMPTY TIMERS HEAP_TIMERS":
//                                           the store's records (ring drained, heap
//                                           list empty) and the running timers (of
//                                           them, nodes from the heap)
//   stun TYPE IP PORT                       starts a NAT-discovery procedure
//   stunstate                               "stun STATE IP PORT PEER_BEHIND_NAT"
//   quit
//
// Environment: DAXL_GW_IP, DAXL_GW_MAC (the gateway's own address and MAC).
// --no-reader: /msg/appmain is not opened for reading until "open".
// --nat: the stack starts with NAT discovery on.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/testing/test_board.h"
#include "platform/ptmsg.h"
#include "platform/ptmsgq.h"
#include "base/text.h"
#include "sigproto/ptkts.h"
#include "sigproto/ptrbuf.h"
#include "sigproto/ptstun.h"
#include "sigproto/pttimer.h"
#include "sigproto/pttx.h"

namespace {

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> v(s.size() / 2);
  v.resize(text::unhex(s.data(), s.size(), v.data(), v.size()));  // "-": none
  return v;
}

std::string hex(const uint8_t* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Answers go to the original standard output; the program's own prints
// (the parameter store, logs) are moved to standard error.
FILE* g_answers = stdout;

void say(const std::string& s) {
  std::fputs((s + "\n").c_str(), g_answers);
  std::fflush(g_answers);
}

}  // namespace

int main(int argc, char** argv) {
  bool reader = true;
  int flags = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-reader") == 0) reader = false;
    if (std::strcmp(argv[i], "--nat") == 0) flags |= 1;
  }
  std::fflush(stdout);
  g_answers = fdopen(dup(1), "w");
  dup2(2, 1);
  testing_board::BoardRoot board;
  const char* ip = std::getenv("DAXL_GW_IP");
  const char* mac = std::getenv("DAXL_GW_MAC");
  uint8_t own_mac[6] = {};
  if (mac) {
    unsigned m[6];
    if (std::sscanf(mac, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6)
      for (int i = 0; i < 6; ++i) own_mac[i] = static_cast<uint8_t>(m[i]);
  }
  ptSetLocalIdentity(inet_addr(ip ? ip : "198.18.0.2"), own_mac);
  if (ptKTSProtInitialize(flags) != 0) {
    say("error start");
    return 1;
  }
  int app = reader ? ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0) : -1;
  int tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_WRITE, 0);
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "send") {
      int code, sub, sender;
      std::string ai, pl;
      in >> code >> sub >> sender >> ai >> pl;
      auto a = unhex(ai), p = unhex(pl);
      int r = ptMsgQSendType3Msg(tx, static_cast<uint8_t>(sender), static_cast<uint8_t>(code), sub,
                                 a.data(), static_cast<int>(a.size()), p.data(),
                                 static_cast<int>(p.size()));
      say("ok " + std::to_string(r));
    } else if (op == "evt") {
      std::string dip, tag;
      int port, n;
      in >> dip >> port >> n >> tag;
      uint8_t ai[10] = {PT_ADDR_INFO_IPV4, 4, 0, 0, 0, 0, PT_ADDR_INFO_PORT, 2, 0, 0};
      uint32_t a = ntohl(inet_addr(dip.c_str()));
      uint16_t pt = static_cast<uint16_t>(port);
      std::memcpy(ai + 2, &a, 4);
      std::memcpy(ai + 8, &pt, 2);
      auto p = unhex(tag);
      p.resize(p.size() + 2);
      int fails = 0;
      for (int i = 0; i < n; ++i) {
        p[p.size() - 2] = static_cast<uint8_t>(i >> 8);
        p[p.size() - 1] = static_cast<uint8_t>(i);
        // A full transmit queue (60 messages) is waited out, for a minute at most.
        int r, tries = 0;
        while ((r = ptMsgQSendType3Msg(tx, 0, MPPPEvt, 1, ai, 10, p.data(), static_cast<int>(p.size()))) != 0 &&
               ++tries < 60000)
          usleep(1000);
        if (r) ++fails;
      }
      say("ok " + std::to_string(fails));
    } else if (op == "drain") {
      uint8_t buf[PT_MSGQ_MSG_SIZE];
      int n;
      while (app >= 0 && (n = ptMsgQReceive(app, buf, sizeof buf)) > 0) say("msg " + hex(buf, n));
      say("end");
    } else if (op == "open") {
      app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_READ_NB, 0);
      say("ok " + std::to_string(app));
    } else if (op == "version") {
      say("version " + std::to_string(g_ucHUBMProtVersion));
    } else if (op == "tos") {
      int t = 0;
      in >> t;
      say("ok " + std::to_string(ptPktTxSetIPToSValueAll(static_cast<uint8_t>(t))));
    } else if (op == "rbuf") {
      std::string dip;
      in >> dip;
      // Under the send lock, as the transmit path counts: it sends a new
      // reliable packet before it registers the packet's record, both under
      // that lock, so a count taken between the two would miss a packet
      // that is still to be sent again.
      PtTxRBufCounts c;
      {
        std::lock_guard<std::mutex> send(g_tPktTxSema);
        c = ptPktTxRBufCount(ntohl(inet_addr(dip.c_str())));
      }
      say("rbuf " + std::to_string(c.all) + " " + std::to_string(c.answers) + " " + std::to_string(c.dest) +
          " " + std::to_string(c.dest_answers) + " " + std::to_string(g_ulPtTxRBufDrops.load()));
    } else if (op == "mem") {
      // Under the send lock as "rbuf"; the store's lock and the timer lock
      // are never held together.
      std::lock_guard<std::mutex> send(g_tPktTxSema);
      int kept = ptPktTxRBufCount(0).all, ring_empty, heap_empty, timers = 0, heap_timers = 0;
      {
        std::lock_guard<std::mutex> lk(g_tRBufSema);
        ring_empty = g_strTxStcRBufInfo.drain == g_strTxStcRBufInfo.fill && !g_strTxStcRBufInfo.first;
        heap_empty = !g_strTxDynRBufInfo.first;
      }
      {
        std::lock_guard<std::mutex> lk(g_tTmrSema);
        for (const PtTmrNode* n = g_pstrTmrRegHead; n; n = n->next) {
          ++timers;
          heap_timers += n < g_astrTmrStcPool || n >= g_astrTmrStcPool + kPtTmrPoolSize;
        }
      }
      say("mem " + std::to_string(kept) + " " + std::to_string(ring_empty) + " " + std::to_string(heap_empty) +
          " " + std::to_string(timers) + " " + std::to_string(heap_timers));
    } else if (op == "stun") {
      int type = 0, port = 0;
      std::string dip;
      in >> type >> dip >> port;
      int r = ptPktCmnStartSTUNProc(static_cast<uint8_t>(type), ntohl(inet_addr(dip.c_str())),
                                    static_cast<uint16_t>(port));
      say("ok " + std::to_string(r));
    } else if (op == "stunstate") {
      // The state first: the procedure stores its mapped address before it
      // ends, so a state read as ended comes with its address.
      uint32_t state = ptPktCmnGetSTUNProcState();
      uint32_t mip = 0;
      uint16_t mport = 0;
      ptPktCmnGetSTUNCurMappedAddr(&mip, &mport);
      in_addr a{htonl(mip)};
      say("stun " + std::to_string(state) + " " + inet_ntoa(a) + " " +
          std::to_string(mport) + " " + std::to_string(ptPktCmnCheckSTUNRepPeerNATEnv()));
    } else if (op == "quit") {
      break;
    } else {
      say("error " + op);
    }
  }
  return 0;
}
