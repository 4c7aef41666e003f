// The service command interpreter (Set_Serial_Specific, console/svc_cmd.cpp)
// and its handlers: voice path (console/svc_voice.cpp), lines and system
// (console/svc_line.cpp). A handler takes the text behind its keyword and
// the number of characters left.
#pragma once

#include <cstdint>

#include "console/par.h"
#include "voice/passthru.h"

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

// ---- switches of the handlers (read by the modules that own them) ----
// g_udtrace, g_ud_dir and g_TDMCodec are the voice path's (voice/passthru.h).
extern uint8_t g_oTCFEnable, g_FaxEcmMode, g_blDTMFFlag, g_CRTest;
extern uint16_t g_usNSBase, g_usNSDect;
extern uint8_t g_ModemRecoverTime;

// ---- voice path handlers ----
void mnt_fax_process(const char* t, int n);
void mnt_voice_process(const char* t, int n);
void mnt_voice_process_tx(const char* t, int n);
void mnt_dtmf_process(const char* t, int n);
void mnt_ud_process(const char* t, int n);
void mnt_ud_process_trace(const char* t, int n);
void mnt_dfec_process(const char* t, int n);
void mnt_dual_filter_process(const char* t, int n);
void mnt_srtpinfo_process(const char* t, int n);
void mnt_echo_process(const char* t, int n);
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
void mnt_impedance_process(const char* t, int n);
void mnt_ring_count_process(const char* t, int n);
void mnt_phy_link_process(const char* t, int n, ParArgs* a);

// ---- LLDP console commands (console/svc_lldp.cpp) ----
void mnt_lldp_process(const char* t, int n);
void mnt_lldp_optional();  // the optional section alone
