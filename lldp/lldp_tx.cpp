// The LLDP transmit machine (IEEE 802.1AB, four states) and the LLDPDU the
// gateway sends: Ethernet header, TLVs, padding to 64 bytes.
#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "lldp/lldp_debug.h"
#include "lldp/lldp_if.h"
#include "lldp/lldp_port.h"

namespace {

uint16_t min(uint16_t a, uint16_t b) { return a < b ? a : b; }
// Stops at 0: an unsigned timer that wrapped to 65535 would hold the next frame back for 65535
// more ticks.
uint16_t tx_decrement_timer(uint16_t t) { return t ? static_cast<uint16_t>(t - 1) : 0; }

void tx_do_update_timers(lldp_port* port) {
  port->tx.txShutdownWhile = tx_decrement_timer(port->tx.txShutdownWhile);
  port->tx.txDelayWhile = tx_decrement_timer(port->tx.txDelayWhile);
  port->tx.txTTR = tx_decrement_timer(port->tx.txTTR);
}

void tx_display_timers(lldp_port* port) {
  // Limits the log to a few lines per cycle: counting down from 30, it prints at 25, 15 and 5.
  if (port->tx.txTTR % 10 == 5)
    debug_lldp_printf(DEBUG_STATE, "[TIMER] (%s) txTTR: %d\n", port->if_name, port->tx.txTTR);
}

// The answer only decides whether txChangeToState logs an error. The change is made either way, so
// callers must pick a valid target themselves.
bool legal(const lldp_port* port, uint8_t from, uint8_t to) {
  switch (to) {
    case TX_LLDP_INITIALIZE: return from == TX_SHUTDOWN_FRAME || port->portEnabled == 0;
    case TX_IDLE: return from == TX_LLDP_INITIALIZE || from == TX_INFO_FRAME;
    case TX_SHUTDOWN_FRAME:
    case TX_INFO_FRAME: return from == TX_IDLE;
    default: return false;
  }
}

// The shutdown LLDPDU: chassis ID, port ID, TTL 0, End. Reached only when
// adminStatus leaves 3, which nothing in the system does.
void mibConstrShutdownLLDPDU(lldp_port* port) {
  TlvList list;
  add_tlv(create_chassis_id_tlv(port), &list);
  add_tlv(create_port_id_tlv(port), &list);
  // TTL 0 is what marks a shutdown LLDPDU: it tells neighbours to drop what they hold about this
  // port. It is written out here because txTTL holds the normal lifetime.
  add_tlv(make_tlv(kTlvTtl, reinterpret_cast<const uint8_t*>("\0\0"), 2), &list);
  add_tlv(create_end_of_lldpagentu_tlv(), &list);
  std::vector<uint8_t>& f = port->tx.frame;
  bytes::Writer w(f.data(), f.size());
  {
    std::lock_guard<std::mutex> g(g_mtxLldpPortData);
    w.put(kLldpMulticast, 6).put(port->source_mac, 6).be16(kEthTypeLldp);
  }
  for (const TlvObject& t : list) {
    FlatTlv flat = flatten_tlv(t);
    w.put(flat.bytes.data(), flat.size);
  }
  destroy_tlv_list(&list);
  port->tx.sendsize = w.ok() ? std::max<int>(static_cast<int>(w.pos()), 64) : 0;
}

void tx_do_tx_lldp_initialize(lldp_port* port) { txInitializeLLDP(port); }
// Nothing to do per tick: the work of entering TX_IDLE is done once, in txChangeToState.
void tx_do_tx_idle(lldp_port*) {}
void tx_do_tx_shutdown_frame(lldp_port* port) {
  mibConstrShutdownLLDPDU(port);
  txFrame(port);
  port->tx.txShutdownWhile = port->tx.reinitDelay;
}
void tx_do_tx_info_frame(lldp_port* port) {
  mibConstrInfoLLDPDU(port);
  txFrame(port);
}

}  // namespace

const char* txStateFromID(uint8_t state) {
  switch (state) {
    case TX_LLDP_INITIALIZE: return "TX_LLDP_INITIALIZE";
    case TX_IDLE: return "TX_IDLE";
    case TX_SHUTDOWN_FRAME: return "TX_SHUTDOWN_FRAME";
    case TX_INFO_FRAME: return "TX_INFO_FRAME";
    default:
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] Unknown TX State: '%d'\n", state);
      return "Unknown";
  }
}

