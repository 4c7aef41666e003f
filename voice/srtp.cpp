// SRTP contexts of call and conference legs in the relay driver, the
// records of what is installed (SavedSrtp, SavedConfSrtp), the install and
// refresh rule of a call leg, and the DSP's sequence/rollover set that
// precedes a transmit context. Master keys are never traced.
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "board/bsp.h"
#include "platform/log.h"
#include "voice/passthru_table.h"
#include "voice/relay.h"
#include "voice/security.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

// Installs and removes SRTP contexts through the packet filter's ioctl and keeps, per port,
// connect index and direction, the peer that each context was set up for. Call and conference legs
// share the same helpers but pass different tables, so one port can be recorded in both. A removal
// is built from the record rather than from the caller's data, which is why the record must still
// hold the old peer when it runs. The last two functions work on the DSP side, through
// pass-through commands for a connection.
SavedSrtpLeg SavedSrtp[32][2], SavedConfSrtp[32][2];

namespace {

// Returned for bad arguments, before a record or the driver is touched; kSrtpRefused means the
// ioctl itself failed.
constexpr int kSrtpInvalid = -99;
constexpr int kSrtpRefused = -2;
constexpr int kRowVoiceEnaDisable = 7;
constexpr int kRowSrtpKeyDerivation = 40;
constexpr int kRowSrtpEnable = 39;

const char* dir_name(int dir) { return dir == RELAY_DIR_RX ? "RX" : "TX"; }

// Brings the record and the driver into line for one direction of one leg. The port comes from
// info, so callers have no separate port argument to keep in step. An op other than SRTP_ADD is
// treated as a removal.
int srtp_setup(SavedSrtpLeg (&saved)[32][2], bool conf, const SrtpInfo* info, int index, int dir, int op) {
  // The -1 only gives the trace below a port to print when info is null.
  int port = info ? info->port : -1;
  // The connect index selects the record: outside 1-2 it would name none.
  if (!info || dir < 1 || dir > 2 || port > 31 || index < 1 || index > 2) {
    if (conf) GWLOG(1, "Invalid channel(%d) or Dir(%d) or ConnectPort(%d)\n", port, dir, index);
    else GWLOG(1, "Invalid channel(%d) or Dir(%d)\n", port, dir);
    return kSrtpInvalid;
  }
  SavedSrtpLeg& s = saved[port][index - 1];
  if (op == SRTP_ADD) {
    // The direction doubles as a bit mask, which works because the check above limits it to 1 or
    // 2: with both directions installed UseFlag is 3, and removing direction 1 leaves 2.
    s.UseFlag |= static_cast<uint32_t>(dir);
    if (dir == RELAY_DIR_RX) {
      s.RxIp = info->ip;
      s.RxPort = info->udpPort;
      s.RxSsrc = info->ssrc;
    } else {
      s.TxIp = info->ip;
      s.TxPort = info->udpPort;
      s.TxSsrc = info->ssrc;
    }
  } else {
    s.UseFlag &= ~static_cast<uint32_t>(dir);
  }
  if (conf)
    GWLOG(1, "IN vm_ConfSrtpSetup SavedConfSrtp[%d].UseFlag = %d/%d\n", port, saved[port][0].UseFlag,
          saved[port][1].UseFlag);

  // Zeroed first, so a removal passes no key, salt or policy, and an SSRC that was not given stays
  // 0.
  netc::SrtpCtxArg a{};
  a.flags = dir == RELAY_DIR_TX ? uint32_t{netc::kSrtpTx} : 0u;
  a.ip = info->ip;
  a.port = info->udpPort;
  if (op == SRTP_ADD) {
    // Adds and removals use different "no SSRC" values, so each branch tests its own. Without the
    // flag, the ssrc field carries no meaning for the request.
    if (info->ssrc != kSrtpNoSsrcAdd) {
      a.flags |= netc::kSrtpSsrcGiven;
      a.ssrc = info->ssrc;
    }
    a.policy0 = netc::kSrtpPolicy0;
    a.policy1 = netc::kSrtpPolicy1;
    std::memcpy(a.master_key, info->masterKey, sizeof a.master_key);
    std::memcpy(a.master_salt, info->masterSalt, sizeof a.master_salt);
    a.fixed = netc::kSrtpFixed;
  } else if (info->ssrc != kSrtpNoSsrcDel) {
    a.flags |= netc::kSrtpSsrcGiven;
    a.ssrc = info->ssrc;
  }
  int r = bsp::dev_ioctl(g_fdIpFilter, netc::IOCTL_SET_SRTP, &a);
  // errno is read at once, before the wiping and tracing calls can change it. EIO stands in when
  // the call failed but left errno at 0, so a failure is not traced as 0.
  int err = r != 0 ? (errno ? errno : EIO) : 0;
  // The stack copy of the key material is wiped on success and failure alike. explicit_bzero is
  // used because a plain memset on a variable that is not read again may be optimised away.
  explicit_bzero(a.master_key, sizeof a.master_key);
  explicit_bzero(a.master_salt, sizeof a.master_salt);
  // The trace shows the negated return value for an add but the negated errno for a removal: with
  // r = -1 and errno 5, an add prints 1 and a removal -5.
  int shown = op == SRTP_ADD ? -r : -err;
  if (op == SRTP_ADD && r != 0) GWLOG(1, "errRtp = %d\n", shown);
  if (conf)
    GWLOG(1, op == SRTP_ADD ? "[Conf SRTP]  : P(%d/%d) %s, ADD, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r"
                            : "[Conf SRTP]  : P(%d/%d) %s, DEL, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r",
          port, index, dir_name(dir), static_cast<unsigned long>(a.ip), a.port, a.ssrc, shown, 0);
  else
    GWLOG(1, op == SRTP_ADD ? "[SRTP] (%d/%d) : %s, ADD, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r"
                            : "[SRTP] (%d/%d) : %s, DEL, ip=%lx, rport=%d, ssrc=%08x, errRtp=%d, errRtcp=%d\n\r",
          port, index, dir_name(dir), static_cast<unsigned long>(a.ip), a.port, a.ssrc, shown, 0);
  return r != 0 ? kSrtpRefused : 0;
}

// Gives 1 when the address, UDP port or SSRC differs from the record, otherwise 0. Bad arguments
// also give 0, so a caller reads them as "nothing to update". UseFlag is not consulted; the caller
// has to know that the context is installed.
int check_param(const SavedSrtpLeg (&saved)[32][2], int index, int dir, const SrtpInfo* info) {
  if (!info || info->port > 31 || index < 1 || index > 2) return 0;
  const SavedSrtpLeg& s = saved[info->port][index - 1];
  if (dir == RELAY_DIR_RX) return s.RxIp != info->ip || s.RxPort != info->udpPort || s.RxSsrc != info->ssrc;
  if (dir == RELAY_DIR_TX) return s.TxIp != info->ip || s.TxPort != info->udpPort || s.TxSsrc != info->ssrc;
  return 0;
}

// Rebuilds the removal request from what the last add recorded, so the caller needs neither the
// old peer nor its key. The result is 0 when that direction is not installed, which makes a
// repeated call harmless.
int delete_saved(SavedSrtpLeg (&saved)[32][2], bool conf, int port, int index, int dir, uint32_t* ssrc) {
  if (port < 0 || port > 31 || index < 1 || index > 2 || dir < 1 || dir > 2) return kSrtpInvalid;
  const SavedSrtpLeg& s = saved[port][index - 1];
  SrtpInfo info{};
  info.port = static_cast<uint8_t>(port);
  info.ip = dir == RELAY_DIR_RX ? s.RxIp : s.TxIp;
  info.udpPort = dir == RELAY_DIR_RX ? s.RxPort : s.TxPort;
  info.ssrc = dir == RELAY_DIR_RX ? s.RxSsrc : s.TxSsrc;
  // Handed out before the conversion and the UseFlag test below, so the caller gets the SSRC as
  // recorded, even when there is nothing to remove.
  if (ssrc) *ssrc = info.ssrc;
  // An add's "no SSRC" is a removal's 0: the removal then names the context.
  if (info.ssrc == kSrtpNoSsrcAdd) info.ssrc = kSrtpNoSsrcDel;
  if (!(s.UseFlag & static_cast<uint32_t>(dir))) return 0;
  return srtp_setup(saved, conf, &info, index, dir, SRTP_DELETE);
}

}  // namespace

