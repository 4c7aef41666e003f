// Restart (1), peer-wide restart (30), peer information (10), own MAC
// change (86) and peer MAC change (112), and the sender check of the
// control messages that change the peer, the own address or MAC, or start
// a firmware download.
#pragma once

#include <cstdint>

void Cmd_Restart(int port, const uint8_t* ie, int len);
void HUBP_Restart(int port, const uint8_t* ie, int len);
// Message 10 (from a trusted sender); the restarts take the same elements
// with take_peer_info once they have checked the sender.
void Parse_HUBP_Info_Set(int port, const uint8_t* ie, int len);
void take_peer_info(const uint8_t* ie, int len);
void Mac_Change(const uint8_t* ie, int len);
void Set_QYMac_Change(int port, const uint8_t* ie, int len);

extern char g_szCQYMacAddr[13];
extern char g_geocqymac[8][13];
extern char g_szLQYMacAddr[13];

// Sender of the message being handled (host order, 0 = unknown), taken by
// the dispatcher from the queue message's address list.
void IpktsSetSender(uint32_t host_addr);
uint32_t IpktsSenderOf(const uint8_t* qmsg, int n);
// 1 when the sender is the peer or a call manager the peer named.
int IpktsSenderTrusted();
