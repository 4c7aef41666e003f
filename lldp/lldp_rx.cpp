// The LLDP receive machine (IEEE 802.1AB), the walk and validation of a
// received LLDPDU, the neighbour cache with its aging, and the hand-off of
// an LLDP-MED voice network policy.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/bytes.h"
#include "lldp/lldp_debug.h"
#include "lldp/lldp_decode.h"
#include "lldp/lldp_if.h"
#include "lldp/lldp_port.h"
#include "lldp/lldp_walk.h"

namespace {

// Turns received LLDP frames and one-second ticks into changes of a port's neighbour cache.
// rxTakeFrame flags the frame in rx.frame and drives rxStatemachineRun, which lets
// rxGlobalStatemachineRun choose the next state and then performs that state's action; in RX_FRAME
// that is rxProcessFrame, which walks the TLVs, hands an entry to update_msap_cache and may pass
// on a voice policy. The steps talk to each other through rxInfoAge, rcvFrame, rxTTL and rxChanges
// in port->rx. The cache is guarded by g_mtxLldpPortData, a non-recursive mutex that the functions
// here lock themselves, so a caller must not hold it.
uint16_t rx_decrement_timer(uint16_t t) { return t ? static_cast<uint16_t>(t - 1) : 0; }

// Tells whether the receive machine has an edge between two states. rxChangeToState uses the
// answer for a log line and changes the state either way. LLDP_WAIT_PORT_OPERATIONAL can be
// entered from every state because a disabled port forces the machine there.
bool legal(uint8_t from, uint8_t to) {
  switch (to) {
    case LLDP_WAIT_PORT_OPERATIONAL: return true;
    case DELETE_AGED_INFO:
    case RX_LLDP_INITIALIZE: return from == LLDP_WAIT_PORT_OPERATIONAL;
    case RX_WAIT_FOR_FRAME:
      return from == RX_LLDP_INITIALIZE || from == RX_FRAME || from == DELETE_INFO || from == RX_UPDATE_INFO;
    case RX_FRAME: return from == RX_WAIT_FOR_FRAME;
    case DELETE_INFO: return from == RX_WAIT_FOR_FRAME || from == RX_FRAME;
    case RX_UPDATE_INFO: return from == RX_FRAME;
    default: return false;
  }
}

void log_msap(uint8_t category, const char* head, const std::vector<uint8_t>& id) {
  debug_lldp_printf(category, "%s", head);
  debug_hex_printf(category, id.data(), id.size());
}

// Logs one entry, not the whole cache. update_msap_cache calls it with the incoming entry while
// holding the lock, so it must not lock.
void iterate_msap_cache(const MsapEntry& e) {
  debug_lldp_printf(DEBUG_MSAP, "MSAP cache: %X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&e)));
  log_msap(DEBUG_MSAP, "MSAP ID: ", e.msap_id);
  debug_lldp_printf(DEBUG_MSAP, "MSAP Length: %X\n", e.msap_len);
}

// One tick: every neighbour's life goes down; one at 0 asks for aging.
void rx_do_update_timers(lldp_port* port) {
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  for (MsapEntry& e : port->msap_cache) {
    // The decrement stops at 0 instead of wrapping to 65535. An entry already at 0 raises
    // rxInfoAge again on each tick, so an aging request cleared by RX_WAIT_FOR_FRAME comes back
    // until the entry has been deleted.
    e.rxInfoTTL = rx_decrement_timer(e.rxInfoTTL);
    if (e.rxInfoTTL == 0) port->rx.rxInfoAge = 1;
  }
}

void rx_display_timers(lldp_port* port) {
  // With state logging off this returns before it takes the lock or walks the cache.
  if (!debug_enabled(DEBUG_STATE)) return;
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  for (const MsapEntry& e : port->msap_cache) {
    log_msap(DEBUG_STATE, "[TIMER] (", e.msap_id);
    debug_lldp_printf(DEBUG_STATE, "%s with MSAP: ) rxInfoTTL: %d\n", port->if_name, e.rxInfoTTL);
  }
}

void rxBadFrameInfo(uint8_t errors) { debug_lldp_printf(DEBUG_ALWAYS, "[WARNING] This frame had %d errors!\n", errors); }

void log_mac(uint8_t category, const char* head, const uint8_t* mac) {
  debug_lldp_printf(category, "%s", head);
  debug_hex_printf(category, mac, 6);
}

// Location identification is only logged; nothing past the TLV is read.
void log_location(const TlvObject& t) {
  const std::vector<uint8_t>& v = t.value;
  debug_lldp_printf(DEBUG_TLV, "TIA Location Identification found\n");
  // The value starts with three OUI bytes and the subtype, so the location format is byte 4 and
  // its data begins at byte 5.
  if (v.size() < 5) return;
  switch (v[4]) {
    case 0: debug_lldp_printf(DEBUG_TLV, "Invalid Location data format type! \n"); break;
    case 1:
      debug_lldp_printf(DEBUG_TLV, "Coordinate-based LCI\n");
      for (size_t i = 5; i <= 20 && i < v.size(); i++) debug_lldp_printf(DEBUG_TLV, "%02x", v[i]);
      debug_lldp_printf(DEBUG_TLV, "\n");
      break;
    case 2: {
      debug_lldp_printf(DEBUG_TLV, "Civic Address LCI\n");
      if (v.size() < 9) break;
      debug_lldp_printf(DEBUG_TLV, "LCI Length = %i  \n", v[5]);
      debug_lldp_printf(DEBUG_TLV, "What = %i  \n", v[6]);
      debug_lldp_printf(DEBUG_TLV, "Countrycode %c%c \n", v[7], v[8]);
      // The LCI length counts from byte 6 on, and the end is capped at the bytes really present.
      // With v[5] = 8 the end is 14: an element at 9 with length 3 has its text at 11 to 13, and
      // the loop stops at 14.
      size_t end = std::min<size_t>(v.size(), static_cast<size_t>(v[5]) + 6);
      size_t i = 9;
      while (i + 2 <= end) {
        uint8_t type = v[i], len = v[i + 1];
        i += 2;
        // The loop condition keeps i at or below end after the two header bytes, so end - i cannot
        // wrap. An element that claims more than is left is cut at the end.
        size_t n = std::min<size_t>(len, end - i);
        std::string s(reinterpret_cast<const char*>(v.data() + i), n);
        debug_lldp_printf(DEBUG_TLV, "CA-Type %i, CALength %i = %s\n", type, len, s.c_str());
        i += n;
      }
      break;
    }
    case 3: {
      debug_lldp_printf(DEBUG_TLV, "ECS ELIN\n");
      // Five leading bytes plus 10 to 25 bytes of ELIN give 15 to 30. A wrong length is logged and
      // the text is still printed from the bytes that are there.
      if (t.length < 15 || t.length > 30) debug_lldp_printf(DEBUG_TLV, "[ERROR] ELIN length is wrong!\n");
      std::string s(reinterpret_cast<const char*>(v.data() + 5), v.size() - 5);
      debug_lldp_printf(DEBUG_TLV, "%s \n", s.c_str());
      break;
    }
    default: debug_lldp_printf(DEBUG_TLV, "Reserved location data format for future use detected!\n");
  }
}

// State actions.
void rx_do_lldp_wait_port_operational(lldp_port*) {}
// Drops the expired neighbours, then withdraws the request. With rxInfoAge back at 0, a port that
// is still disabled settles in LLDP_WAIT_PORT_OPERATIONAL on the next run.
void rx_do_delete_aged_info(lldp_port* port) {
  mibDeleteObjects(port);
  port->rx.rxInfoAge = 0;
}
// Runs again on every pass while adminStatus holds the machine in this state, so a frame flagged
// meanwhile is discarded by clearing rcvFrame.
void rx_do_rx_lldp_initialize(lldp_port* port) {
  rxInitializeLLDP(port);
  port->rx.rcvFrame = 0;
}
// Ends an aging request that DELETE_INFO has just served; that state's action leaves the flag set.
// A request raised by the timers at the end of a run is not lost here, since the next run looks at
// rxInfoAge before it performs this action.
void rx_do_rx_wait_for_frame(lldp_port* port) { port->rx.rxInfoAge = 0; }
void rx_do_rx_frame(lldp_port* port) {
  // rxProcessFrame sets rxChanges but never clears it, so the previous frame's result has to go
  // first.
  port->rx.rxChanges = 0;
  port->rx.rcvFrame = 0;
  rxProcessFrame(port);
  // Wipes as many bytes as were received, to keep the buffer zero behind the next, perhaps
  // shorter, frame. A negative recvsize counts as 0, and the buffer size is the upper bound.
  size_t n = std::min<size_t>(static_cast<size_t>(std::max(port->rx.recvsize, 0)), port->rx.frame.size());
  std::memset(port->rx.frame.data(), 0, n);
}
void rx_do_rx_delete_info(lldp_port* port) { mibDeleteObjects(port); }
// The neighbour's entry took the frame's TLVs and TTL when the frame was
// processed (update_msap_cache); nothing is left to do here.
void rx_do_rx_update_info(lldp_port*) {}

}  // namespace

const char* rxStateFromID(uint8_t state) {
  switch (state) {
    case LLDP_WAIT_PORT_OPERATIONAL: return "LLDP_WAIT_PORT_OPERATIONAL";
    case DELETE_AGED_INFO: return "DELETE_AGED_INFO";
    case RX_LLDP_INITIALIZE: return "RX_LLDP_INITIALIZE";
    case RX_WAIT_FOR_FRAME: return "RX_WAIT_FOR_FRAME";
    case RX_FRAME: return "RX_FRAME";
    case DELETE_INFO: return "DELETE_INFO";
    case RX_UPDATE_INFO: return "UPDATE_INFO";
    default:
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] Unknown RX State: '%d'\n", state);
      return "Unknown";
  }
}