int vm_CallSrtpSetup(const SrtpInfo* info, int index, int dir, int op) {
  return srtp_setup(SavedSrtp, false, info, index, dir, op);
}

int vm_ConfSrtpSetup(const SrtpInfo* info, int index, int dir, int op) {
  return srtp_setup(SavedConfSrtp, true, info, index, dir, op);
}

int CheckSrtpParam(int index, int dir, const SrtpInfo* info) { return check_param(SavedSrtp, index, dir, info); }

int CheckConfSrtpParam(int index, int dir, const SrtpInfo* info) {
  return check_param(SavedConfSrtp, index, dir, info);
}

int vm_CallSrtpDeleteSaved(int port, int index, int dir, uint32_t* ssrc) {
  return delete_saved(SavedSrtp, false, port, index, dir, ssrc);
}

int vm_ConfSrtpDeleteSaved(int port, int index, int dir, uint32_t* ssrc) {
  return delete_saved(SavedConfSrtp, true, port, index, dir, ssrc);
}

// Adds the context if the direction is not in use, does nothing if the peer is unchanged, and
// otherwise removes the old context and adds the new one. info->port must equal port: the flag
// test and the removal go by port, the comparison and the add by info->port.
int vm_CallSrtpRefresh(int port, int index, int dir, const SrtpInfo* info) {
  if (!info || port < 0 || port > 31 || index < 1 || index > 2 || dir < 1 || dir > 2) return kSrtpInvalid;
  const SavedSrtpLeg& s = SavedSrtp[port][index - 1];
  if (!(s.UseFlag & static_cast<uint32_t>(dir))) {
    if (dir == RELAY_DIR_TX) VMP_RTP_Seq_Set(port, g_uiConId[port]);
    int r = vm_CallSrtpSetup(info, index, dir, SRTP_ADD);
    GWLOG(1, "%d = 30. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n", r, port, index, dir_name(dir),
          static_cast<unsigned long>(info->ssrc));
    return r;
  }
  int changed = CheckSrtpParam(index, dir, info);
  GWLOG(1, "if (%d) is 0, do not update srtp info\n", changed);
  if (!changed) return 0;
  uint32_t old = 0;
  // Must come before the add, which overwrites the record with the new peer and so loses the
  // address and SSRC that name the old context. The result is only traced; the add follows either
  // way.
  int r = vm_CallSrtpDeleteSaved(port, index, dir, &old);
  GWLOG(1, "%d = 31. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_DELETE)\n", r, port, index, dir_name(dir),
        static_cast<unsigned long>(old));
  if (dir == RELAY_DIR_TX) VMP_RTP_Seq_Set(port, g_uiConId[port]);
  r = vm_CallSrtpSetup(info, index, dir, SRTP_ADD);
  GWLOG(1, "%d = 31. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx)SRTP_ADD)\n", r, port, index, dir_name(dir),
        static_cast<unsigned long>(info->ssrc));
  return r;
}

