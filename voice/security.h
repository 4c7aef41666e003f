// SRTP and IPsec control: the security IEs of a connect, key deciphering,
// the SRTP contexts and IPsec security associations in the relay driver.
#pragma once

#include <cstdint>

// ---- key deciphering ----
// Runs the driver's cipher over len bytes (at most 2048): type 1 DES,
// 2 3DES, 3-5 AES-128/192/256; the vector is 8 bytes. 0, the errno of the
// refused request, or -1 for a bad type or length. The output is written
// only on success; in and out may be the same buffer.
int vm_VpnMakeKey(const uint8_t* in, uint8_t* out, int len, const uint8_t* key, const uint8_t* iv,
                  int type, int flag);

// ---- the security IEs of a connect (86 flags, 83 SPI, 84 mode, 85 key) ----
enum : uint8_t {
  SEC_FLAG_SRTP = 0x10,
  SEC_FLAG_NO_IPSEC = 0x04,
  SEC_FLAG_SECOND_SA = 0x08,
};
struct ConnectSecurity {
  bool bSrtp;     // install an SRTP context
  bool bIpsec;    // install an IPsec SA
  // Protection was asked for but cannot be given (no or short key
  // material, no key-transport key, a refused decipher): the caller must
  // not carry this direction's media at all.
  bool bRefused;
  uint8_t oFlags;      // IE 86
  uint32_t dwSpi;      // host order
  uint8_t oAlgorithm;  // IE 84: 2 3DES, else DES
  uint8_t aoKey[40];   // IPsec key bytes (24 used)
  uint8_t aoMasterKey[16];
  uint8_t aoMasterSalt[14];
};
// Evaluates the IE area of a connect. far_ip: the far end, network order.
// conference: the conference connect's rules (SRTP without the own-address
// check, its own trace). Returns out->bRefused ? -1 : 0.
int va_EvalConnectSecurity(int port, const uint8_t* ie, int len, uint32_t far_ip, bool conference,
                           ConnectSecurity* out);

// ---- IPsec ----
struct IpsecSaRecord {
  uint32_t dwSpi;  // 0 = no SA
  uint32_t dwIp;
  uint16_t wPort;
};
extern IpsecSaRecord g_dwIPSecSPI_Rx[32][2], g_dwIPSecSPI_Tx[32][2];
// Key material of the port's last SRTP connect (read only by SetSrtpKey).
extern uint8_t g_dwIPSecEncKey[32][40];
void va_ClearIpsecRecords(int port);
// leg = connect index - 1; dirs: bit 1 RX, 2 TX; ip and udp_port host
// order; algorithm 2 3DES else DES; spi 0 removes the recorded SA.
int va_SetupIpsec(int port, int leg, int dirs, uint32_t ip, uint16_t udp_port, int algorithm,
                  uint32_t spi, const uint8_t* key, int flags);

// ---- SRTP ----
constexpr uint32_t kSrtpNoSsrcAdd = 0xFFFFFFFF;  // SSRC "none" when adding
constexpr uint32_t kSrtpNoSsrcDel = 0;           // SSRC "none" when removing
struct SrtpInfo {
  uint8_t port;
  uint32_t ip;       // host order
  uint16_t udpPort;  // host order
  uint32_t ssrc;     // host order
  uint8_t masterKey[16];
  uint8_t masterSalt[14];
};
struct SavedSrtpLeg {
  uint32_t UseFlag;  // bit 1 RX installed, 2 TX installed
  uint32_t RxIp;
  uint16_t RxPort;
  uint32_t RxSsrc;
  uint32_t TxIp;
  uint16_t TxPort;
  uint32_t TxSsrc;
};
extern SavedSrtpLeg SavedSrtp[32][2], SavedConfSrtp[32][2];
enum : int { SRTP_DELETE = 0, SRTP_ADD = 1 };

// 0, -2 refused by the driver, -99 invalid request.
int vm_CallSrtpSetup(const SrtpInfo* info, int index, int dir, int op);
int vm_ConfSrtpSetup(const SrtpInfo* info, int index, int dir, int op);
// 1 when the installed context differs from info in IPv4, port or SSRC.
int CheckSrtpParam(int index, int dir, const SrtpInfo* info);
int CheckConfSrtpParam(int index, int dir, const SrtpInfo* info);
// Removes the installed call context of that leg and direction, described
// by its saved values; the result of vm_CallSrtpSetup (0 when none is
// installed) and the saved SSRC.
int vm_CallSrtpDeleteSaved(int port, int index, int dir, uint32_t* ssrc);
int vm_ConfSrtpDeleteSaved(int port, int index, int dir, uint32_t* ssrc);
// Installs or refreshes a call leg's context (connect): info carries the
// SSRC, key and salt. The result of the last add, or 0 when unchanged.
int vm_CallSrtpRefresh(int port, int index, int dir, const SrtpInfo* info);
// Channel teardown: removes every installed call context of the port and
// clears both call and conference records.
void va_ReleasePortSrtp(int port);

// DSP sequence/rollover set that precedes a transmit context.
int VMP_RTP_Seq_Set(int port, int conn);
int SetSrtpKey(int enable, int conn, int unused, int port);