// Logs the step before it stores the new state, so the messages still show the old one. An illegal
// transition is reported but not refused.
void rxChangeToState(lldp_port* port, uint8_t state) {
  debug_lldp_printf(DEBUG_STATE, "[%s] %s -> %s\n", port->if_name, rxStateFromID(port->rx.state),
                    rxStateFromID(state));
  if (!legal(port->rx.state, state))
    debug_lldp_printf(DEBUG_STATE, "[ERROR] Illegal Transition: [%s] %s -> %s\n", port->if_name,
                      rxStateFromID(port->rx.state), rxStateFromID(state));
  port->rx.state = state;
}

// Clears the pending flags and removes expired neighbours. Entries with time left stay in the
// cache when the machine initializes again, because mibDeleteObjects looks at rxInfoTTL alone.
int rxInitializeLLDP(lldp_port* port) {
  port->rx.rcvFrame = 0;
  port->rx.rxInfoAge = 0;
  mibDeleteObjects(port);
  return 0;
}

// Removes each neighbour whose rxInfoTTL has reached 0, whether by ticks or by a shutdown LLDPDU.
// Takes the lock itself; returns 0 even when nothing was removed.
int mibDeleteObjects(lldp_port* port) {
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  for (auto e = port->msap_cache.begin(); e != port->msap_cache.end();) {
    if (e->rxInfoTTL != 0) {
      ++e;
      continue;
    }
    destroy_tlv_list(&e->tlv_list);
    // erase returns the following entry, which is why the loop header does not advance the
    // iterator.
    e = port->msap_cache.erase(e);
  }
  return 0;
}

