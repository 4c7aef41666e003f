// The LLDP agent's port record (one per served interface), the neighbour
// cache entry, and the agent's internal calls: sockets, transmit and
// receive machines.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <net/if.h>
#include <pthread.h>
#include <string>
#include <vector>

#include "lldp/lldp_tlv.h"

// A remembered neighbour.
struct MsapEntry {
  std::vector<uint8_t> msap_id;  // chassis ID value then port ID value, subtypes left out
  uint8_t msap_len = 0;
  TlvList tlv_list;              // the neighbour's last LLDPDU
  uint16_t rxInfoTTL = 0;        // ticks left
};

// Neighbours a port keeps; a new one beyond them is not cached (counted).
constexpr size_t kMsapCacheMax = 16;

enum : uint8_t {
  TX_LLDP_INITIALIZE = 0,
  TX_IDLE = 1,
  TX_SHUTDOWN_FRAME = 2,
  TX_INFO_FRAME = 3,
};
enum : uint8_t {
  LLDP_WAIT_PORT_OPERATIONAL = 4,
  DELETE_AGED_INFO = 5,
  RX_LLDP_INITIALIZE = 6,
  RX_WAIT_FOR_FRAME = 7,
  RX_FRAME = 8,
  DELETE_INFO = 9,
  RX_UPDATE_INFO = 10,
};

inline constexpr uint8_t kLldpMulticast[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
constexpr uint16_t kEthTypeLldp = 0x88CC;
constexpr int kEthHeader = 14;

struct lldp_port {
  lldp_port* next = nullptr;
  int socket = -1;
  char if_name[IFNAMSIZ] = {};
  uint32_t if_index = 0;
  int mtu = 0;
  // Interface data: written by the agent, read by the accessors under
  // g_mtxLldpPortData.
  uint8_t source_mac[6] = {};
  uint8_t source_ipaddr[4] = {};
  struct {
    std::vector<uint8_t> frame;  // mtu + 16 bytes, zero behind the received frame
    int recvsize = 0;
    uint8_t state = 0;
    uint8_t rcvFrame = 0;
    uint8_t rxInfoAge = 0;
    uint16_t rxTTL = 0;
    uint8_t rxChanges = 0;
  } rx;
  std::atomic<uint64_t> statsFramesDiscardedTotal{0};
  std::atomic<uint64_t> statsFramesInErrorsTotal{0};
  std::atomic<uint64_t> statsFramesInTotal{0};
  std::atomic<uint64_t> statsRemoteTablesDrops{0};  // neighbours not cached: cache full
  struct {
    std::vector<uint8_t> frame;  // mtu - 2 bytes
    int sendsize = 0;
    uint8_t state = 0;
    uint16_t txTTL = 0;  // under g_mtxLldpPortData
    uint16_t reinitDelay = 0;
    uint16_t msgTxHold = 0;
    uint16_t msgTxInterval = 0;
    uint16_t txDelay = 0;
    uint16_t txTTR = 0;
    uint16_t txShutdownWhile = 0;
    uint16_t txDelayWhile = 0;
    std::atomic<uint64_t> statsFramesOutTotal{0};
  } tx;
  uint8_t portEnabled = 0;
  uint8_t adminStatus = 0;
  std::list<MsapEntry> msap_cache;  // newest first; under g_mtxLldpPortData
};

// The port list (newest first). Ports live until the process ends; readers
// on other threads take the head and the interface data under the lock.
extern std::atomic<lldp_port*> lldp_ports;
extern std::mutex g_mtxLldpPortData;

// Sockets and interface data.
int initializeLLDP();
int socketInitializeLLDP(lldp_port* port);
void socketCleanupLLDP(lldp_port* port);
void refreshInterfaceData(lldp_port* port);
int _getmac(lldp_port* port);
int _getip(lldp_port* port);
int lldp_write(lldp_port* port);
int lldp_read(lldp_port* port);
void walk_port_list();
// The local values and the switches as before the first load.
void lldpLocalReset();
// The usage text of a stand-alone agent's options, on standard output.
void lldp_usage();
// Name of a stand-alone agent's program in its texts; never set here.
extern const char* program;
// The agent thread (valid while it runs).
extern pthread_t g_tidLldpEvtThread;
// True while an agent thread runs.
bool lldpThreadRunning();
// Transmit and receive machines from their start, and the set-up LLDPDU.
void startPortMachines(lldp_port* port);

// Transmit machine.
void mibConstrInfoLLDPDU(lldp_port* port);
int txFrame(lldp_port* port);
int txInitializeLLDP(lldp_port* port);
void txChangeToState(lldp_port* port, uint8_t state);
const char* txStateFromID(uint8_t state);
void txGlobalStatemachineRun(lldp_port* port);
void txStatemachineRun(lldp_port* port);

// Receive machine and neighbour cache. tick: a run of the one-second tick
// (only those count the neighbours' TTLs down); else a run for a frame.
void rxStatemachineRun(lldp_port* port, bool tick);
// A frame was received into rx.frame (rx.recvsize bytes): processes it.
void rxTakeFrame(lldp_port* port);
int rxGlobalStatemachineRun(lldp_port* port);
void rxChangeToState(lldp_port* port, uint8_t state);
const char* rxStateFromID(uint8_t state);
int rxInitializeLLDP(lldp_port* port);
uint8_t rxProcessFrame(lldp_port* port);
int mibDeleteObjects(lldp_port* port);
void update_msap_cache(lldp_port* port, MsapEntry entry);
// A text report of the neighbours of every port of the list from ports on:
// per port "<name> (index <n>): <count> neighbour(s)", per neighbour its
// MSAP identifier in hex and rxInfoTTL, then each of its TLVs as
// "<type name>:" and its decoded value, one per line.
std::string lldp_neighbor_information(lldp_port* ports);
