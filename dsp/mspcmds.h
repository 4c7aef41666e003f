// The media-processor command builders (mspcmds): one builder per command.
// A builder checks its values, lays them into one command and either sends
// it alone through VMC_SendMSPReq or, given a multi-command message under
// construction, appends it there and sends nothing. Each returns 0 when the
// command was handed to the transport (or appended), -68004 for a value out
// of range (nothing built), -68003 when the message has no room, or the
// transport's error.
//
// Command form: w0 length in bytes (the sequence index goes into its high
// byte when sent), w1 class << 8 | type (always 0, a command), w2 function
// code, w3 0, parameters from w4; host-order words. Bytes that must reach
// the processor in network order (MAC, IPv4, RTP and IP header bytes) lie
// two to a word in memory order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "dsp/gtl_msg.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_params.h"

// ---- the common form ----

constexpr size_t kMspCmdMax = 272;       // the longest command any builder lays out
constexpr size_t kMspMultiFifo = 256;    // FIFO of a multi-command message under construction

// One command being laid out: the header is written at construction, the
// parameter words (w4 on) through p.
struct MspCmd {
  uint16_t fifo[(kMspCmdMax + kGtlTerminatorLen) / 2] = {};
  GtlMsg m{};
  bytes::Writer p;
  MspCmd(const VmcChnl* ch, uint8_t cls, uint16_t fcode, uint16_t len);
};

// Sends the command alone on ch, or appends it to multi (the message's
// first command then carries the channel's current sequence index).
int32_t VMC_IssueCmd(VmcChnl* ch, MspCmd& c, GtlMsg* multi);

// ---- channel set-up and options ----

int32_t VMC_CreateChannel(VmcChnl* dev_ch, uint16_t type, uint16_t timeslot);
// A refused send is returned (the destroy then awaits no reply).
int32_t VMC_DestroyChannel(VmcChnl* dev_ch, uint16_t msp_chnl);
int32_t VMC_SPUFeatureControl(VmcChnl* dev_ch);
int32_t VMC_VoipVceopt(VmcChnl* ch, const VmpVceOpt* o, GtlMsg* multi = nullptr);
int32_t VMC_VoipVopena(VmcChnl* ch, const VmpVopena* o, GtlMsg* multi = nullptr);
int32_t VMC_VoipEchoCancel(VmcChnl* ch, const VmpEcan* e, GtlMsg* multi = nullptr);
struct VmpRpph {
  uint8_t aucP[4];   // P0..P3
  uint16_t ausP[5];  // P4..P8
};
int32_t VMC_VoipRPPH(VmcChnl* ch, const VmpRpph* r);
int32_t VMC_VoipJbopt(VmcChnl* ch, const VmpJbopt* j, GtlMsg* multi = nullptr);
int32_t VMC_VoipDgain(VmcChnl* ch, const VmpDgain* g, GtlMsg* multi = nullptr);
int32_t VMC_VoipDtmfOpt(VmcChnl* ch, const VmpDtmfOpt* d, GtlMsg* multi = nullptr);
int32_t VMC_SetToneCtrlOptions(VmcChnl* ch, const VmpToneCtrl* t, GtlMsg* multi = nullptr);
int32_t VMC_SetToneRelayOptions(VmcChnl* ch, const VmpToneRelay* t, GtlMsg* multi = nullptr);
int32_t VMC_SetFaxOptions(VmcChnl* ch, const VmpFaxOpt* f, GtlMsg* multi = nullptr);
int32_t VMC_SetFaxLvl(VmcChnl* ch, uint8_t level, GtlMsg* multi = nullptr);
// Direction 0 sends 0x802B, 1 sends 0x802D.
int32_t VMC_PlTypSet(VmcChnl* ch, uint16_t codec_code, uint8_t payload_type, uint8_t direction);
int32_t VMC_SendNteCmd(VmcChnl* ch, uint32_t first, uint32_t second, uint16_t part2, uint16_t v4, uint16_t v5);