// Chooses the next state from the flags that the last action and the timers left behind; it
// performs no action itself. If no condition holds, the state stays and rxStatemachineRun repeats
// its action.
int rxGlobalStatemachineRun(lldp_port* port) {
  // A disabled port is forced to wait, except while aging is pending: then the machine goes on
  // through its deleting state first, so that expired neighbours also leave the cache of a port
  // that is down.
  if (port->rx.rxInfoAge == 0 && port->portEnabled == 0) rxChangeToState(port, LLDP_WAIT_PORT_OPERATIONAL);
  switch (port->rx.state) {
    case LLDP_WAIT_PORT_OPERATIONAL:
      if (port->rx.rxInfoAge == 1)
        rxChangeToState(port, DELETE_AGED_INFO);
      else if (port->portEnabled == 1)
        rxChangeToState(port, RX_LLDP_INITIALIZE);
      break;
    case DELETE_AGED_INFO: rxChangeToState(port, LLDP_WAIT_PORT_OPERATIONAL); break;
    case RX_LLDP_INITIALIZE:
      // With any adminStatus other than 2 or 3 the machine stays here and takes no frames.
      if (port->adminStatus == 3 || port->adminStatus == 2) rxChangeToState(port, RX_WAIT_FOR_FRAME);
      break;
    case RX_WAIT_FOR_FRAME:
      // Aging goes before a waiting frame. rcvFrame stays set meanwhile, so the frame is taken
      // after DELETE_INFO and another pass through RX_WAIT_FOR_FRAME.
      if (port->rx.rxInfoAge == 1)
        rxChangeToState(port, DELETE_INFO);
      else if (port->rx.rcvFrame == 1)
        rxChangeToState(port, RX_FRAME);
      break;
    case RX_FRAME:
      // rxTTL and rxChanges come from the frame processed on the previous run. TTL 0 is tested
      // first because such a frame may also have set rxChanges; its entry, already at 0, must be
      // deleted rather than kept as an update.
      if (port->rx.rxTTL == 0)
        rxChangeToState(port, DELETE_INFO);
      else if (port->rx.rxChanges == 1)
        rxChangeToState(port, RX_UPDATE_INFO);
      else
        rxChangeToState(port, RX_WAIT_FOR_FRAME);
      break;
    case DELETE_INFO:
    case RX_UPDATE_INFO: rxChangeToState(port, RX_WAIT_FOR_FRAME); break;
    default: debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] The RX Global State Machine is broken!\n");
  }
  return 0;
}