// Sets the defaults in ticks, apart from msgTxHold, which is a multiplier. As the action of
// TX_LLDP_INITIALIZE it runs again on each pass that ends in that state, so it overwrites other
// settings and restarts the frame count.
int txInitializeLLDP(lldp_port* port) {
  port->tx.statsFramesOutTotal = 0;
  port->tx.reinitDelay = 2;
  port->tx.msgTxHold = 4;
  port->tx.msgTxInterval = 30;
  port->tx.txDelay = 2;
  port->tx.txShutdownWhile = 0;
  return 0;
}

void txChangeToState(lldp_port* port, uint8_t state) {
  uint8_t from = port->tx.state;
  debug_lldp_printf(DEBUG_STATE, "%s -> %s\n", txStateFromID(from), txStateFromID(state));
  if (!legal(port, from, state))
    debug_lldp_printf(DEBUG_STATE, "[ERROR] Illegal Transition: [%s] %s -> %s\n", port->if_name,
                      txStateFromID(from), txStateFromID(state));
  // Entering TX_IDLE rearms the cycle. The TTL is interval times hold, 30 * 4 = 120, so a
  // neighbour keeps the entry across several lost frames.
  if (state == TX_IDLE) {
    uint16_t ttl = min(65535, static_cast<uint16_t>(port->tx.msgTxInterval * port->tx.msgTxHold));
    {
      std::lock_guard<std::mutex> g(g_mtxLldpPortData);
      port->tx.txTTL = ttl;
    }
    port->tx.txTTR = port->tx.msgTxInterval;
    port->tx.txDelayWhile = port->tx.txDelay;
  }
  port->tx.state = state;
}

void txGlobalStatemachineRun(lldp_port* port) {
  // On the first pass the switch below runs straight after this change. With adminStatus 1 or 3
  // the port reaches TX_IDLE in the same pass and the initialize action is skipped, so
  // txInitializeLLDP must have been called before.
  if (port->portEnabled == 0) {
    port->portEnabled = 1;
    txChangeToState(port, TX_LLDP_INITIALIZE);
  }
  switch (port->tx.state) {
    case TX_LLDP_INITIALIZE:
      if (port->adminStatus == 3 || port->adminStatus == 1) txChangeToState(port, TX_IDLE);
      break;
    case TX_IDLE:
      if (port->adminStatus == 0 || port->adminStatus == 2)
        txChangeToState(port, TX_SHUTDOWN_FRAME);
      else if (port->tx.txDelayWhile == 0 && port->tx.txTTR == 0)
        txChangeToState(port, TX_INFO_FRAME);
      break;
    case TX_SHUTDOWN_FRAME:
      if (port->tx.txShutdownWhile == 0) txChangeToState(port, TX_LLDP_INITIALIZE);
      break;
    case TX_INFO_FRAME:
      // The frame went out in the pass that entered this state, so the state lasts one tick. That
      // makes the period 31 ticks: this pass loads 30 and counts to 29, 29 more reach 0, and the
      // next one sends.
      txChangeToState(port, TX_IDLE);
      break;
    default:
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] The TX State Machine is broken!\n");
  }
}

void txStatemachineRun(lldp_port* port) {
  txGlobalStatemachineRun(port);
  switch (port->tx.state) {
    case TX_LLDP_INITIALIZE: tx_do_tx_lldp_initialize(port); break;
    case TX_IDLE: tx_do_tx_idle(port); break;
    case TX_SHUTDOWN_FRAME: tx_do_tx_shutdown_frame(port); break;
    case TX_INFO_FRAME: tx_do_tx_info_frame(port); break;
    default: debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] The TX State Machine is broken!\n");
  }
  tx_do_update_timers(port);
  tx_display_timers(port);
}

