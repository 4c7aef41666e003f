// Sending the pass-through templates (see passthru.h). A row is patched,
// merged and copied under g_mtxPassThru and the copy is sent, so the main
// loop, the T.38 threads, the console and the LLDP agent never send one
// another's words and no lock is held while the DSP answers. A failed send
// is only traced; state changes as if it had succeeded.
#include "voice/passthru.h"

#include <cstring>

#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_misc.h"
#include "core/base/gw_peervals.h"
#include "platform/log.h"
#include "voice/passthru_table.h"
#include "voice/voice_if.h"
#include "voice/vp_ports.h"

uint32_t g_uiDevID = 0;
// Running tone-detector word of each port. The enable and disable rows in merge set or clear only
// their own bits, so fax and tone detection can be switched independently.
uint16_t g_wToneCtrl_Fifo4[kVoicePorts] = {
    0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F,
    0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};
// One value for all ports, ORed into word 4 of VOIP_VOICE_OPT_ENABLE when that row is sent.
uint8_t g_TDMCodec = 1;
uint16_t g_wPacket_Codec_Fifo5[kVoicePorts];
uint16_t g_wPacket_Ssrc_Fifo9[kVoicePorts], g_wPacket_Ssrc_Fifo10[kVoicePorts];
// Holds levels from g_GainLevel, not indexes. It is kept because one command carries both
// directions, so a transmit change must repeat the receive level.
int16_t g_CurrentRxGain[kVoicePorts] = {-50, -50, -50, -50, -50, -50, -50, -50, -50, -50, -50,
                                        -50, -50, -50, -50, -50, -50, -50, -50, -50, -50, -50,
                                        -50, -50, -50, -50, -50, -50, -50, -50, -50, -50};
uint8_t g_udtrace = 0;
// Set to 1 once a port's trace streams were enabled, so that Vmp_Destroy_UDTrace still stops them
// if g_udtrace has been turned off meanwhile.
uint8_t g_udsetch[kVoicePorts];

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool valid_port(int port) { return port >= 0 && port < kVoicePorts; }
bool valid_row(int row) { return row >= 0 && row < kPassThruRows; }

// The port's words into the rows that carry them (the caller holds the lock).
void merge(int port, int row, PassThruCmd& r) {
  // The row is the shared template, so the words written here stay in it after the send; the next
  // port to send the same row overwrites them with its own.
  uint16_t* f = r.ausFifo;
  // A reference, so the tone cases below update the port's stored word as well as the row.
  uint16_t& tone = g_wToneCtrl_Fifo4[port];
  switch (row) {
    case VOIP_VOICE_ENA_ENABLE:
      f[5] = static_cast<uint16_t>(g_wPacket_Codec_Fifo5[port] | 0x80);
      f[9] = g_wPacket_Ssrc_Fifo9[port];
      f[10] = g_wPacket_Ssrc_Fifo10[port];
      break;
    case VOIP_VOICE_OPT_ENABLE:
      // A fixed jitter buffer changes the port's stored words, not just this command, and clearing
      // the flag later does not restore them here. For example, a stored 0x1410 becomes 0x1412 and
      // goes out as 0x1413 when g_TDMCodec is 1.
      if (g_bNonAdaptJitterSet[port]) {
        g_wPacket_Tx_Fifo4[port] |= 0x0002;
        g_wPacket_PLC_Fifo8[port] = 0;
      }
      f[4] = static_cast<uint16_t>(g_wPacket_Tx_Fifo4[port] | g_TDMCodec);
      f[5] = g_wPacket_Rx_Fifo5[port];
      f[8] = g_wPacket_PLC_Fifo8[port];
      break;
    case FAX_TONE_DETECT_ENABLE:
      tone |= 0x0016;
      GWLOG(1, "1. FAX_TONE_DETECT_ENABLE.. g_wToneCtrl_Fifo4[%d] = %x\r\n", port, tone);
      f[4] = tone;
      break;
    case FAX_TONE_DETECT_DISABLE:
      // Clears bits 1, 2 and 4 and leaves the rest: the initial 0x1F becomes 0x09, and enabling
      // again brings back 0x1F.
      tone &= static_cast<uint16_t>(~0x0016);
      GWLOG(1, "2. FAX_TONE_DETECT_DISABLE.. g_wToneCtrl_Fifo4[%d] = %x\r\n", port, tone);
      f[4] = tone;
      break;
    case TONE_DETECT_ENABLE:
      tone |= 0x0001;
      GWLOG(1, "TONE_DETECT_ENABLE... g_wToneCtrl_Fifo4[%d] = %x\r\n", port, tone);
      f[4] = tone;
      break;
    case TONE_DETECT_DISABLE:
      // Bit 0 alone belongs to this pair of rows, so 0x1F becomes 0x1E and the fax bits stay as
      // they were.
      tone &= static_cast<uint16_t>(~0x0001);
      GWLOG(1, "TONE_DETECT_DISABLE... g_wToneCtrl_Fifo4[%d] = %x\r\n", port, tone);
      f[4] = tone;
      break;
    default:
      break;
  }
}