// One run makes the transition, performs the new state's action and then, on a tick, counts the
// lives down. Since counting comes last, a neighbour that reaches 0 is removed by a later run: a
// TTL of 1 ends on this tick, and the entry is still cached when the run returns.
void rxStatemachineRun(lldp_port* port, bool tick) {
  rxGlobalStatemachineRun(port);
  switch (port->rx.state) {
    case LLDP_WAIT_PORT_OPERATIONAL: rx_do_lldp_wait_port_operational(port); break;
    case DELETE_AGED_INFO: rx_do_delete_aged_info(port); break;
    case RX_LLDP_INITIALIZE: rx_do_rx_lldp_initialize(port); break;
    case RX_WAIT_FOR_FRAME: rx_do_rx_wait_for_frame(port); break;
    case RX_FRAME: rx_do_rx_frame(port); break;
    case DELETE_INFO: rx_do_rx_delete_info(port); break;
    case RX_UPDATE_INFO: rx_do_rx_update_info(port); break;
    default: debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] The RX State Machine is broken!\n");
  }
  // Neighbours' lives are seconds: only the one-second tick counts them.
  if (tick) rx_do_update_timers(port);
  rx_display_timers(port);
}

void rxTakeFrame(lldp_port* port) {
  port->rx.rcvFrame = 1;
  // The frame is taken in the pass that received it: the machine runs on
  // through its passing states (at most three) until it has processed it.
  for (int i = 0; i < 4 && port->rx.rcvFrame; i++) rxStatemachineRun(port, false);
}

// Stores what a frame said about its sender. A known neighbour gets the new TLVs and TTL in place
// and keeps its position; a new one goes to the front. The search comes before the size check, so
// known neighbours are still refreshed when the cache is full.
void update_msap_cache(lldp_port* port, MsapEntry entry) {
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  for (MsapEntry& e : port->msap_cache) {
    debug_lldp_printf(DEBUG_MSAP, "MSAP Length: %X\n", e.msap_len);
    // Comparing the msap_id vectors decides the match; msap_len holds just the low 8 bits of the
    // length.
    if (e.msap_len == entry.msap_len && e.msap_id == entry.msap_id) {
      debug_lldp_printf(DEBUG_MSAP, "MSAP Cache Hit on %s\n", port->if_name);
      iterate_msap_cache(entry);
      destroy_tlv_list(&e.tlv_list);
      e.tlv_list = std::move(entry.tlv_list);
      e.rxInfoTTL = entry.rxInfoTTL;
      return;
    }
    debug_lldp_printf(DEBUG_MSAP, "Checking next MSAP entry...\n");
  }
  debug_lldp_printf(DEBUG_MSAP, "MSAP Cache Miss on %s\n", port->if_name);
  // Entries at TTL 0 still occupy a place until mibDeleteObjects removes them. No older neighbour
  // is pushed out for a new one.
  if (port->msap_cache.size() >= kMsapCacheMax) {
    port->statsRemoteTablesDrops++;
    debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] MSAP cache of %s is full (%d neighbours): new neighbour dropped\n",
                      port->if_name, static_cast<int>(kMsapCacheMax));
    return;
  }
  port->msap_cache.push_front(std::move(entry));
}