// Keeps a VoIP channel's record equal to what the processor was told by a
// caller-built command that succeeded (one command, read by function code).
void VMC_ExtractVoIPParams(VmcChnl* ch, VmpVoipParams* p, const GtlMsg* cmd);

// ---- device, network and TDM ----

// The IP/UDP header parameters a handler passes; network byte order.
struct VmcIpUdpInfo {
  uint32_t uiDestIp;
  uint16_t usDestUdp;
  uint16_t usSrcUdp;
  uint32_t uiUnused;
  uint32_t uiSrcIp;
};

// The TDM parameters of a device: bus mode (1, 2 or 4), the number of bus
// records that follow (at most the mode, at most 4), the records.
struct VmpTdmBus {
  uint8_t ucBusId;
  uint8_t aucF[8];  // F1..F8
  uint16_t usT;     // 3..1023
  uint8_t ucG1, ucG2;
  uint16_t usU1, usU2;  // at most 4095
  uint8_t aucRsvd[2];
};
struct VmpTdmParams {
  uint16_t usBusMode;
  uint8_t ucBusCount;
  uint8_t ucRsvd;
  VmpTdmBus astBus[4];
};
static_assert(sizeof(VmpTdmBus) == 20 && sizeof(VmpTdmParams) == 84);

// The VLAN tag and priority of the Ethernet headers, asked of the
// application when a header is built; without a hook there is no VLAN.
using VmcVlanHook = void (*)(uint16_t* vlan, uint8_t* priority);
void VMC_SetVlanHook(VmcVlanHook h);

// Ethernet header of the processor's packets: on the device channel for
// the device (0x0100), else for the channel (0x9010). VLAN 0xFFFF: none.
int32_t VMC_SendEthMacAddr(VmcChnl* ch, const uint8_t src[6], const uint8_t dst[6]);
// IP/UDP header of a channel (0x9000; 0x0300 on the device channel). A
// VoIP channel's TOS becomes the DSCP << 2 first. Without info the source
// address is the device's and the rest the channel's stored values.
int32_t VMC_SetIpHdrChnl(VmcChnl* ch, const VmcIpUdpInfo* info);
int32_t VMC_IpServiceConfig(VmcChnl* dev_ch, uint8_t a, uint8_t b);
int32_t VMC_SetIpAddr(VmcChnl* dev_ch, uint32_t ip);  // network order
int32_t VMC_SetIpAddrList(VmcChnl* dev_ch, uint8_t count, const uint32_t* ips);
int32_t VMC_EnableARP(VmcChnl* dev_ch);
int32_t VMC_EnableICMP(VmcChnl* dev_ch);
// Checks every bus record the count names, then sends the bus mode.
int32_t VMC_SelectTdm(VmcChnl* dev_ch, const VmpTdmParams* t);
int32_t VMC_TdmEnableBus(VmcChnl* dev_ch, uint8_t count);
int32_t VMC_SetupTdmParam(VmcChnl* dev_ch, const VmpTdmBus* b);

// ---- test paths ----

int32_t VMC_VoIPLoopback(VmcChnl* ch, uint32_t type, uint16_t peer_chnl);
int32_t VMC_ThcModeEnable(VmcChnl* ch);
int32_t VMC_ThcRedirectRx(VmcChnl* ch, uint16_t peer_timeslot);

// ---- tones and caller ID: mspcmds_tone.cpp ----

// ---- conferences: mspcmds_conf.cpp ----

// A refused send is returned (the destroy then awaits no reply).
int32_t VMC_DestroyPart(VmcChnl* dev_ch, uint16_t part_chnl, uint16_t conf_no);
int32_t VMC_MuteParticipant(VmcChnl* dev_ch, uint16_t part_chnl, uint16_t conf_no, uint16_t mute);
int32_t VMC_HoldParticipant(VmcChnl* ch, uint16_t part_chnl, uint16_t conf_no, uint16_t hold, uint16_t src_part);
