// The simulated RTP relay driver (/dev/devNetc) as tests see it: its request
// log, its state, errno injection and packets handed to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/abi/netc.h"

namespace sim {

// One request as the driver took it: the record's bytes as they came in
// (keys included: in-process only; the text log masks them) and its errno.
struct NetcRequest {
  unsigned long req;
  std::vector<uint8_t> rec;
  int err;  // 0 success
};
// The newest requests (model_log.h).
std::vector<NetcRequest> netc_log();
void netc_log_clear();
// The log as text, one line per request with the record's fields, each
// line led by the request's number since the driver started.
std::string netc_log_text();

// The next count requests of that number fail with err (count < 0: all).
void netc_fail(unsigned long req, int err, int count = 1);
void netc_fail_clear();

struct NetcBind {
  int sock;
  uint32_t stream;
  netc::RelayAddr addr;
  uint32_t mode;
  uint32_t ssrc;
};
struct NetcMc {
  int sock;
  netc::RelayMcArg arg;
};
struct NetcState {
  bool inited;
  netc::RelayInitArg init;
  std::vector<NetcBind> binds;
  std::vector<netc::RelayEntry> entries;  // sock field names the socket
  std::vector<NetcMc> mcs;
  std::vector<netc::IpsecSaArg> sas;
  std::vector<netc::SrtpCtxArg> srtp;
  uint64_t rx, tx, drop, drop_ssrc, mc_gen;
  // SRTP and SRTCP packets protected or unprotected, those that failed
  // their authentication, other failures (a replay, no context).
  uint64_t srtp_ok, srtp_auth_fail, srtp_fail;
};
NetcState netc_state();

// A frame (Ethernet, IPv4, UDP) reaching the relay: from the network
// (to_dsp) or from the DSP. Returns the frame the relay sends on, empty when
// it is dropped; counted and offered to a pending capture.
std::vector<uint8_t> netc_packet(bool from_network, const std::vector<uint8_t>& frame);

}  // namespace sim