void mibConstrInfoLLDPDU(lldp_port* port) {
  // Done before source_mac is copied, so the header carries the address the refresh leaves behind.
  refreshInterfaceData(port);
  std::vector<uint8_t>& f = port->tx.frame;
  // Cleared before the early return, so that txFrame cannot see the length of an earlier LLDPDU.
  port->tx.sendsize = 0;
  if (f.empty()) return;  // no buffer: nothing goes out
  bytes::Writer w(f.data(), f.size());
  {
    // The lock covers only the header copy. A std::mutex is not recursive, so keep the TLV
    // builders, which may need it, outside this scope.
    std::lock_guard<std::mutex> g(g_mtxLldpPortData);
    w.put(kLldpMulticast, 6).put(port->source_mac, 6).be16(kEthTypeLldp);
  }

  bool med = g_ucLLDPMEDEnable.load() != 0;
  TlvList list;
  // IEEE 802.1AB requires chassis ID, port ID and TTL first and in this order; the optional TLVs
  // follow.
  add_tlv(create_chassis_id_tlv(port), &list);
  add_tlv(create_port_id_tlv(port), &list);
  add_tlv(create_ttl_tlv(port), &list);
  add_tlv(create_port_description_tlv(port), &list);
  add_tlv(create_system_name_tlv(), &list);
  add_tlv(create_system_description_tlv(), &list);
  add_tlv(create_system_capabilities_tlv(port), &list);
  add_tlv(create_management_address_tlv(port), &list);
  if (med) {
    add_tlv(create_lldpmed_location_identification_tlv(port), &list);
    add_tlv(create_ieee_mac_phy_config(), &list);
    add_tlv(create_tia_media_capabilities(), &list);
    add_tlv(create_tia_network_policy(port), &list);
    add_tlv(create_tia_inventory_hardware_revision(), &list);
    add_tlv(create_tia_inventory_firmware_revision(), &list);
    add_tlv(create_tia_inventory_software_revision(), &list);
    add_tlv(create_tia_inventory_serial_number(), &list);
    add_tlv(create_tia_inventory_manufacture_name(), &list);
    add_tlv(create_tia_inventory_model_name(), &list);
    add_tlv(create_tia_inventory_asset_id(), &list);
  }

  // Every TLV must leave room for the End Of LLDPDU behind it; one that
  // would not fit the buffer (a small MTU) is left out.
  for (const TlvObject& t : list) {
    FlatTlv flat = flatten_tlv(t);
    // The 2 is the size of the End TLV. With 104 bytes left a TLV of 102 still fits and one of 103
    // does not. The loop goes on after a miss, since a later, shorter TLV may fit.
    if (flat.size + 2u > f.size() - w.pos()) {
      debug_lldp_printf(DEBUG_ALWAYS, "[ERROR] TLV type %d (%d bytes) does not fit the LLDPDU: left out\n",
                        t.type, flat.size);
      continue;
    }
    w.put(flat.bytes.data(), flat.size);
    debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] >>> tlv->size=%d, frame_offset=%d\n", flat.size,
                      static_cast<int>(w.pos() - flat.size));
  }
  destroy_tlv_list(&list);
  FlatTlv end = flatten_tlv(*create_end_of_lldpagentu_tlv());
  w.put(end.bytes.data(), end.size);
  int size = static_cast<int>(w.pos());
  // Raises a short LLDPDU to 64 bytes, for example 63 to 64, but never beyond the buffer. The
  // added bytes are zero because txFrame cleared them.
  port->tx.sendsize = std::min<int>(std::max(size, 64), static_cast<int>(f.size()));
}

// The result of lldp_write is only logged: a failed send is counted too and 0 is returned, so the
// schedule does not depend on the socket.
int txFrame(lldp_port* port) {
  debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] %s():%d >>> lldp_port->tx.sendsize=%ld\n", __func__, __LINE__,
                    static_cast<long>(port->tx.sendsize));
  debug_lldp_printf(DEBUG_INT, "Sending LLDPDU on [%s] : FramesOutTotal=%d\n", port->if_name,
                    static_cast<int>(port->tx.statsFramesOutTotal + 1));
  int rc = lldp_write(port);
  debug_lldp_printf(DEBUG_ALWAYS, "[NORMAL] %s():%d >>> lldp_write return length = %d\n", __func__, __LINE__, rc);
  // Bounds the clearing: a negative send size counts as 0 and a large one stops at the buffer's
  // end.
  size_t n = std::min<size_t>(static_cast<size_t>(std::max(port->tx.sendsize, 0)), port->tx.frame.size());
  std::memset(port->tx.frame.data(), 0, n);
  port->tx.statsFramesOutTotal++;
  return 0;
}
