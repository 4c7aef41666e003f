// TFTP client: read request, block-by-block reception with acknowledgement,
// duplicates, re-requests and time-out, the per-block CRC-32 variant and
// the upgrade confirmation. Every packet is built by its sender and goes
// out through one send path to xServerAddr.
#include "web/tftp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "console/io/mt_print.h"

namespace {

// Runs one TFTP download per session. TftpOpen sends the request at once; each read then hands
// back one block, acknowledged before the call returns, until the state reaches LAST or FAILED.
// Both ends make reads return 0, as does an empty last block, so the caller needs TftpStatus to
// tell success from failure. The session holds all the state and lives until TftpClose.
constexpr int kCountdown = 3000;  // passes of 10 ms
constexpr int kMaxRequests = 10;

// The 256 entries of polynomial 0x04C11DB7 for MSB-first processing.
struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; i++) {
      // Entry i is byte i placed in the register's top byte and shifted out in eight steps: for i
      // = 1 seven plain shifts give 0x80000000 and the eighth leaves 0x04C11DB7.
      uint32_t c = i << 24;
      for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      v[i] = c;
    }
  }
};
constexpr CrcTable gadw_EccCrc32Table;

int send_packet(TftpSession* t, const uint8_t* p, size_t n) {
  return static_cast<int>(::sendto(t->iSocket, p, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&t->xServerAddr),
                                   sizeof t->xServerAddr));
}

// Waits at most ms of board time for a packet (a quiet pass of the loop).
void wait_packet(int fd, int ms) {
  timespec ts{0, static_cast<long>(ms) * 1000000L};
  bsp::scale_timespec(&ts);
  pollfd p{fd, POLLIN, 0};
  ::ppoll(&p, 1, &ts, nullptr);
}

bool valid(const TftpSession* t) { return t && t->dwTag == kTftpTag; }

// ACK (4 bytes) or ERROR (6 bytes: code, empty message).
void _TftpSendPkt(TftpSession* t, uint16_t opcode, uint16_t value, int length) {
  uint8_t p[6];
  bytes::Writer(p, sizeof p).be16(opcode).be16(value).be16(0);
  int rc = send_packet(t, p, static_cast<size_t>(length));
  if (rc != length) {
    t->state = TFTP_STATE_FAILED;
    t->error = TFTP_ERR_SEND;
    mt_printf("Tftp failed to send %s (ret=%d,errno=%d)\r\n", opcode == TFTP_ACK ? "ack" : "error", rc, errno);
  }
}

void _TftpSendErr(TftpSession* t, uint16_t code) {
  mt_printf("Sending ERROR %d\r\n", code);
  _TftpSendPkt(t, TFTP_ERROR, code, 6);
}

void _TftpSendAck(TftpSession* t, uint16_t block) {
  _TftpSendPkt(t, TFTP_ACK, block, 4);
  if (t->state == TFTP_STATE_FAILED) _TftpSendErr(t, 0);
}

void _TftpSendReq(TftpSession* t) {
  mt_printf("Tftp sending REQ : %x\r\n", t->dwServerIp);
  int rc = send_packet(t, t->abRequest, static_cast<size_t>(t->iRequestLength));
  if (rc != t->iRequestLength) {
    t->state = TFTP_STATE_FAILED;
    t->error = TFTP_ERR_SEND;
    mt_printf("Tftp failed to send request (ret=%d,errno=%d)\r\n", rc, errno);
  } else {
    t->state = TFTP_STATE_REQ_SENT;
  }
  if (++t->iRequestCount > kMaxRequests) {
    t->state = TFTP_STATE_FAILED;
    t->error = TFTP_ERR_REQUESTS;
    mt_printf("Tftp Failed after %d req attempts\r\n", t->iRequestCount);
    _TftpSendErr(t, 0);
  }
}

