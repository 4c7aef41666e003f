// Pass-through command templates: ready-made DSP command messages, one per
// row, patched in place and sent through the DSP library's pass-through;
// the gain templates, the diagnostic-trace redirect templates, the gain
// tables and the template lock.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int kPassThruRows = 105;
constexpr int kPassThruWords = 750;

// Only the first 12 bytes (the message header fields) and ausFifo reach the
// library.
struct PassThruCmd {
  uint16_t flags;     // 0x000B: FIFO words in host order, message valid
  uint16_t size;      // FIFO bytes rounded up to a multiple of 4
  uint16_t channel;   // 0 connection level, 0xFFFF device level
  uint16_t reserved;
  uint32_t fifo_len;  // FIFO bytes handed to the library
  // Word 0 command length in bytes, 1 class << 8 | type, 2 function code,
  // 3 zero, 4 onward parameters.
  uint16_t ausFifo[kPassThruWords];
};

// Row numbers by name (the names of str_Passthru).
enum PassThruRow : uint8_t {
  UD_TDM_TX_ENABLE = 0, UD_TDM_TX_DISABLE, UD_TDM_RX_ENABLE, UD_TDM_RX_DISABLE,
  UD_DIAG_ENABLE, UD_DIAG_DISABLE, VOIP_VOICE_ENA_ENABLE, VOIP_VOICE_ENA_DISABLE,
  VOIP_VOICE_OPT_ENABLE, VOIP_VOICE_OPT_TX_DISABLE, VOIP_VOICE_OPT_RX_DISABLE,
  TONE_RELAY_OPT_DISABLE, TONE_RELAY_OPT_ENABLE, IN_BAND_TONE_ENABLE, IN_BAND_TONE_DISABLE,
  CID_DETECT_ENABLE, CID_DETECT_DISABLE, VOIP_DTMF_OPT, CREATE_CONFERENCE, CREATE_LOCAL_PART1,
  CREATE_LOCAL_PART2, SUPVSR_SET_MULTICAST, ETH_STATISTICS, SUPVSR_SET_MULTICAST_PAGING,
  SET_MULTICAST_IP_RCV, SET_ETH_HDR_CHANNEL, SET_IP_HDR_CHANNEL, NIF_DEFAULT_DEST_QUERY,
  PKT_DEFAULT_DEST_QUERY, PKT_RULE_CONFIG_QUERY, NIF_SELECT_TDM, NIF_SELECT_EMAC0,
  NIF_SELECT_VEI0, PKT_RULE_CONFIG_TDM, SUPVSR_SET_TS_MODE, VOIP_ECHOCAN_ENABLE,
  VOIP_ECHOCAN_DISABLE, VOIP_DTMFOPT, VOIP_SRTP_DIRECT_SSESION, VOIP_SRTP_FULL_SPECIFICATON_KEY,
  VOIP_SRTP_KEY_DERIVATION, VOIP_SPU_CONTROL, VOIP_ECGAIN, UD_PACKET_TX_ENABLE,
  UD_PACKET_TX_DISABLE, UD_PACKET_RX_ENABLE, UD_PACKET_RX_DISABLE, UD_SPU_IOPARAMS,
  UD_SPU_INSTREAM, UD_SPU_OUTSTREAM, EC_CONTROL, VOIP_ENABLE_FLOW_CONTROL, VOIP_SET_CHANNEL_MODE,
  VOIP_DTMF_OPT_INVOICE_DISABLE, VOIP_DTMF_OPT_INVOICE_ENABLE, FAX_TONE_DETECT_ENABLE,
  FAX_TONE_DETECT_DISABLE, UD_DIAG_REPORTALLCMD_ENABLE, UD_DIAG_REPORTCMD_ENABLE,
  UD_DIAG_REPORTCMD_DISABLE, NO_LOOP_BACK, MDIO_START_AUTODETECT, MDIO_START_AUTODETECT_2,
  MDIO_BUS_READ, MDIO_BUS_WRITE, FOIP_FAXSPLOPT, NIF_DEFAULT_DEST, PKT_DEFAULT_DEST, NIF_SELECT,
  PKT_RULE_CONFIG, FOIP_SET_DATAGRAM, FOIP_FAXOPT_ECM_OFF, FOIP_FAXOPT_ECM_ON, VOIP_DTMFTUNE,
  VOIP_DTMFDPAR, GET_MSP_VERSION, VOIP_JB_OPT, TONE_DETECT_ENABLE, TONE_DETECT_DISABLE,
  TERMINATE_CALLERID, CND_ONHOOK_GEN, CND_CLI_SET_PARAM, DUAL_FILTER_ECAN_ENABLE,
  DUAL_FILTER_ECAN_DISABLE, FAX_DUAL_FILTER_ECAN_ENABLE, FAX_VOIP_ECHOCAN_ENABLE, FAX_VOIP_JB_OPT,
  MODEM_VOIP_JB_OPT, VOIP_AUTOSWITCH, DUAL_FILTER_ECAN_TUNE_QUERY, DUAL_FILTER_ECAN_TUNE,
  T38_FAXOPT, T38_FAXLVL, T38_VOICEOPT, CND_ONHOOK_GEN_MSG_WAIT, SUPVSR_SET_PCM_LAW,
  DIAG_DSP_TASK_IOPARAMS, SUPVSR_SET_MULTICAST_LLDP, VOIP_PTSET, VoIP_VOISIDET,
  LOOPBACK_RTP_DECODER, FOIP_UDPTL_ENCAPS, CND_OFFHOOK_GEN, CND_OFFHOOK_CLI_SET_PARAM,
  END_OF_STR_PASSTHRU,
};
static_assert(END_OF_STR_PASSTHRU == kPassThruRows - 1);

