// Kernel RTP relay control: the port scheme, the per-port relay table and
// the entries of each leg and direction on /dev/devNetc.
#pragma once

#include <cstdint>

#include "board/abi/netc.h"

constexpr uint32_t kRelayNoSsrc = 0xFFFFFFFF;  // SSRC value: no SSRC check
enum : uint8_t { RELAY_DIR_RX = 1, RELAY_DIR_TX = 2 };

// Network side of one port, leg and stream. Addresses and ports in host order.
struct RelayLeg {
  int32_t iSock;
  uint32_t dwDirBits;  // directions relayed on this leg (RTP record only)
  uint32_t dwLocalIp;
  uint16_t wLocalPort;
  uint32_t dwRemoteIp;  // TX far end
  uint16_t wRemotePort;
  uint8_t oTos;
  uint32_t dwRemoteMacKnown;
  uint8_t aoRemoteMac[6];
  uint8_t aoLocalMac[6];
  // Console loopback entry on the network-side socket and its destination.
  uint32_t dwLoopback;
  uint32_t dwLoopbackIp;
  uint16_t wLoopbackPort;
};

struct RelayDspSock {
  int32_t iSock;
  int32_t iPort;
};

// Record order of the four streams: RTP leg 0, RTP leg 1, RTCP leg 0, RTCP leg 1.
constexpr int RelayRec(int rtcp, int leg) { return rtcp * 2 + leg; }

struct DspInfo {
  int32_t iDspId;  // the port; -1 unset
  RelayLeg astLeg[4];
  RelayDspSock astDsp[4];
};

struct RelayMcEntry {
  int32_t iSock;  // -1 = none; shared by the ports of one group and port
  uint8_t oDir;
  uint8_t oLeg;
  uint32_t dwGroupIp;    // network order, as received
  uint16_t wGroupPort;   // network order, as received
};

extern int g_fdIpFilter;  // /dev/devNetc, opened by the DSP bring-up; -1 none
extern DspInfo g_tblDspInfo[32];
extern RelayMcEntry g_stRelayMC[32];

// Port scheme.
uint32_t csp_getRelayIp();
uint16_t csp_getRelayPort(int port, int rtcp, int leg);         // DSP side
uint16_t csp_getRelayPort_Remote(int port, int rtcp, int leg);  // network side
int csp_getRelayMac(uint8_t* mac);                              // 6

// Start-up: init request and every port's eight bound sockets.
int csp_initRelay(int count);
int va_CreateChannel(int port);
DspInfo* va_createChannel(int port);
DspInfo* va_getDspInfo(int port);
void va_assignDspId(int port, DspInfo* info);
int create_RtpSocket();
int csp_allocRelay(int port, int rtcp, int leg);
int csp_allocRelay_Remote(int port, int rtcp, int leg);

// One direction of one leg. Address and port in network order; mac null or
// all zero = no MAC; index 1|2; direction 1 RX | 2 TX; add 0 removes; ssrc
// in host order or kRelayNoSsrc. Always 0.
int va_updateRelay(int port, uint32_t addr, uint16_t udp_port, const uint8_t* mac, int index,
                   int direction, int add, uint32_t ssrc);
int va_updateRelay_loopback(int port, uint32_t addr, uint16_t udp_port, const uint8_t* mac,
                            int index, int direction, int unused, uint32_t ssrc);
int va_updateRealyClearSSRC(int port, int index);

// Entry operations on one record (rtcp 0|1), results as the driver gave them.
int va_relayAddRemote(int port, int leg, int rtcp, uint32_t ssrc);
int va_relayAddDsp(int port, int leg, int rtcp);
int va_relayDeleteRemote(int port, int leg, int rtcp);
int va_relayDeleteDsp(int port, int leg, int rtcp);

// Multicast relay of a port (group address and port in network order).
int csp_allocRelay_MC(int port, uint32_t group, uint16_t group_port, const uint8_t* mac,
                      int direction, int leg);
int csp_freeRelay_MC(int port);
bool va_isMcPort(int port);

int freeRelayAll();
int freeCryptAll();
int va_virtualCID(int port);

// Channel teardown: relay entries and SAs of both legs as g_oConnectedRxTx
// marks them, then the multicast relay.
void va_ReleasePortRelay(int port);
