// DSP bring-up: Vmp_Init_Dev brings the media processor into service once
// at start-up (library, device, SPU code check, relay, TDM, the device's
// Ethernet and IPv4 identity, packet rules of its network interfaces,
// multicast groups, SPU control word); the interface selection and packet
// rules it programs.
#pragma once

#include <cstdint>

#include "dsp/mspcmds.h"
#include "voice/voice_if.h"

extern int32_t g_lastLanId;  // interface last selected on the DSP; -1 at load
// The destination MAC of the device's own packets (an installation setting:
// key DSPDESTMAC, 12 hex digits; missing: the host interface eth1's MAC,
// where the kernel relay takes the DSP's packets).
extern uint8_t g_aucDesMacAddr1[6];
// The TDM bus set-up of the bring-up; the line start-up sets the bus's U1
// and U2 by board type (SLTG_InitTimeValues).
extern VmpTdmParams astTdmSetupParams_g;

int Vmp_Init_Dev();
uint32_t RdPsysHostIpAddr();
int vmp_selectNIF(uint32_t nif);
int vmp_setupRtpPortRange(uint32_t nif, uint16_t first, uint16_t last);
int vmp_pktRuleConfigDestIpUdpPort(uint32_t nif, uint32_t ipv4_host, uint16_t first, uint16_t last);
int vmp_setDefaultDest(uint32_t nif, uint16_t dest);
int vmp_setDefaultPktDest(uint32_t nif, uint16_t value, uint16_t dest);
// Word 4 of row 41 from the configuration switches.
uint16_t Vmp_SpuControlWord();