extern PassThruCmd g_stPassThruCmds[kPassThruRows];
// Gain (0x8005: word 4 receive, 5 transmit) and echo-canceller gain (0x8008:
// word 4) templates, connection level.
extern PassThruCmd g_stConDevGainCmd;
extern PassThruCmd g_stConDevECGainCmd;
// Device-level redirect templates of the diagnostic trace, by g_ud_dir.
extern PassThruCmd Redirect_Cmd[3];
extern uint8_t g_ud_dir;
// Gain value by gain index 0-46.
constexpr int kGainLevels = 47;
constexpr int kGainNeutral = 34;
extern const int16_t g_GainLevel[kGainLevels];
extern const int16_t g_GainTxLevel[kGainLevels];

// Every row, gain and redirect template is patched and copied under this
// lock; what is sent is the copy, so no command goes out with another
// caller's words and no lock is held while the DSP answers.
extern std::recursive_mutex g_mtxPassThru;

// The SRTP default master key and salt (30 bytes, words 9-23 of row 38 and
// 16-30 of row 40) and authentication key (10 bytes, words 33-37 of row 38)
// are installation settings: "key=" and "auth=" lines of hex in kSrtpKeyFile;
// a missing file or line keeps the default. Never logged.
inline constexpr char kSrtpKeyFile[] = "/etc/srtp_keys";
constexpr int kSrtpKeySalt = 30, kSrtpAuthKey = 10;
void PassThru_LoadKeys();
// Pass-through levels.
enum : uint8_t { PASSTHRU_CONN = 0, PASSTHRU_DEVICE = 1, PASSTHRU_CONF = 2 };
// Sends a command synchronously on a connection, the device or a conference;
// the library's status (0 or -68012 count as success).
int PassThru_Send(uint32_t id, uint8_t level, const PassThruCmd& cmd);
// The sender behind PassThru_Send; tests may put their own in its place.
extern int (*g_pfnPassThruSend)(uint32_t id, uint8_t level, const PassThruCmd& cmd);
