// TFTP client (read requests, octet mode, 512-byte blocks) with the
// per-block CRC-32 variant and the upgrade confirmation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

constexpr uint32_t kTftpTag = 0x67899876;
constexpr uint16_t kTftpPort = 69;

enum : int32_t {
  TFTP_STATE_OPEN = 1,
  TFTP_STATE_REQ_SENT = 2,
  TFTP_STATE_DATA = 3,
  TFTP_STATE_LAST = 4,
  TFTP_STATE_FAILED = 5,
};
enum : int32_t {
  TFTP_ERR_BAD_STATE = 100,
  TFTP_ERR_SEND = 101,
  TFTP_ERR_REQUESTS = 102,
  TFTP_ERR_TIMEOUT = 103,
};
enum : uint16_t { TFTP_RRQ = 1, TFTP_DATA = 3, TFTP_ACK = 4, TFTP_ERROR = 5 };

struct TftpSession {
  uint32_t dwTag;
  int32_t state;
  int32_t error;
  int32_t iSocket;
  uint32_t dwServerIp;  // host order
  int32_t iRequestLength;
  uint8_t abRequest[104];
  int32_t iRequestCount;
  uint16_t wNextBlock;
  sockaddr_in xServerAddr;
};

// A transfer that has sent its read request, or null (name missing or 64
// characters or more, address 0 or broadcast, no socket).
TftpSession* TftpOpen(uint32_t serverNet, const char* name);
// Bytes of the next block placed at buf, 0 at the end of the file or on
// failure; max between 1501 and 65534.
int TftpRead(TftpSession* t, uint8_t* buf, int max);
int TftpReadWithCRC(TftpSession* t, uint8_t* buf, int max);
// The receivers behind TftpRead and TftpReadWithCRC: the next block (the
// CRC variant checks the CRC-32 each DATA packet carries before its data
// and returns the data alone), acknowledged, duplicates re-acknowledged
// once it is quiet, the request or the last acknowledgement sent again
// after 7.5, 15 and 22.5 s of silence, 0 after 30 s.
int _TftpGetBlock(TftpSession* t, uint8_t* buf, int max);
int _TftpGetBlockWithCRC(TftpSession* t, uint8_t* buf, int max);
void TftpUpgradeOK(TftpSession* t);
void TftpClose(TftpSession* t);
void TftpAbort(TftpSession* t, uint16_t code);
uint32_t TftpStatus(const TftpSession* t);

// CRC-32, polynomial 0x04C11DB7 MSB first, no reflection, no final XOR.
uint32_t EccCrc32(uint32_t crc, const uint8_t* data, size_t len);
