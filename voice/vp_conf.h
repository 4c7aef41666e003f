// Conferences of a port with its two far ends: the 31 rooms, their DSP
// conference and participants, the connect and disconnect of a conference
// leg, and the participant through which a tone reaches a port's room.
#pragma once

#include <cstdint>

constexpr int kConfRooms = 31;  // rooms 1-31 of g_stConfRoom

struct ConfRoom {
  uint32_t dwKey;         // IE 110 key as received; 0 = free
  uint8_t ConfRoomPort;   // the port that opened the room (its TDM-side participant)
  uint8_t oMemCnt;        // IP-side participants
  uint32_t adwPartId[2];  // IP-side participant of connect index 1 and 2; 0 = none
  uint8_t PartPort[2];    // 255
};
extern ConfRoom g_stConfRoom[kConfRooms + 2];

// DSP ids (set at start): conference 1000 + room, TDM-side participant
// 3000 + port, IP-side participant 2000 + 2 x port + leg.
extern uint32_t g_auiConfId[32], g_auiRPartId[64], g_auiLPartId[32];

// Start: the ids above, every room free.
void Conf_InitIds();

// Directions connected per port and leg in conference mode (1 RX, 2 TX).
extern uint8_t g_oConnectedConfRxTx[32][2];

// Index 1-31 of the first room holding the key (0 finds a free room), 0
// when none.
int IsConfRoom(uint32_t key);
// The first free room, now the key's and the port's; 0 when all are in use.
int SetConfRoom(uint32_t key, int port);
// The connection id through which a tone reaches the port's conference,
// 0 when the port is in none.
uint32_t IsMemberConfRoom(int port);

int Vmp_Create_Conference(int room);
void Create_TDMSide_Part(int room, int port, int index);
int Destroy_Participant(int room, uint32_t part_id);
int Destroy_Conf_Room(int room);
// Removes one leg's participant and, after the last, the room.
int Vmp_Destroy_Conference(int room, int index);
int Vmp_Destroy_SRTPConference(int room, int index);

// What IE 110 of a connect (disconnect 0) or disconnect (1) asks of the
// port: -1 the message names another port's room and is dropped, 0 a call
// message, 1 a conference message of key *key.
int ConfKeyOfMessage(int port, const uint8_t* ie, int len, int disconnect, uint32_t* key);
void Dev_Connect_Conference(int port, const uint8_t* ie, int len);
// The conference part of a disconnect whose key is the port's own room.
void Dev_Disconnect_Conference(int port, const uint8_t* ie, int len);