// Parses the frame in rx.frame and returns its error count. Most errors do not stop the walk, nor
// do they keep the sender out of the cache: an MSAP identifier is enough for that. The network
// policy is stricter and waits for the end, when all errors are known. Needs the lock free,
// because update_msap_cache takes it.
uint8_t rxProcessFrame(lldp_port* port) {
  const std::vector<uint8_t>& f = port->rx.frame;
  // Keeps later reads inside the buffer, whatever recvsize holds.
  int recvsize = std::clamp(port->rx.recvsize, 0, static_cast<int>(f.size()));
  unsigned errors = 0;
  auto error = [&errors] { errors++; };

  debug_lldp_printf(DEBUG_INT, "(%s) Processing Frame: \n", port->if_name);
  // The Ethernet header; a frame shorter than it reads as zeros.
  uint8_t hdr[kEthHeader] = {};
  std::memcpy(hdr, f.data(), std::min(recvsize, kEthHeader));
  log_mac(DEBUG_INT, "LLPDU Dst: ", hdr);
  log_mac(DEBUG_EXCESSIVE, "Expect Dst: ", kLldpMulticast);
  bool to_bridge = std::memcmp(hdr, kLldpMulticast, 6) == 0;
  if (!to_bridge) {
    log_mac(DEBUG_ALWAYS, "[ERROR] This frame is incorrectly addressed to: ", hdr);
    log_mac(DEBUG_ALWAYS, "[ERROR] This frame should be addressed to: ", kLldpMulticast);
    debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] statsFramesInTotal will *NOT* be incremented\n");
    error();
  }
  log_mac(DEBUG_INT, "LLPDU Src: ", hdr + 6);
  uint16_t ethertype = static_cast<uint16_t>(hdr[12] << 8 | hdr[13]);
  debug_lldp_printf(DEBUG_INT, "LLPDU Ethertype: %x\n", ethertype);
  debug_lldp_printf(DEBUG_EXCESSIVE, "Expect Ethertype: %x\n", kEthTypeLldp);
  if (ethertype != kEthTypeLldp) {
    debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] This frame has an incorrect ethertype of: '%x'.\n", ethertype);
    error();
  }
  // At this point errors covers just the address and the ethertype, so a frame with broken TLVs
  // still counts as received.
  if (errors == 0) port->statsFramesInTotal++;

  TlvList tlvs;
  std::optional<TlvObject> chassis;
  std::optional<std::vector<uint8_t>> msap;
  std::optional<std::array<uint8_t, 4>> policy;  // the first voice policy of the frame
  // TLV offsets count from behind the 14-byte Ethernet header. A frame with nothing behind it
  // gives an empty walk, which fails at its first TLV.
  LldpTlvWalk walk(f.data() + kEthHeader, recvsize > kEthHeader ? static_cast<size_t>(recvsize - kEthHeader) : 0);
  for (int n = 1;; n++) {
    debug_lldp_printf(DEBUG_TLV, "Processing TLV #: %d\n", n);
    LldpTlvRead t;
    bool whole = walk.next(&t);
    const uint8_t type = t.type;
    const uint16_t length = t.length;
    const int offset = static_cast<int>(t.offset);
    debug_lldp_printf(DEBUG_TLV, "***** tlv_hdr = %d, offset = %d, data : %02x, %02x\n", t.head[0] | t.head[1] << 8,
                      kEthHeader + offset, t.head[0], t.head[1]);
    // The first three TLVs must be types 1, 2 and 3 in that order. Both counters go up per
    // misplaced TLV, not per frame: chassis ID, TTL, port ID adds 2 to each. The walk goes on, so
    // such a frame can still yield a neighbour.
    if (n <= 3 && type != n) {
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] TLV number %d should have tlv_type %d, but is actually %d\n", n, n,
                        type);
      debug_lldp_printf(DEBUG_ALWAYS,
                        "[ERROR] statsFramesDiscardedTotal and statsFramesInErrorsTotal will be incremented as "
                        "per 802.1AB 10.3.2\n");
      port->statsFramesDiscardedTotal++;
      port->statsFramesInErrorsTotal++;
      error();
    }
    debug_lldp_printf(DEBUG_EXCESSIVE, "TLV type: %d (%s)  Length: %d\n", type, tlv_typetoname(type), length);
    // Where the TLV would end in the frame: 14 bytes of Ethernet header and 2 of TLV header are
    // added to its offset and length.
    int end = offset + length + 16;
    // A TLV that does not fit leaves no known start for the next one, so the walk ends. The TLVs
    // collected before it still go into the entry.
    if (!whole) {
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] Received a bad TLV:  %d bytes too long!  Frame will be skipped.\n",
                        end - recvsize);
      error();
      break;
    }
    debug_lldp_printf(DEBUG_EXCESSIVE, "TLV would read to: %d, Frame ends at: %d\n", end, recvsize);
    TlvObject tlv = make_tlv(type, t.value, length);

    if (type == kTlvTtl) {
      // Both bytes are read only when the length is exactly 2, high byte first: 00 78 gives 120
      // seconds. Any other length leaves rxTTL as it was.
      if (length == 2) {
        port->rx.rxTTL = static_cast<uint16_t>(tlv.value[0] << 8 | tlv.value[1]);
        debug_lldp_printf(DEBUG_EXCESSIVE, "rxTTL is: %d\n", port->rx.rxTTL);
      } else {
        debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] TTL TLV has an invalid length!  Should be '2', but is '%d'\n",
                          length);
      }
    }
    uint8_t verdict;
    // Types without an entry in the table get the generic check. A bad verdict adds an error, but
    // the TLV is still put into the list.
    if (validate_tlv[type]) {
      debug_lldp_printf(DEBUG_EXCESSIVE, "Found a validator for TLV type %d.\n", type);
      debug_hex_dump(DEBUG_EXCESSIVE, tlv.value.data(), tlv.value.size());
      verdict = validate_tlv[type](tlv);
    } else {
      debug_lldp_printf(DEBUG_EXCESSIVE, "Didn't find specific validator for TLV type %d.  Using validate_generic_tlv.\n",
                        type);
      verdict = validate_generic_tlv(tlv);
    }
    if (verdict) error();
    debug_lldp_printf(DEBUG_EXCESSIVE, "Adding exploded TLV to MSAP TLV list.\n");
    tlvs.push_back(tlv);
    debug_lldp_printf(DEBUG_EXCESSIVE, "Done\n");

    switch (type) {
      case kTlvChassisId:
        debug_lldp_printf(DEBUG_TLV, "Copying TLV1 for MSAP Processing...\n");
        chassis = tlv;
        break;
      case kTlvPortId:
        debug_lldp_printf(DEBUG_TLV, "Copying TLV2 for MSAP Processing...\n");
        // The chassis ID must already have been seen, though not directly before. Both lengths
        // must be at least 1, since the subtype byte of each is skipped below.
        if (chassis && chassis->length >= 1 && tlv.length >= 1) {
          // Joins the two values without their subtypes: a 6-byte MAC address and the 7 characters
          // of "gi1/0/1" make an identifier of 13 bytes.
          std::vector<uint8_t> id(chassis->value.begin() + 1, chassis->value.end());
          id.insert(id.end(), tlv.value.begin() + 1, tlv.value.end());
          debug_lldp_printf(DEBUG_MSAP, "MSAP TLV1 Length: %d\n", chassis->length);
          debug_lldp_printf(DEBUG_MSAP, "MSAP TLV2 Length: %d\n", tlv.length);
          debug_lldp_printf(DEBUG_MSAP, "MSAP is %d bytes: ", static_cast<int>(id.size()));
          debug_hex_printf(DEBUG_MSAP, id.data(), id.size());
          debug_hex_dump(DEBUG_MSAP, id.data(), id.size());
          msap = std::move(id);
          // A further port ID TLV cannot build another identifier from the same chassis ID.
          chassis.reset();
        }
        break;
      case kTlvSysCap:
        debug_lldp_printf(DEBUG_TLV, "smdebug   start ...\n");
        debug_lldp_printf(DEBUG_TLV, "Copying TLV7 for MSAP Processing...\n");
        if (length == 4) {
          debug_lldp_printf(DEBUG_TLV, "system  capabilities is: %d\n", tlv.value[0] << 8 | tlv.value[1]);
          debug_lldp_printf(DEBUG_TLV, "enabled capabilities is: %d\n", tlv.value[2] << 8 | tlv.value[3]);
        } else {
          debug_lldp_printf(DEBUG_ALWAYS,
                            "[ERROR] CAPABILITIES TLV has an invalid length!  Should be '4', but is '%d'\n", length);
        }
        debug_lldp_printf(DEBUG_TLV, "smdebug   end ...\n");
        break;
      case kTlvOrg:
        // The length test comes first so that the OUI and the subtype byte exist before they are
        // read. With LLDP-MED off, neither policy nor location is looked at.
        if (length >= 4 && std::memcmp(tlv.value.data(), kOuiTia, 3) == 0 && g_ucLLDPMEDEnable.load()) {
          // A voice policy needs 8 bytes: OUI, subtype, application type and three bytes of policy
          // bits. It is only remembered here, because a later TLV may still prove the frame
          // damaged.
          if (tlv.value[3] == kMedNetworkPolicy && length >= 8 && !policy && tlv.value[4] == kMedAppVoice)
            policy = std::array<uint8_t, 4>{tlv.value[4], tlv.value[5], tlv.value[6], tlv.value[7]};
          else if (tlv.value[3] == kMedLocation)
            log_location(tlv);
        }
        break;
      default: break;
    }
    debug_lldp_printf(DEBUG_TLV, "***** tlv_offset = %d\n\n", offset + length + 2);
    // Bytes behind the End TLV, such as Ethernet padding, are not parsed.
    if (type == kTlvEnd) break;
  }

  if (msap) {
    // Set for every frame with an identifier, even if its content is unchanged or the full cache
    // turns the neighbour away.
    port->rx.rxChanges = 1;
    debug_lldp_printf(DEBUG_TLV, "We have a(n) %d byte MSAP!\n", static_cast<int>(msap->size()));
    MsapEntry e;
    // The length has to be read before the next line moves the identifier out.
    e.msap_len = static_cast<uint8_t>(msap->size());
    e.msap_id = std::move(*msap);
    e.tlv_list = std::move(tlvs);
    // A TTL of 0 is stored like any other; the entry then stays until the machine passes
    // DELETE_INFO.
    e.rxInfoTTL = port->rx.rxTTL;
    debug_lldp_printf(DEBUG_MSAP, "Setting rxInfoTTL to: %d\n", e.rxInfoTTL);
    update_msap_cache(port, std::move(e));
  } else {
    debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] No MSAP for TLVs in Frame!\n");
    destroy_tlv_list(&tlvs);
  }
  // A policy is taken only from a whole, well-formed LLDPDU sent to the
  // nearest-bridge address: a damaged or misaddressed frame changes nothing,
  // nor does a shutdown LLDPDU (TTL 0), which withdraws its sender's values.
  if (policy && errors == 0 && port->rx.rxTTL != 0) mnt_lldp_set_network_policy(policy->data(), 4);
  if (errors > 0) rxBadFrameInfo(static_cast<uint8_t>(errors));
  return static_cast<uint8_t>(errors);
}

// Holds the lock for the whole report, so the entries cannot change between its lines. A null list
// gives an empty string.
std::string lldp_neighbor_information(lldp_port* ports) {
  std::string out;
  char line[128];
  std::lock_guard<std::mutex> g(g_mtxLldpPortData);
  for (lldp_port* p = ports; p; p = p->next) {
    std::snprintf(line, sizeof line, "%s (index %d): %d neighbour(s)\n", p->if_name, static_cast<int>(p->if_index),
                  static_cast<int>(p->msap_cache.size()));
    out += line;
    for (const MsapEntry& e : p->msap_cache) {
      std::snprintf(line, sizeof line, "(rxInfoTTL %d)\n", e.rxInfoTTL);
      // The identifier is appended to the string directly, not through the 128-byte line buffer,
      // so a long one is not cut.
      out += "MSAP " + debug_hex_text(e.msap_id.data(), e.msap_id.size()) + line;
      for (const TlvObject& t : e.tlv_list) {
        out += tlv_typetoname(t.type);
        out += ":";
        out += decode_tlv_subtype(t);
        out += "\n";
      }
    }
  }
  return out;
}