// The copy of a template that goes out, after the caller's patch.
PassThruCmd snapshot(PassThruCmd& tmpl, const PassThruPatch& patch) {
  // The patch edits the table row itself, not the returned copy, so its words remain for later
  // sends of that row. The caller must hold g_mtxPassThru.
  if (patch) patch(tmpl);
  return tmpl;
}

int send_conn(uint32_t conn, const PassThruCmd& c) { return PassThru_Send(conn, PASSTHRU_CONN, c); }

void gain_trace(int port, const PassThruCmd& c) {
  GWLOG(1, "Set_PassThru_Cmd  : port:%d, cmd:0x%04x, RX_GAIN : %04x, TX_GAIN : %04x \r\n", port, c.ausFifo[2],
        c.ausFifo[4], c.ausFifo[5]);
}

}  // namespace

int Set_PassThru_Cmd(int port, int row) { return Set_PassThru_Cmd(port, row, nullptr); }

// Sends a row on the port's own connection. A bad port or row, or a port whose g_uiConId is
// negative, returns 0 without sending and without touching the template.
int Set_PassThru_Cmd(int port, int row, const PassThruPatch& patch) {
  if (!valid_port(port) || !valid_row(row)) return 0;
  PassThruCmd c;
  int32_t conn;
  {
    // The mutex is recursive, so a patch may itself call PassThru_GetWord or PassThru_SetWord
    // without blocking on its own thread.
    Lock g(g_mtxPassThru);
    conn = g_uiConId[port];
    if (conn < 0) {
      GWLOG(1, "Set_PassThru_Cmd : g_uiConId[%d] < 0 \r\n", port);
      return 0;
    }
    PassThruCmd& r = g_stPassThruCmds[row];
    // The patch runs before merge, so in the rows merge handles the port's words win: a patched
    // word 4 of VOIP_VOICE_OPT_ENABLE would be overwritten.
    if (patch) patch(r);
    merge(port, row, r);
    c = r;
  }
  GWLOG(1, "Set_PassThru_Cmd  : port:%d, cmd:0x%04x, type:%02d (%s) \r\n", port, c.ausFifo[2], row,
        Get_PassThru_Name(row));
  print_timestamp();
  int rc = send_conn(static_cast<uint32_t>(conn), c);
  if (!PassThru_Ok(rc)) GWLOG(1, "Set_PassThru_Cmd : FAIL = %d !!!!!!\r\n", rc);
  return rc;
}

int Set_PassThru_Cmd_ConID(int conn, int row) { return Set_PassThru_Cmd_ConID(conn, row, nullptr); }

// For callers that hold a connection number rather than a port. With no port there is no merge, so
// the row goes out with the words now in the table plus the patch. The connection number is not
// checked here.
int Set_PassThru_Cmd_ConID(int conn, int row, const PassThruPatch& patch) {
  if (!valid_row(row)) return 0;
  GWLOG(1, "Set_PassThru_Cmd_ConID : conid:%d, type:%d @@@@@@@\r\n", conn, row);
  PassThruCmd c;
  {
    Lock g(g_mtxPassThru);
    c = snapshot(g_stPassThruCmds[row], patch);
  }
  int rc = send_conn(static_cast<uint32_t>(conn), c);
  if (!PassThru_Ok(rc)) GWLOG(1, "Set_PassThru_Cmd_ConID : FAIL = %d !!!!!!\r\n", rc);
  return rc;
}

int Set_PassThru_Cmd_Device(int row) { return Set_PassThru_Cmd_Device(row, nullptr); }

