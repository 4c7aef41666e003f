// GTL messages and media-processor command FIFOs: the message record, the
// command layout in both word orders, rounding and the terminator of
// multi-command FIFOs, the command set-up, the one walk over a FIFO's
// commands (GtlWalk, for every reader and the transport) and the two trace
// dumps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

// One message between the library and the media processor; the FIFO is a
// separate buffer owned by whoever built the message.
struct GtlMsg {
  uint16_t msg_id;  // bit 0: FIFO words in host order; bit 1: valid
  uint16_t param1;  // FIFO size in bytes as built
  uint16_t param2;  // DSP channel; 0xFFFF the device itself
  uint16_t param3;
  uint32_t fifo_len;  // FIFO bytes to send, or received
  uint16_t* fifo;
};

constexpr uint16_t kGtlHostOrder = 0x0001, kGtlValid = 0x0002;
constexpr uint16_t kGtlMsgCmd = 3;           // every message the library builds
constexpr uint16_t kGtlMsgBoot = 2;          // boot ROM: network order, valid
constexpr uint16_t kGtlMsgTimeout = 0xFFFF;  // time-out pseudo-message (no FIFO)
constexpr uint16_t kGtlMsgTerminator = 0xFFEE;  // record/play terminator pseudo-message
constexpr uint16_t kVmcDevChannel = 0xFFFF;
constexpr uint32_t kGtlTerminatorLen = 4;  // the zero command that ends a sent FIFO
constexpr uint32_t kGtlCmdHeader = 8;      // w0-w3: the shortest host-order command

// Command types (w1 low byte) and classes (w1 high byte) as the library treats them.
enum : uint8_t {
  VMC_TYPE_CMD = 0,
  VMC_TYPE_QUERY = 1,
  VMC_TYPE_RESP = 2,
  VMC_TYPE_EVENT = 3,
  VMC_TYPE_QRESP = 4,
  VMC_TYPE_IND = 5,
  VMC_TYPE_ALERT = 0x75,
};
enum : uint8_t {
  VMC_CLASS_QUERY = 1,
  VMC_CLASS_CHNL = 2,
  VMC_CLASS_EVENT = 3,
  VMC_CLASS_BOOT = 4,
  VMC_CLASS_STAT = 5,
  VMC_CLASS_DEV = 6,
};

// A command's footprint in a FIFO: its length rounded up to a multiple of 4
// (on the low 8 bits of the length). The one layout rule of both
// directions: the library builds what it sends so, the transport lays out
// what it receives so, and GtlWalk steps so.
uint32_t VMC_RoundLen(uint32_t len);

// Fields of the message's first command (a cursor's current one), read in
// the message's word order; 0 past fifo_len.
uint8_t VMC_CmdLength(const GtlMsg* m);
uint8_t VMC_CmdIndex(const GtlMsg* m);
uint8_t VMC_CmdClass(const GtlMsg* m);
uint8_t VMC_CmdType(const GtlMsg* m);
uint16_t VMC_CmdFcode(const GtlMsg* m);
// FIFO word i of the first command as a host-order value; 0 past fifo_len.
uint16_t VMC_CmdWord(const GtlMsg* m, size_t i);
void VMC_SetCmdIndex(GtlMsg* m, uint8_t index);
// Bytes of the first command (a cursor's current one) inside the FIFO: its
// length byte's worth in host order; in network order, whose commands carry
// no length, the whole FIFO (such a FIFO holds one command).
uint32_t VMC_CmdSize(const GtlMsg* m);
// Word i of the first command of a received message as the transport
// copies it from its record: host order in either word order (only the
// first four bytes change places); 0 past VMC_CmdSize. Word 2 is the
// function code.
uint16_t VMC_RxWord(const GtlMsg* m, size_t i);

// The walk over the commands of a FIFO. Host order: each command at the
// footprint of the one before; a command is handed out when its length
// byte is at least kGtlCmdHeader and its length lies inside the bytes
// left. The walk ends at the end of the FIFO, at a zero length byte (the
// terminator), or before a command that does not fit, without reading
// past the FIFO (truncated() then holds, cut() is that command). A
// network-order FIFO is one command, the whole FIFO (at least the 6 bytes
// up to its function code). Each command comes as a cursor: a copy of the
// message whose fifo points at the command and whose fifo_len counts the
// bytes left from there, so the readers above stay inside the FIFO.
//
//   for (const GtlMsg& c : GtlWalk(msg)) switch (VMC_CmdType(&c)) ...
class GtlWalk : public bytes::ListWalk<GtlWalk, GtlMsg> {
 public:
  explicit GtlWalk(const GtlMsg* m);
  bool next(GtlMsg* cmd);

 private:
  GtlMsg msg_{};
  bool ended_ = false;  // at the terminator
};

// Lays out a single command in a zeroed FIFO of at least rounded(length)
// + 4 bytes: msg_id 3, param1 = fifo_len = rounded(length), w0 = length
// (index 0), w1 = class << 8 | type, w2 = fcode.
void VMC_SetupCmdMsg(GtlMsg* m, uint16_t channel, uint8_t cls, uint8_t type, uint16_t fcode, uint16_t length);
// Steps a cursor (a private copy of the message) to the next command as
// GtlWalk walks; NULL at the end, and when the cursor's own command does
// not fit its FIFO.
GtlMsg* VMC_GetNextMsg(GtlMsg* cursor);
// SRTP key commands (class 2, 0x8200 / 0x8201): their dumps show the
// function code and length only.
int VMC_IsKeyCommand(const GtlMsg* m);
// Trace dumps: VMC_DumpGTLMsg of a message about to be sent (transmit
// non-zero) or just received; printMessage at transport level.
void VMC_DumpGTLMsg(const GtlMsg* m, int transmit);
void printMessage(const GtlMsg* m);
