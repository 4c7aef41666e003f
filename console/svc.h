// The service command interpreter (Set_Serial_Specific, console/svc_cmd.cpp)
// and its handlers: voice path (console/svc_voice.cpp), lines and system
// (console/svc_line.cpp). A handler takes the text behind its keyword and
// the number of characters left.
#pragma once

#include <cstdint>

#include "console/par.h"

// The interpreter: the words of a line joined without blanks; 1 when a
// keyword took the line, 0 (the shell then answers "Bad input") when none did.
int Set_Serial_Specific(int len, const char* text, ParArgs* a);

// What the service commands ask of the gateway core, which lies above the
// console: set by the core at start-up (GW_ConnectHooks); while unset
// those commands are taken and do nothing.
struct SvcCoreHooks {
  int (*reg_msg)(uint8_t unicast, uint8_t start_point);  // "reguni", "regmul": Reg_IPKTS_Msg
  int (*local_info)();                                   // "hver": mnt_display_local_info
  void (*nms_stat)();                                    // "nms state": dispNmsStatBuffer
  int (*alert_ind)(uint16_t code);                       // "nms alert": makeAlertIND
};
void Svc_SetCoreHooks(const SvcCoreHooks& hooks);
extern SvcCoreHooks g_stSvcCoreHooks;

// Argument notation of the joined line: a digit counts character - 48 (in
// 8 bits), a hexadecimal digit a-f / A-F / other as c - 87 / c - 55 / c - 48.
uint8_t svc_digit(char c);
uint8_t svc_hex(char c);
uint8_t svc_nn(const char* t);    // two digits, 8 bits
uint16_t svc_nn16(const char* t);
uint16_t svc_nnn16(const char* t);
// The handlers' common start: the echo line (when given), nothing more for
// a negative length, the usage lines (null-ended) for an empty text or
// "?"; true when the handler goes on.
bool svc_start(const char* echo, const char* t, int n, const char* const* usage);
void svc_lines(const char* const* l);
extern const char kSvcUnknown[];  // "Unknown command '%s' \r\n"
// A port typed into the interpreter lies below the port count.
bool svc_port_ok(int port);
// Prefix comparison over the keyword's own length.
bool svc_is(const char* text, const char* word);

// ---- switches of the handlers ----
// The voice path's switches the handlers set are declared by their owners:
// g_udtrace, g_ud_dir, g_TDMCodec (voice/passthru.h), g_oTCFEnable,
// g_FaxEcmMode (voice/vp_fax.h), g_blDTMFFlag (voice/vp_events.h).
extern uint8_t g_CRTest;
extern uint16_t g_usNSBase, g_usNSDect;
extern uint8_t g_ModemRecoverTime;

// ---- voice path handlers ----
void mnt_fax_process(const char* t, int n);
void mnt_voice_process(const char* t, int n);
void mnt_voice_process_tx(const char* t, int n);
void mnt_dtmf_process(const char* t, int n);
// Its forms, each given the text behind its sub-keyword: dt, pcm, ip, v.
void mnt_dtmf_process_dectection(const char* t, int n);
void mnt_dtmf_process_pcm(const char* t, int n);
void mnt_dtmf_process_ip(const char* t, int n);
void mnt_dtmf_process_voice(const char* t, int n);
void mnt_ud_process(const char* t, int n);
void mnt_ud_process_trace(const char* t, int n);
void mnt_dfec_process(const char* t, int n);
// Its forms, each given the text behind its sub-keyword: query, tune, atten.
void mnt_dfec_process_query(const char* t, int n);
void mnt_dfec_process_tune(const char* t, int n);
void mnt_dfec_process_atten(const char* t, int n);
void mnt_dual_filter_process(const char* t, int n);
void mnt_srtpinfo_process(const char* t, int n);
void mnt_echo_process(const char* t, int n);
// Its forms, each given the text behind its sub-keyword: ctail, can, nlp.
void mnt_echo_process_ctail(const char* t, int n);
void mnt_echo_process_cancellation(const char* t, int n);
void mnt_echo_process_nlp(const char* t, int n);
void mnt_hw_test_process(const char* t, int n);
void mnt_noise_suppression_process(const char* t, int n);
void mnt_cr_process(const char* t, int n);

// ---- line and system handlers ----
void mnt_reg_mdi_process(const char* t, int n);
void mnt_lcf_process(const char* t, int n);
void mnt_watchdog_process(const char* t, int n);
void mnt_nms_process(const char* t, int n);
void mnt_psu_mon_process(const char* t, int n);
void mnt_state_process(const char* t, int n);
// Its forms, each given the text behind its sub-keyword: hline, voice, t38.
void mnt_state_process_hline(const char* t, int n);
void mnt_state_process_voice(const char* t, int n);
void mnt_state_process_t38(const char* t, int n);
void mnt_impedance_process(const char* t, int n);
void mnt_ring_count_process(const char* t, int n);
void mnt_phy_link_process(const char* t, int n, ParArgs* a);
// "linkset speed duplex": the speed and duplex are words 2 and 3 of the line.
void mnt_phy_link_process_set(const char* t, int n, ParArgs* a);

// ---- LLDP console commands (console/svc_lldp.cpp) ----
void mnt_lldp_process(const char* t, int n);
// The text behind "lldp med": the LLDP-MED usage and section, the section
// ("show"), or the unknown-command line.
void mnt_lldp_or_tia_med(const char* t, int n);
void mnt_lldp_optional();  // the optional section alone
