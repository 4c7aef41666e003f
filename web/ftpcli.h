// FTP client of the firmware download ordered by the peer: login, an
// active or passive data connection, RETR of the ROM-code file into
// /home/ZV<code>down.rom, installation, QUIT TRUE/FALSE, reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

#include "platform/fd.h"

constexpr uint16_t kFtpServerPort = 21;
constexpr uint16_t kFtpControlPort = 6790;
constexpr uint16_t kFtpDataPort = 6789;
constexpr int kFtpTimeoutTicks = 3000;  // 30 s in 10 ms ticks
constexpr int kFtpRcvBuf = 16000;
constexpr int kFtpStaging = 65536;
constexpr int kFtpBufferSize = 73728;
constexpr int kFtpAttempts = 3;

struct FtpReplyStep {
  int32_t step;
  const char* code;
  const char* command;
};
extern const FtpReplyStep g_FtpReplySteps[10];

struct FtpClientState {
  UniqueFd control;
  int32_t connected;
  char reply[512];
  uint32_t lastActivity;  // 10 ms ticks
  int32_t announcedSize;  // from "150"; 0 = not announced
  uint8_t upgradeDone;
  uint8_t passive;
  sockaddr_in server;
  uint8_t dataPending;
  UniqueFd dataListen;
  UniqueFd data;
  uint8_t dataBuffer[2048];
  uint8_t* staging;  // kFtpBufferSize bytes
  int32_t chunkLength;
  int32_t staged;
  int32_t written;
  int32_t step;  // -1 idle
  uint8_t ownAddress[4];
  uint16_t dataPort;  // network order
  uint16_t serverDataPort;  // network order
  uint32_t serverDataAddress;  // network order
  UniqueFd file;
  // Reply lines not yet taken (a read may hold several).
  char pending[1024];
  size_t pendingLength;
  uint64_t received;
  uint8_t dataEnded;  // the data connection reached its end
};
extern FtpClientState strFTPCliSocket;

int FTPClientStart();
void* _FtpClientThread(void*);
// Opens one attempt's control connection to strFTPCliSocket.server from
// the own address and port 6790; 1 when connected.
int _FTPOpenControl();
uint8_t _FTPCLI_ProcessCMD();
uint8_t _FTPCliDataSocketProcess();
int _SendData_NonBlock(int sock, const char* text, int length, int* lastResult);
int _CheckTimeOut(uint32_t start, uint32_t ticks);
void _SetCurrnetTime(uint32_t* out);
void _FTPSleep10msBase(int n);
// The server the attempts connect to: a dotted IPv4 address (0.0.0.0 when
// the text is none) and a TCP port.
void _FTPSetServerAddr(const char* address, uint16_t port);
int _FTPGetIPAddress(uint32_t* out);
int _FTPGetMACAddress(uint8_t out[6]);
int _MakeDataListenSocket();
int _FTPCliDataSocketAccept();
int _FTPGetDataServInfo(const char* reply, uint32_t* address, uint16_t* port);
int _FTPNonBlockConnect(int sock, uint32_t address, uint16_t port);
int _FTPCliSocketClose();
// The downloaded file's board path.
const char* FtpDownloadPath();