// The receiver behind both reads; with_crc: DATA packets carry the CRC-32
// of their data.
int get_block(TftpSession* t, uint8_t* buf, int max, bool with_crc) {
  if (!valid(t) || !buf || max < 1501 || max > 65534) return 0;
  if (t->state == TFTP_STATE_LAST || t->state == TFTP_STATE_FAILED) return 0;
  const int header = with_crc ? 8 : 4;
  // The countdown runs in passes of 10 ms of board time, counted on the
  // monotonic clock so that a slow pass does not stretch it; a duplicate or
  // unexpected block from the server gives its pass back, a packet of
  // another sender does not (it could hold the transfer open for good).
  const uint64_t start = bsp::mono_ns();
  int64_t given_back = 0;
  int next_retry = 0;
  static const int kRetryAt[] = {2250, 1500, 750};
  auto left = [&] {
    return kCountdown - static_cast<int64_t>((bsp::mono_ns() - start) / 10000000u) + given_back;
  };
  // Number of a duplicate waiting to be acknowledged, or -1. Holding it until a quiet pass answers
  // a burst of duplicates with one acknowledgement, and a later full packet from the server
  // cancels it.
  int reack = -1;
  int64_t countdown;
  while ((countdown = left()) > 0) {
    sockaddr_in src{};
    socklen_t sl = sizeof src;
    ssize_t n = ::recvfrom(t->iSocket, buf, static_cast<uint16_t>(max), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&src),
                           &sl);
    // The server answers from a port of its own choosing, so before the first accepted block just
    // the address is compared; after it the port must match too.
    bool from_server = n >= 0 && src.sin_addr.s_addr == htonl(t->dwServerIp) &&
                       (t->state == TFTP_STATE_REQ_SENT || src.sin_port == t->xServerAddr.sin_port);
    if (n >= 0 && !from_server) continue;  // another sender's packet is ignored
    if (n < header) {
      if (reack >= 0) {
        mt_printf("Tftp - re-acking block %d\r\n", reack);
        _TftpSendAck(t, static_cast<uint16_t>(reack));
        reack = -1;
      }
      // next_retry moves on before the send, so each threshold fires once per call even if
      // given-back passes lift the countdown above it again.
      if (next_retry < 3 && countdown <= kRetryAt[next_retry]) {
        next_retry++;
        // While block 1 is still awaited the server may not have seen the request; later,
        // repeating the last acknowledgement prompts it for the next block.
        if (t->wNextBlock == 1) _TftpSendReq(t);
        else _TftpSendAck(t, static_cast<uint16_t>(t->wNextBlock - 1));
      }
      if (t->state == TFTP_STATE_FAILED) return 0;
      wait_packet(t->iSocket, 10);
      continue;
    }
    reack = -1;
    if (t->state != TFTP_STATE_REQ_SENT && t->state != TFTP_STATE_DATA) {
      t->state = TFTP_STATE_FAILED;
      t->error = TFTP_ERR_BAD_STATE;
      mt_printf("Tftp - bad state in TftpGetBlock recv\r\n");
      return 0;
    }
    bytes::Reader r(buf, static_cast<size_t>(n));
    uint16_t op = r.be16();
    if (op == TFTP_DATA) {
      uint16_t block = r.be16();
      if (block < t->wNextBlock) {
        reack = block;
        mt_printf("Tftp - duplicate block %d rcvd\r\n", block);
        given_back++;
        continue;
      }
      if (block > t->wNextBlock) {
        mt_printf("Tftp - bad data received #%d expected %d\r\n", block, t->wNextBlock);
        given_back++;
        continue;
      }
      int len = static_cast<int>(n) - header;
      // The reader stands at byte 4, so be32 takes the CRC, which covers the data after it and not
      // the header. A mismatch sends no acknowledgement and leaves wNextBlock alone, so a resent
      // copy is still accepted.
      if (with_crc && r.be32() != EccCrc32(0, buf + header, static_cast<size_t>(len))) {
        mt_printf("Tftp - bad CRC data received #%d \r\n", block);
        given_back++;
        continue;
      }
      // The port is adopted after the block number and CRC checks, so a rejected packet cannot tie
      // the session to its sender.
      if (t->state == TFTP_STATE_REQ_SENT) t->xServerAddr = src;
      t->state = TFTP_STATE_DATA;
      // A block under 512 bytes ends the file: 1300 bytes arrive as 512, 512 and 276, while a file
      // of 512 needs an empty block 2.
      if (len > 511) {
        mt_printf("Tftp - received block %d\r\n", block);
      } else {
        mt_printf("Tftp - received last block\r\n");
        t->state = TFTP_STATE_LAST;
      }
      // Sent after the state is set, so that a failed send can overwrite DATA or LAST with FAILED.
      // The block is returned even then, and the next call gives 0.
      _TftpSendAck(t, block);
      t->wNextBlock++;
      std::memmove(buf, buf + header, static_cast<size_t>(len));
      return len;
    }
    if (op == TFTP_ERROR) {
      uint16_t code = r.be16();
      if (code == 1) mt_printf("Tftp - file not found\r\n");
      t->state = TFTP_STATE_FAILED;
      t->error = code & 0xFF;
      return 0;
    }
    // other opcodes are ignored
  }
  t->state = TFTP_STATE_FAILED;
  t->error = TFTP_ERR_TIMEOUT;
  mt_printf("TftpRead failed\r\n");
  _TftpSendErr(t, 0);
  return 0;
}

}  // namespace