// Like the connection form, but addressed to the device g_uiDevID; no port words are merged.
int Set_PassThru_Cmd_Device(int row, const PassThruPatch& patch) {
  if (!valid_row(row)) return 0;
  GWLOG(1, "Set_PassThru_Cmd_Device : type:%d **************\r\n", row);
  PassThruCmd c;
  {
    Lock g(g_mtxPassThru);
    c = snapshot(g_stPassThruCmds[row], patch);
  }
  int rc = PassThru_Send(g_uiDevID, PASSTHRU_DEVICE, c);
  if (PassThru_Ok(rc))
    GWLOG(1, "Set_PassThru_Cmd_Device SUCCESS\r\n");
  else
    GWLOG(1, "Set_PassThru_Cmd_Device Failed\r\n");
  return rc;
}

// An index out of range reads as 0, which a caller cannot tell from a word that is really 0.
uint16_t PassThru_GetWord(int row, int word) {
  if (!valid_row(row) || word < 0 || word >= kPassThruWords) return 0;
  Lock g(g_mtxPassThru);
  return g_stPassThruCmds[row].ausFifo[word];
}

// The change is permanent for the shared row and so reaches later sends on any port, except where
// a patch or merge writes the same word.
void PassThru_SetWord(int row, int word, uint16_t value) {
  if (!valid_row(row) || word < 0 || word >= kPassThruWords) return;
  Lock g(g_mtxPassThru);
  g_stPassThruCmds[row].ausFifo[word] = value;
}

// Sets the receive level from a table index and resends the stored transmit level with it. Indexes
// outside 1 to 46 are traced but change nothing.
int Set_PassThru_Gain(int port, int gain) {
  if (!valid_port(port)) return 0;
  if (g_oAutoFaxFlag[port])
    GWLOG(1, "Set_PassThru_Gain (Auto) : port:%d, gain:%d \r\n", port, kGainNeutral);
  else
    GWLOG(1, "Set_PassThru_Gain : port:%d, gain:%d \r\n", port, gain);
  if (gain < 1 || gain > 46) return 0;
  int16_t value = g_GainLevel[gain];
  uint8_t cur = g_oCurrentGain[port];
  // The stored index moves only when the level differs, so two indexes with equal levels keep the
  // earlier one. The bound on cur comes first because it protects the table lookup after it.
  if (cur >= kGainLevels || value != g_GainLevel[cur]) g_oCurrentGain[port] = static_cast<uint8_t>(gain);
  g_CurrentRxGain[port] = value;
  // At a stored index of 16 or less, g_IncGain keeps its previous value.
  if (g_oCurrentGain[port] > 16) g_IncGain[port] = static_cast<uint32_t>(kGainNeutral - g_oCurrentGain[port]);
  PassThruCmd c;
  {
    Lock g(g_mtxPassThru);
    PassThruCmd& t = g_stConDevGainCmd;
    t.ausFifo[4] = static_cast<uint16_t>(value);
    t.ausFifo[5] = g_CurrentTxGain[port];
    // Automatic fax forces the neutral level both ways in the command only; g_CurrentRxGain still
    // holds the requested level for later use.
    if (g_oAutoFaxFlag[port]) t.ausFifo[4] = t.ausFifo[5] = static_cast<uint16_t>(g_GainLevel[kGainNeutral]);
    c = t;
  }
  gain_trace(port, c);
  // In fax mode the new level is recorded but not sent, and the result is 0.
  if (g_bFaxMode[port]) return 0;
  return send_conn(static_cast<uint32_t>(g_uiConId[port]), c);
}

// Sets the transmit level from a table index. A nonzero store keeps it for later gain commands;
// with zero it goes into this one command and the next Set_PassThru_Gain returns to the stored
// level. Unlike that method, this one also sends in fax mode.
void Set_PassThru_TxGain(int port, int gain, int store) {
  if (!valid_port(port)) return;
  if (g_oAutoFaxFlag[port])
    GWLOG(1, "Set_PassThru_TxGain (Auto) : port:%d, gain:%d \r\n", port, kGainNeutral);
  else
    GWLOG(1, "Set_PassThru_TxGain : port:%d, gain:%d \r\n", port, gain);
  // Indexes outside the tables keep the stored transmit gain.
  PassThruCmd c;
  {
    Lock g(g_mtxPassThru);
    PassThruCmd& t = g_stConDevGainCmd;
    // The template is shared by all ports, so both gain words are filled again on each call;
    // otherwise another port's receive level would go out.
    t.ausFifo[4] = static_cast<uint16_t>(g_CurrentRxGain[port]);
    if (gain > 0 && gain < kGainLevels) {
      t.ausFifo[5] = static_cast<uint16_t>(g_GainTxLevel[gain]);
      if (store) g_CurrentTxGain[port] = t.ausFifo[5];
    } else {
      t.ausFifo[5] = g_CurrentTxGain[port];
    }
    // Comes after the store above, so the neutral override never ends up in g_CurrentTxGain.
    if (g_oAutoFaxFlag[port]) t.ausFifo[4] = t.ausFifo[5] = static_cast<uint16_t>(g_GainLevel[kGainNeutral]);
    c = t;
  }
  gain_trace(port, c);
  if (!PassThru_Ok(send_conn(static_cast<uint32_t>(g_uiConId[port]), c))) GWLOG(1, "Set_PassThru_TxGain Failed\r\n");
}

