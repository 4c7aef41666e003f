// Configuration keys of the parameter store: names, the values they take and
// what a reader assumes (or writes back) when a key is missing. All values
// are text; readers compare whole values, so "ON" followed by anything is not
// "ON". Read with ConfigGetParam, written with ConfigSetParam + ConfigCommit.
#pragma once

namespace cfg {

// Value buffers of the readers; a value that does not fit reads as missing.
constexpr int kBufShort = 20;
constexpr int kBufMid = 32;
constexpr int kBufLong = 100;

// Words shared by the yes/no keys.
inline constexpr char YES[] = "YES";
inline constexpr char NO[] = "NO";
inline constexpr char ON[] = "ON";
inline constexpr char OFF[] = "OFF";
inline constexpr char ENABLED[] = "ENABLED";
inline constexpr char DISABLED[] = "DISABLED";

// ---- network identity and the call-control peer ----
// Local or remote installation (remote: NAT discovery, no direct sending).
// Missing: "LOCAL" written with SETDIRECTSENDING "YES"; any value other than
// "REMOTE" is rewritten "LOCAL".
inline constexpr char IPMODE[] = "IPMODE";
inline constexpr char IPMODE_LOCAL[] = "LOCAL";
inline constexpr char IPMODE_REMOTE[] = "REMOTE";
inline constexpr const char* IPMODE_DEFAULT = IPMODE_LOCAL;
// Local mode: send to the peer by its MAC on the same LAN. Missing: "YES"
// written; any value other than "NO" is rewritten "YES".
inline constexpr char SETDIRECTSENDING[] = "SETDIRECTSENDING";
inline constexpr const char* SETDIRECTSENDING_DEFAULT = YES;
// Written "YES" by the peer's restart commands; not read.
inline constexpr char DIRECTSEND[] = "DIRECTSEND";
// The peer's IPv4 address. Missing: the default written.
inline constexpr char HUBPIPADDRESS[] = "HUBPIPADDRESS";
inline constexpr char HUBPIPADDRESS_DEFAULT[] = "10.10.10.2";
// The peer's MAC as 12 lower-case hex digits. Missing: no peer MAC.
inline constexpr char HUBPMACADDRESS[] = "HUBPMACADDRESS";
// Address mode; any value other than "FIXED" means DHCP. Missing: "FIXED" written.
inline constexpr char IF0DHCP[] = "IF0DHCP";
inline constexpr char IF0DHCP_FIXED[] = "FIXED";
inline constexpr char IF0DHCP_DHCP[] = "DHCP";
inline constexpr const char* IF0DHCP_DEFAULT = IF0DHCP_FIXED;
// The mode in use ("Static"/"Dynamic"); written, not read.
inline constexpr char IF0DHCP_A[] = "IF0DHCP_A";
inline constexpr char IF0DHCP_A_STATIC[] = "Static";
inline constexpr char IF0DHCP_A_DYNAMIC[] = "Dynamic";
// Own address, gateway and netmask in fixed mode; rewritten from the boot
// environment at every start in fixed mode.
inline constexpr char IF0IPADDRESS[] = "IF0IPADDRESS";
inline constexpr char IF0IPGATEWAY[] = "IF0IPGATEWAY";
inline constexpr char IF0IPNETMASK[] = "IF0IPNETMASK";
// The same in use; written at every start.
inline constexpr char IF0IPADDRESS_A[] = "IF0IPADDRESS_A";
inline constexpr char IF0IPGATEWAY_A[] = "IF0IPGATEWAY_A";
inline constexpr char IF0IPNETMASK_A[] = "IF0IPNETMASK_A";
// In use; set to the empty text (removed) in DHCP mode; not read.
inline constexpr char IF0IPDNS_A[] = "IF0IPDNS_A";
inline constexpr char IF0DNSDOMAINNAME_A[] = "IF0DNSDOMAINNAME_A";
inline constexpr char IF0VLANTAG_A[] = "IF0VLANTAG_A";
inline constexpr char IF0PRIORITYTAG_A[] = "IF0PRIORITYTAG_A";
// Own MAC, lower-case hex pairs joined by ":"; written at every start.
inline constexpr char IF0MAC[] = "IF0MAC";
// VLAN id in decimal; empty or missing: untagged.
inline constexpr char IF0VLANTAG[] = "IF0VLANTAG";
// 802.1p priority 0 to 7 in decimal; empty or missing: 0.
inline constexpr char IF0PRIORITYTAG[] = "IF0PRIORITYTAG";
constexpr int IF0PRIORITYTAG_DEFAULT = 0;
// Written "YES" at every start; not read.
inline constexpr char IF0ENABLED[] = "IF0ENABLED";

// ---- voice quality ----
// DiffServ of RTP and signalling: "ENABLED"/"DISABLED". Missing or an
// unusable setting: DSCP 4.
inline constexpr char DIFFSERV_RTP[] = "DIFFSERV_RTP";
inline constexpr char PHBCLASS_RTP[] = "PHBCLASS_RTP";
inline constexpr char PHB_DE[] = "PHB_DE";
inline constexpr char PHB_AF[] = "PHB_AF";
inline constexpr char PHB_EF[] = "PHB_EF";
inline constexpr char PHB_UD[] = "PHB_UD";
// Six characters "0"/"1": the DSCP's bits 5 to 0, most significant first.
inline constexpr char PHBAF_RTP[] = "PHBAF_RTP";
inline constexpr char DSCPUD_RTP[] = "DSCPUD_RTP";
constexpr int kCodePointChars = 6;
constexpr int DSCP_DEFAULT = 4;
// Written beside the four keys above; not read.
inline constexpr char IF0DIFFSERV[] = "IF0DIFFSERV";
inline constexpr char IF0PHBCLASS[] = "IF0PHBCLASS";
inline constexpr char IF0PHBAF[] = "IF0PHBAF";
inline constexpr char IF0DSCPUD[] = "IF0DSCPUD";
// Echo canceller type. Missing: dual-filter canceller on.
inline constexpr char DUALFILTER[] = "DUALFILTER";
inline constexpr char DUALFILTER_DISABLED[] = "DISABLED";  // standard canceller
inline constexpr char DUALFILTER_DFDATTEN[] = "DFDATTEN";
inline constexpr char DUALFILTER_ENABLED[] = "ENABLED";
// Four hex digits: the (fax) echo canceller's parameter word. Missing: the
// template's value.
inline constexpr char ECHOCANPARASTD[] = "ECHOCANPARASTD";
inline constexpr char FAXECHOCANPARA[] = "FAXECHOCANPARA";
// "ON"/"OFF"; missing: off.
inline constexpr char ECENABLED[] = "ECENABLED";
inline constexpr char SETVOISIDET[] = "SETVOISIDET";
// Written by the console; not read.
inline constexpr char ECHOCANTAIL[] = "ECHOCANTAIL";
inline constexpr char ECHOCANTAIL_64[] = "TAIL64";
inline constexpr char ECHOCANTAIL_96[] = "TAIL96";
inline constexpr char ECHOCANTAIL_128[] = "TAIL128";
inline constexpr char ECHOCANNLP[] = "ECHOCANNLP";
inline constexpr char ECHOCANNLP_OPT1[] = "OPT1";
inline constexpr char ECHOCANNLP_OPT2[] = "OPT2";
inline constexpr char ECHOCANNLP_OPTNOR[] = "OPTNOR";
// Jitter-buffer delay in decimal; missing: the default written.
inline constexpr char NETWORK_JITTER[] = "NETWORK_JITTER";
inline constexpr char NETWORK_JITTER_DEFAULT[] = "20";
// Four characters; the first digit 0-5 selects the codec coefficient set
// (0: by nation code). Missing: the default written.
inline constexpr char IMPEDANCE[] = "IMPEDANCE";
inline constexpr char IMPEDANCE_DEFAULT[] = "0000";

// ---- tracing, reset history and upgrade ----
// "ON"/"OFF": gateway trace and peer-message dump; missing: off.
inline constexpr char SETCONFIGTRACE[] = "SETCONFIGTRACE";
// "ON", "FIFO", "OFF": DSP library trace; missing: off.
inline constexpr char SETVMPLOG[] = "SETVMPLOG";
inline constexpr char SETVMPLOG_FIFO[] = "FIFO";
// "YES"/"NO", written by the console; not read.
inline constexpr char BTENABLE[] = "BTENABLE";
inline constexpr char T1ENABLE[] = "T1ENABLE";
inline constexpr char L1ENABLE[] = "L1ENABLE";
inline constexpr char L2ENABLE[] = "L2ENABLE";
inline constexpr char L3ENABLE[] = "L3ENABLE";
// Modem texts of up to 31 characters; missing: empty.
inline constexpr char MODEM1[] = "MODEM1";
inline constexpr char MODEM2[] = "MODEM2";
inline constexpr char MODEM3[] = "MODEM3";
inline constexpr char MODEM4[] = "MODEM4";
constexpr int kModemTextMax = 31;
// Cause carried into the next start. Missing: start point 0.
inline constexpr char RESETCAUSE[] = "RESETCAUSE";
inline constexpr char RESETCAUSE_PEER_RESTART[] = "11";
inline constexpr char RESETCAUSE_PEER_WIDE_RESTART[] = "22";
inline constexpr char RESETCAUSE_POLLING_LOST[] = "33";
inline constexpr const char* RESETCAUSE_NONE = NO;
// The peer's reset count, four lower-case hex digits.
inline constexpr char RESETCOUNT[] = "RESETCOUNT";
inline constexpr char RESETCOUNT_CLEARED[] = "0000";  // after a peer MAC change or an upgrade order
// Number of the last written reset-log entry "01" to "20"; "00" after
// clearing. Missing: the next entry is number 01.
inline constexpr char RESET_CNT[] = "RESET_CNT";
inline constexpr char RESET_CNT_CLEARED[] = "00";
// Reset-log entries "RESET_01" to "RESET_20" (snprintf format and count).
inline constexpr char RESET_ENTRY_FMT[] = "RESET_%02d";
constexpr int kResetLogEntries = 20;
// "YES" while a peer-ordered upgrade is pending, "NO"; not read.
inline constexpr char UPGRADE[] = "UPGRADE";
inline constexpr char UPGR_SERV[] = "UPGR_SERV";
inline constexpr char UPGR_FILENAME[] = "UPGR_FILENAME";
inline constexpr char UPGR_METHOD[] = "UPGR_METHOD";
inline constexpr char UPGR_METHOD_TFTP[] = "TFTP";
inline constexpr char UPGR_METHOD_FTP[] = "FTP";
// "FIXED" (TFTP: server and file from the keys), "PASV" (FTP passive), or empty.
inline constexpr char UPGR_MODE[] = "UPGR_MODE";
inline constexpr char UPGR_MODE_FIXED[] = "FIXED";
inline constexpr char UPGR_MODE_PASV[] = "PASV";
// Server of a download order when neither UPGR_SERV nor HUBPIPADDRESS names one.
inline constexpr char UPGR_SERV_DEFAULT[] = "10.10.10.1";
// Password of the FTP firmware download's login (sent as the PASS command,
// never shown). Missing or empty: the default.
inline constexpr char FTPCLI_PASSWORD[] = "FTPCLI_PASSWORD";
inline constexpr char FTPCLI_PASSWORD_DEFAULT[] = "quiltmob";

// ---- management services ----
// TCP ports in decimal; empty or missing: the default.
inline constexpr char TCP_HTTP_PORT[] = "TCP_HTTP_PORT";
constexpr int TCP_HTTP_PORT_DEFAULT = 80;
inline constexpr char TCP_MAINT_PORT[] = "TCP_MAINT_PORT";
constexpr int TCP_MAINT_PORT_DEFAULT = 5003;
// Link mode of LAN 1 and LAN 2 as a decimal bit set. Missing: 7.
inline constexpr char APPDB_LINKA_STATUS[] = "APPDB_LINKA_STATUS";
inline constexpr char APPDB_LINKB_STATUS[] = "APPDB_LINKB_STATUS";
constexpr int LINK_AUTONEG = 1;
constexpr int LINK_FULL_DUPLEX = 2;
constexpr int LINK_100M = 4;
constexpr int APPDB_LINK_STATUS_DEFAULT = LINK_AUTONEG | LINK_FULL_DUPLEX | LINK_100M;
// LLDP and LLDP-MED on "1" / off "0". Missing: the default written.
inline constexpr char LLDP_CTRL_LAN1[] = "LLDP_CTRL_LAN1";
inline constexpr char LLDP_MEDCTRL_LAN1[] = "LLDP_MEDCTRL_LAN1";
inline constexpr char LLDP_ON[] = "1";
inline constexpr char LLDP_OFF[] = "0";
inline constexpr const char* LLDP_CTRL_LAN1_DEFAULT = LLDP_ON;
inline constexpr const char* LLDP_MEDCTRL_LAN1_DEFAULT = LLDP_OFF;
// The web password as the decimal value of its EccCrc16; empty or missing:
// the web pages need no password.
inline constexpr char PWVAL[] = "$PWVAL";
// Console passwords, each form stored as "$p$<rounds>$<length>$<salt>$<hash>"
// (PBKDF2-HMAC-SHA256 of the form's letters; console/maint_pass.h). Missing
// or unreadable: the default form.
inline constexpr char MAINT_TCP_PASS[] = "MAINT_TCP_PASS";        // remote maintenance
inline constexpr char MAINT_TCP_PASS_LONG[] = "MAINT_TCP_PASS_LONG";
inline constexpr char MAINT_SVC_PASS[] = "MAINT_SVC_PASS";        // local reclaim
inline constexpr char MAINT_SVC_PASS_LONG[] = "MAINT_SVC_PASS_LONG";
inline constexpr char MAINT_CON_PASS[] = "MAINT_CON_PASS";        // console login

// ---- the media processor ----
// Destination MAC of the DSP's own packets, 12 hex digits. Missing: the
// host interface eth1's MAC.
inline constexpr char DSPDESTMAC[] = "DSPDESTMAC";

}  // namespace cfg
