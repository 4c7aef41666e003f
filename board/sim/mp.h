// The simulated media processor on the board's internal Ethernet (eth1),
// reached through the MCE socket (board/abi/mce.h, board/sim/mce_link.h).
// It decodes the command records itself, answers within the program's send
// (the reply is in the program's socket when the send returns; delayed
// replies and unsolicited frames leave from its own thread), echoes the
// first record's index, answers every command of a multi-command message
// in one reply (type 2 with the status word for commands, type 4 for
// queries, the command's type for statistics classes 1 and 5, none for
// indications), logs every frame it
// receives and sends, and keeps the device, channel and conference state
// the commands set. Commands are table rows (mp_add_command); unknown
// commands are accepted with status 0. Statistics (function code 0):
// Ethernet (class 5, type 0) and IP (class 5, type 0x20) of the device,
// voice (class 1, type 0x0E) and T.38 (class 1, type 0x0F) of a channel,
// whose counters advance by one second of a 20 ms call at every query; a
// query on a channel the processor does not have is refused.
//
// Control socket: "mp log|state|channel|event|tone|dtmf|fax|voice|cid|link|alert|
// alertmsg|refuse|drop|delay|misindex|clear|reset" (see "help"). Tests use
// this API.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/abi/mce.h"

namespace sim {

// One command record as carried on the socket.
struct MpRecord {
  uint8_t index = 0, length = 0, cls = 0, type = 0;
  uint16_t fcode = 0;
  std::vector<uint16_t> words;  // the record's words: FIFO words w3, w4, ...
  // FIFO word i (i >= 3) of the command; 0 past the record.
  uint16_t w(size_t i) const { return i >= 3 && i - 3 < words.size() ? words[i - 3] : 0; }
};

struct MpFrame {
  uint64_t seq = 0;  // position in the log
  bool rx = true;    // received from the program (false: sent by the model)
  uint16_t kind = 0, channel = 0;
  uint8_t dst[6] = {}, src[6] = {};
  uint32_t ifindex = 0;
  uint32_t claimed = 0;  // record count the frame carried
  std::vector<MpRecord> recs;
  std::string note;  // why it was not answered, or what was wrong with it
};

// The log, oldest first (at most the last 10000 frames).
std::vector<MpFrame> mp_log();
// Received command records in order, one entry per record.
std::vector<MpRecord> mp_commands();
void mp_log_clear();
// Waits until pred holds for the log; false after timeout_ms.
bool mp_wait(const std::function<bool(const std::vector<MpFrame>&)>& pred, int timeout_ms);
// Waits until n command records have been received since the log was cleared.
bool mp_wait_commands(size_t n, int timeout_ms);

struct MpChannel {
  uint16_t type = 0, timeslot = 0;
  int conf = -1;  // conference number of a participant
  int side = -1;  // participant side (0 TDM, 1 packet)
  std::map<uint16_t, std::vector<uint16_t>> last;  // parameter words (w4...) per function code
  uint32_t stat_queries = 0;  // voice and T.38 statistics queries answered
};
struct MpConference {
  std::vector<uint16_t> params;
  std::vector<uint16_t> parts;  // participant channel numbers
};
struct MpState {
  bool registered = false;  // its MAC is registered on some socket
  bool multi_cmds = false;  // enable-multi-commands received
  int violations = 0;       // multi-command messages before the enable, and the like
  std::map<uint16_t, std::vector<uint16_t>> device;  // last words of each device command
  bool ip_service = false;  // IP service configured (0x0302): addresses may follow
  uint32_t ip_stat_queries = 0;  // IP statistics queries answered
  std::map<uint16_t, std::vector<uint16_t>> tdm_buses;  // words w4..w7 of each bus's set-up, by bus id
  std::map<uint16_t, MpChannel> channels;
  std::map<uint16_t, MpConference> confs;
};
MpState mp_state();
// Power-on state: no channels or conferences, empty log, no faults; reads
// board.conf again (mp_mac, eth1_mac, eth1_index, mp_channels, mp_spu_version,
// mp_versions).
void mp_reset();

// Faults. fcode kMpAny matches every command; count -1 lasts until cleared.
constexpr uint32_t kMpAny = 0xFFFFFFFFu;
void mp_refuse(uint32_t fcode, uint16_t status, int count = 1);  // reply with this status
void mp_drop(uint32_t fcode, int count = 1);                      // no reply at all
void mp_delay(uint32_t fcode, int ms, int count = -1);            // reply ms later
void mp_misindex(uint32_t fcode, int index = -1, int count = 1);  // -1: the expected index + 1
void mp_faults_clear();

// Unsolicited messages, sent from the model's thread to the socket its MAC
// is registered on. 0, or -1 when no socket has registered it.
// An event record: type 3, the given class, function code and words w4...
int mp_event(uint16_t channel, uint16_t fcode, const std::vector<uint16_t>& params, uint8_t cls = 2,
             uint8_t type = 3, uint8_t index = 0);
// Tone detected (0x800D): w4 tone id, w5/w6 time stamp (low, high), w7.
int mp_tone(uint16_t channel, uint16_t tone, uint32_t stamp, uint16_t w7 = 0);
// A DTMF digit (tone id 0-15): its start, then the end (tone 255) at stamp + duration.
int mp_dtmf(uint16_t channel, uint16_t tone, uint32_t stamp, uint32_t duration);
// Fax tones: "cng", "v21", "ans" (0x800D) and "rcng", "rans", "udptl" (0x805C).
int mp_fax(uint16_t channel, const std::string& which);
// Voice/silence detector (0x8017): "voice" (0x52), "silence" (primary
// period, 0x50), "silence2" (secondary, 0x51).
int mp_voice(uint16_t channel, const std::string& which);
int mp_cid_done(uint16_t channel, uint16_t status);  // 0x803D
int mp_link(bool up);                                // 0x9333 on the device
// Alert event (function code 0, w6 = the channel, 0xFFFE the device).
int mp_alert(int channel, uint16_t w4, uint16_t w5 = 0, uint16_t w7 = 0);
// Alert message (class 0xC1, type 0x75) on the device with w4.
// rom: the messages below from the boot ROM's path (class 4, no length
// byte, as its replies), which the program's transport takes in network
// order.
int mp_alert_msg(uint16_t w4, bool rom = false);
// The code-version texts (function code 0x0025, board.conf mp_versions)
// unsolicited, as the processor answers their query (class 6, type 4; rom:
// class 4, type 0x14).
int mp_versions_msg(bool rom = false);
// A raw frame to the program: any name, any claimed count, any bytes.
int mp_send_raw(const mce::SockAddr& name, uint32_t claimed, const std::vector<uint8_t>& records);

// The media processor's own MAC and the board interface facing it.
void mp_mac(uint8_t mac[6]);

// Command behaviour as table rows. A handler runs under the model's lock,
// may change the state and returns the status of a command (type 2 replies)
// and the reply's words after the status (or, for queries and statistics,
// all reply words from w4 on). Returning kMpNoReply answers nothing.
constexpr int kMpNoReply = -1;
using MpHandler = std::function<int(MpState& st, uint16_t channel, const MpRecord& cmd, std::vector<uint16_t>& out)>;
// cls 0xFF: any class.
void mp_add_command(uint8_t cls, uint16_t fcode, const std::string& name, MpHandler h);

// ---- the boot ROM (mp_boot.cpp) ----
// board.conf "mp_boot_rom = 1": at power-on (mp_reset) no firmware runs
// and the processor waits in its boot ROM for a mass assign naming its MAC;
// the ROM then takes clock and memory set-up, downloads, fills, reads and
// register writes, and a run command starts the firmware, which announces
// itself (supervisor ready) and answers as above. The ROM serves its
// commands while the firmware runs too. It refuses a command by replying
// with one of these codes as function code (w3 the command's type).
enum : uint16_t { kRomBadLength = 1, kRomBadAddress = 2, kRomNotReady = 3, kRomUnknown = 4, kRomRefused = 5 };
struct MpBootState {
  bool rom = false;        // no firmware runs
  bool addressed = false;  // a mass assign named this processor
  uint8_t host_mac[6] = {};
  bool clock = false, arm_clock = false, sdram = false, cs = false;
  uint16_t clock_word = 0;
  uint32_t chunks = 0;   // download commands taken
  uint32_t refused = 0;  // commands refused
  uint32_t start = 0;    // where the firmware was started
  uint32_t checksum_addr = 0;
  std::map<uint32_t, uint16_t> words;  // word writes outside the memory
};
MpBootState mp_boot_state();
// The processor's memory (0 where nothing was written).
void mp_mem_write(uint32_t addr, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> mp_mem_read(uint32_t addr, size_t n);
// Refuses the nth download command from now (1: the next) with kRomRefused.
void mp_boot_refuse_chunk(int nth);

// Status words of the model's own refusals.
constexpr uint16_t kMpBadParam = 0x0003, kMpNoChannel = 0x0005, kMpNoResource = 0x0006,
                   kMpBusy = 0x0007;

}  // namespace sim