int _TftpGetBlock(TftpSession* t, uint8_t* buf, int max) { return get_block(t, buf, max, false); }

int _TftpGetBlockWithCRC(TftpSession* t, uint8_t* buf, int max) { return get_block(t, buf, max, true); }

uint32_t EccCrc32(uint32_t crc, const uint8_t* data, size_t len) {
  // The register's top byte, XORed with the next data byte, picks the table entry. Passing an
  // earlier result as crc continues over split data; with no data crc comes back unchanged.
  for (size_t i = 0; i < len; i++) crc = (crc << 8) ^ gadw_EccCrc32Table.v[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

TftpSession* TftpOpen(uint32_t serverNet, const char* name) {
  if (!name || std::strlen(name) >= 64 || serverNet == 0 || serverNet == 0xFFFFFFFFu) return nullptr;
  auto* t = new TftpSession{};
  t->dwTag = kTftpTag;
  t->wNextBlock = 1;
  t->state = TFTP_STATE_OPEN;
  t->iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (t->iSocket < 0 || ::bind(t->iSocket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    TftpClose(t);
    return nullptr;
  }
  t->dwServerIp = ntohl(serverNet);
  size_t nl = std::strlen(name);
  bytes::Writer w(t->abRequest, sizeof t->abRequest);
  w.be16(TFTP_RRQ).put(name, nl).u8(0).put("octet", 5).u8(0);
  t->iRequestLength = static_cast<int32_t>(nl + 9);
  t->xServerAddr.sin_family = AF_INET;
  t->xServerAddr.sin_addr.s_addr = serverNet;
  t->xServerAddr.sin_port = htons(kTftpPort);
  // A failed send still returns a session, in state FAILED, whose first read gives 0.
  _TftpSendReq(t);
  return t;
}

int TftpRead(TftpSession* t, uint8_t* buf, int max) { return _TftpGetBlock(t, buf, max); }

int TftpReadWithCRC(TftpSession* t, uint8_t* buf, int max) { return _TftpGetBlockWithCRC(t, buf, max); }

void TftpUpgradeOK(TftpSession* t) {
  if (!valid(t)) return;
  static const uint8_t kConfirm[6] = {0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF};
  for (int i = 0; i < 5; i++) {
    // No reply is awaited and the result is ignored. The target is the transfer port learned from
    // the first block, so this must come before TftpClose.
    send_packet(t, kConfirm, sizeof kConfirm);
    if (i < 4) bsp::sleep_ms(10);
  }
}

void TftpClose(TftpSession* t) {
  if (!t) return;
  if (t->iSocket >= 0) ::close(t->iSocket);
  t->iSocket = -1;
  t->dwTag = 0;
  delete t;
}

void TftpAbort(TftpSession* t, uint16_t code) {
  if (!valid(t)) return;
  // The session stays allocated and still needs TftpClose; error keeps its old value unless the
  // send below fails.
  t->state = TFTP_STATE_FAILED;
  _TftpSendErr(t, code);
}

uint32_t TftpStatus(const TftpSession* t) {
  // State above, error below: a missing file gives 0x00050001 and a time-out 0x00050067. States
  // start at 1, so 0 stands for an invalid session.
  return valid(t) ? static_cast<uint32_t>(t->state) << 16 | static_cast<uint32_t>(t->error & 0xFFFF) : 0;
}
