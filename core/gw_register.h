// Registration with the peer.
//
// Process_DAXLRegIPKTS: first attempt after Reg_InitSchedule's delay (set by
// start-up configuration once the own MAC is known). Reg_IPKTS_Msg goes to
// all modules while no peer address is stored. Parse_CallID_Set writes
// template words through PassThru_SetWord; a missing private network or mask
// changes no netmask and adds no route.
#pragma once

#include <cstdint>

// One tick of the registration schedule (unregistered, link up).
void Process_DAXLRegIPKTS();
// Sends one registration: to the peer's address (unicast 1) or to all
// modules; without a known peer address it goes to all modules.
int Reg_IPKTS_Msg(uint8_t unicast, uint8_t start_point);
// Builds the registration IE list into out; returns its length.
int Reg_BuildIEs(uint8_t* out, int size, uint8_t start_point);
// Handler of message 31 from the peer.
// True when the area carries IE 1 with a MAC that is not this gateway's
// (also when IE 1 is cut short): a message for another gateway.
bool IpktsOtherGateway(const uint8_t* ie, int len);
void CallID_Set_Ack(int port, uint8_t slot, const uint8_t* ie, int len);
// Applies the data of an accepted acknowledgement; may reset the gateway.
void Parse_CallID_Set(int port, int len, const uint8_t* ie);
// The first delay of the schedule, from the mode and the own MAC.
void Reg_InitSchedule();
// Takes the result of NAT discovery: done (16) the mapped address and the
// peer's NAT environment, ended (32) no mapped address.
void Reg_StunResult(uint32_t state);

extern uint8_t g_bSetCallID, g_bSetCadence;
extern int32_t RetrySec;      // ticks until the next attempt
extern int32_t g_iRetryCnt;   // attempts in this cycle (shared with polling)
extern uint8_t g_bUniCast;
extern uint8_t g_oTempHUBPMacAddr[7];
extern char g_szCQYIpAddr[20];
extern char g_geocqyip[8][20];
extern char g_szLQYIpAddr[20];
extern uint32_t g_dwHUBPNetMaskAddr, g_dwPrivateIpAddr, g_dwPrivateNetMaskAddr;
extern uint32_t g_dw2ndPrivateIpAddr, g_dw2ndPrivateNetMaskAddr;
extern uint32_t g_ulSTUNMappedIPAddr;  // host order, 0 = none
extern uint16_t g_usSTUNMappedPort;
extern uint8_t g_blHUBMinNATEnv;
extern char g_oResetCnt[5];