// Index 0 is accepted here, unlike in the receive and transmit gain methods. The level goes into
// its own template, and nothing is remembered per port.
int Set_PassThru_ECGain(int port, int gain) {
  if (!valid_port(port) || gain < 0 || gain >= kGainLevels) return 0;
  GWLOG(1, "Set_PassThru_ECGain : port:%d, gain:%d \r\n", port, gain);
  PassThruCmd c;
  {
    Lock g(g_mtxPassThru);
    g_stConDevECGainCmd.ausFifo[4] = static_cast<uint16_t>(g_GainLevel[gain]);
    c = g_stConDevECGainCmd;
  }
  return send_conn(static_cast<uint32_t>(g_uiConId[port]), c);
}

// Picks one of three ready-made device commands, index 0 to 2, and sends it unchanged. The copy is
// still taken under the lock.
int Set_PassThru_Redirect(int index) {
  if (index < 0 || index > 2) return 0;
  GWLOG(1, "Set_PassThru_Redirect : type:%d **************\r\n", index);
  PassThruCmd c;
  {
    Lock g(g_mtxPassThru);
    c = Redirect_Cmd[index];
  }
  return PassThru_Send(g_uiDevID, PASSTHRU_DEVICE, c);
}

// Sends the row to the device once per channel, with the channel number in word 4. A failure is
// traced and the loop goes on, so the result is that of the last channel, or 0 when there are no
// channels.
int Set_PassThru_TSMode(int row) {
  GWLOG(1, "Set_PassThru_TimeSlot_Mode : type:%d **************\r\n", row);
  int rc = 0;
  for (int i = 0; i < g_cMaxChannel; i++) {
    rc = Set_PassThru_Cmd_Device(row, [i](PassThruCmd& r) { r.ausFifo[4] = static_cast<uint16_t>(i); });
    if (!PassThru_Ok(rc)) GWLOG(1, "Set_PassThru_TSMode Failed\r\n");
  }
  return rc;
}

// Despite its name, g_bEchoCancelDisabled holds which canceller is in use: 0 none, 1 voice, 2 fax.
// Commands go out only when the state changes, so repeated calls are silent, while a port in fax
// state 2 gets the full voice sequence when on is set.
void Set_PassThru_EchoCancel(int port, int on) {
  if (!valid_port(port)) return;
  if (on) {
    if (g_bEchoCancelDisabled[port] != 1) {
      // Voice processing is stopped while the canceller is set up and started again by the last
      // row, which also carries the port's codec and SSRC words from merge. The jitter buffer row
      // is sent because the fax path replaces those options.
      Set_PassThru_Cmd(port, VOIP_VOICE_ENA_DISABLE);
      Set_PassThru_Cmd(port, VOIP_JB_OPT);
      if (g_DualFilterEnabled) {
        Set_PassThru_Cmd(port, DUAL_FILTER_ECAN_ENABLE);
      } else {
        // EC_CONTROL applies to the single-filter canceller only and has to precede its enable
        // row.
        if (g_bEcControlEnabled) Set_PassThru_Cmd(port, EC_CONTROL);
        Set_PassThru_Cmd(port, VOIP_ECHOCAN_ENABLE);
      }
      Set_PassThru_Cmd(port, VOIP_VOICE_ENA_ENABLE);
      GWLOG(1, "Set_PassThru_EchoCancel >>>>>>>>>>>>>> ECHOCANCEL_VOICE\r\n");
    }
    g_bEchoCancelDisabled[port] = 1;
  } else {
    if (g_bEchoCancelDisabled[port] != 0) {
      // Removing the dual filter needs voice stopped around it; the single-filter canceller is
      // turned off with one row while voice runs.
      if (g_DualFilterEnabled) {
        Set_PassThru_Cmd(port, VOIP_VOICE_ENA_DISABLE);
        Set_PassThru_Cmd(port, DUAL_FILTER_ECAN_DISABLE);
        Set_PassThru_Cmd(port, VOIP_VOICE_ENA_ENABLE);
      } else {
        Set_PassThru_Cmd(port, VOIP_ECHOCAN_DISABLE);
      }
      GWLOG(1, "Set_PassThru_EchoCancel >>>>>>>>>>>>>> ECHOCANCEL_DISABLE\r\n");
    }
    g_bEchoCancelDisabled[port] = 0;
  }
}