// Removes a port's call contexts through the driver, then resets its records. Conference records
// are only cleared, so a conference context has to be removed earlier: afterwards
// vm_ConfSrtpDeleteSaved finds no flag and returns 0 without asking the driver.
void va_ReleasePortSrtp(int port) {
  if (port < 0 || port > 31) return;
  for (int index = 1; index <= 2; index++)
    for (int dir = RELAY_DIR_RX; dir <= RELAY_DIR_TX; dir++) {
      if (!(SavedSrtp[port][index - 1].UseFlag & static_cast<uint32_t>(dir))) continue;
      uint32_t ssrc = 0;
      int r = vm_CallSrtpDeleteSaved(port, index, dir, &ssrc);
      GWLOG(1, "%d = 33. vm_CallSrtpSetup(port(%d/%d), %s, ssrc(%lx), SRTP_DELETE)\n", r, port, index, dir_name(dir),
            static_cast<unsigned long>(ssrc));
    }
  for (int leg = 0; leg < 2; leg++) {
    // The old peer stays in the call record, but with no flag set the next refresh takes the add
    // path and does not compare against it.
    SavedSrtp[port][leg].UseFlag = 0;
    SavedConfSrtp[port][leg] = SavedSrtpLeg{};
  }
}

int VMP_RTP_Seq_Set(int port, int conn) {
  PassThruCmd cmd{};
  cmd.flags = 0x000B;
  cmd.size = 12;
  cmd.channel = static_cast<uint16_t>(port);
  cmd.fifo_len = 12;
  // Six 16-bit words make the 12 bytes given in size and fifo_len; the third word, 0x80E8, is the
  // function code.
  const uint16_t words[6] = {0x000C, 0x0200, 0x80E8, 0, 0, 0};
  std::memcpy(cmd.ausFifo, words, sizeof words);
  int r = PassThru_Send(static_cast<uint32_t>(conn), PASSTHRU_CONN, cmd);
  // The code -68012 is kept out of the trace but still returned to the caller.
  if (r != 0 && r != -68012) GWLOG(1, "Set_PassThru_ROC_Seq_Set Failed (%x)\n", static_cast<unsigned>(r));
  return r;
}

// Patches the port's key bytes into the key derivation template and sends it last, after the two
// enable commands. With enable 0, or a port outside 0-31, nothing is sent and the result is 0.
// Only the last command's result is returned.
int SetSrtpKey(int enable, int conn, int, int port) {
  if (!enable || port < 0 || port > 31) return 0;
  Set_PassThru_Cmd_ConID(conn, kRowVoiceEnaDisable);
  const uint8_t* k = g_dwIPSecEncKey[port];
  // Each word takes two key bytes, high byte first: 0x12, 0x34 becomes 0x1234. The template keeps
  // its patches between calls, so the words have to be rewritten for each port.
  for (int i = 0; i < 8; i++)
    PassThru_SetWord(kRowSrtpKeyDerivation, 16 + i, static_cast<uint16_t>(k[2 * i] << 8 | k[2 * i + 1]));
  for (int i = 0; i < 7; i++)
    PassThru_SetWord(kRowSrtpKeyDerivation, 24 + i, static_cast<uint16_t>(k[8 + 2 * i] << 8 | k[8 + 2 * i + 1]));
  Set_PassThru_Cmd_ConID(conn, kRowSrtpEnable);
  return Set_PassThru_Cmd_ConID(conn, kRowSrtpKeyDerivation);
}