// Moves the port to state 2 from either other state. With the single filter this is exactly two
// rows, FAX_VOIP_JB_OPT and FAX_VOIP_ECHOCAN_ENABLE; the dual filter is again changed only between
// a voice disable and enable.
void Set_PassThru_FAX_EchoCancel(int port) {
  if (!valid_port(port)) return;
  if (g_bEchoCancelDisabled[port] != 2) {
    Set_PassThru_Cmd(port, FAX_VOIP_JB_OPT);
    if (g_DualFilterEnabled) {
      Set_PassThru_Cmd(port, VOIP_VOICE_ENA_DISABLE);
      Set_PassThru_Cmd(port, FAX_DUAL_FILTER_ECAN_ENABLE);
      Set_PassThru_Cmd(port, VOIP_VOICE_ENA_ENABLE);
    } else {
      Set_PassThru_Cmd(port, FAX_VOIP_ECHOCAN_ENABLE);
    }
    GWLOG(1, "Set_PassThru_FAX_EchoCancel >>>>>>>>>>>>>> ECHOCANCEL_FAX\r\n");
  }
  g_bEchoCancelDisabled[port] = 2;
}

namespace {
// Word 4 of the stream rows 47, 48, 49 and 96 set and each sent.
void spu_streams(int port, uint16_t on) {
  // The patch leaves its value in the shared rows, but each pass through here sets word 4 again
  // before sending, so one port's setting does not leak into another's.
  for (int r : {UD_SPU_IOPARAMS, UD_SPU_INSTREAM, UD_SPU_OUTSTREAM, DIAG_DSP_TASK_IOPARAMS})
    Set_PassThru_Cmd(port, r, [on](PassThruCmd& c) { c.ausFifo[4] = on; });
}
}  // namespace

// Starts the trace streams of a port, only while g_udtrace is on. Voice is stopped first and
// restarted last, and the redirection is in place before any stream is enabled. That redirection
// is a device command, so it is not limited to this port.
void Vmp_Create_UDTrace(int port) {
  if (!valid_port(port) || !g_udtrace) return;
  Set_PassThru_Cmd(port, VOIP_VOICE_ENA_DISABLE);
  Set_PassThru_Redirect(g_ud_dir);
  Set_PassThru_Cmd(port, UD_TDM_TX_ENABLE);
  Set_PassThru_Cmd(port, UD_TDM_RX_ENABLE);
  GWLOG(1, "UD_TDM_REDIRECT_MCENCAPS >>> \r\n");
  Set_PassThru_Cmd(port, UD_PACKET_TX_ENABLE);
  Set_PassThru_Cmd(port, UD_PACKET_RX_ENABLE);
  GWLOG(1, "UD_PACKET_REDIRECT_MCENCAPS >>> \r\n");
  spu_streams(port, 1);
  Set_PassThru_Cmd(port, UD_DIAG_REPORTCMD_ENABLE);
  Set_PassThru_Cmd(port, VOIP_VOICE_ENA_ENABLE);
  g_udsetch[port] = 1;
}

// Returns early only if tracing is off and this port was never marked. With g_udtrace turned off
// after a create, g_udsetch is still 1 and the streams are disabled; with both at 0 nothing is
// sent. Voice is not stopped around these rows, and the device redirection is left as it is.
void Vmp_Destroy_UDTrace(int port) {
  if (!valid_port(port) || (!g_udtrace && g_udsetch[port] != 1)) return;
  g_udsetch[port] = 0;
  Set_PassThru_Cmd(port, UD_TDM_TX_DISABLE);
  Set_PassThru_Cmd(port, UD_TDM_RX_DISABLE);
  GWLOG(6, "UD_TDM_REDIRECT >>> DISABLE\r\n");
  Set_PassThru_Cmd(port, UD_PACKET_TX_DISABLE);
  Set_PassThru_Cmd(port, UD_PACKET_RX_DISABLE);
  GWLOG(6, "UD_PACKET_REDIRECT >>> DISABLE\r\n ");
  spu_streams(port, 0);
  Set_PassThru_Cmd(port, UD_DIAG_REPORTCMD_DISABLE);
}
