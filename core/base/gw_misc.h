// Time, uptime and shared routines.
#pragma once

#include <cstdint>

// The peer's time: day, month (1-12), two-digit year, weekday (0 = Monday),
// hour, minute, second.
struct PeerTime {
  uint8_t day, month, year, weekday, hour, minute, second;
};

extern char sysupstring[50];    // start-time text, empty until the peer's first time
extern char g_oStartTime[32];   // ctime text of the time last set
extern const char* const tblMonth[12];
extern const char* const tblWeek[7];
extern const char* const str_Passthru[105];

// Hands the difference to the board's clock offset service; 0.
int setSystemTime(const PeerTime& t);
// Fills sysupstring once.
void set_systemUptime(const PeerTime& t);
void GW_SetPriority();
// Sleeps ms milliseconds of board time (any value; 0 returns at once).
void msleep(unsigned ms);
// Hex digits to bytes (an odd length makes the first byte from one digit);
// stops at the first non-hex character; the number of bytes written.
int mnt_ConvertAsciiToHex(const char* text, uint8_t* out, int len);
// 12 hex digits to 6 bytes.
void MacStrtoHex(uint8_t* out, const char* text);
// Destination in host order; 1 and the peer's MAC for direct sending, else 0.
int GetHubm_MacSearch(const uint32_t* dest, uint8_t* mac);
void SetUserDebugLevel(int on);
// The time-stamp line of the traces, while g_printTimeStamp is set.
void print_timestamp();
// 1 for the European nation codes.
int CheckNationCodeEurope(uint16_t nation);
const char* Get_PassThru_Name(int row);
// Address, netmask and default gateway of eth0 (network order): 1, or 0.
int get_my_ip_addr(uint32_t* out);
int get_my_netmask_addr(uint32_t* out);
int get_my_gateway_addr(uint32_t* out);

// Routines nothing calls yet (for the console's diagnostics).
// Every 60000 ticks while a router is known: asks the ARP engine for the
// router's MAC (two tries of 100 ms, the watchdog off meanwhile) and keeps
// a changed one in g_oRouterMacAddr. The lookup's result, or 1 when it was
// not due.
int GetRouterIPAddress();
// Console memory read "mr[.1|.2|.4] hex-address [count]" (argv[0] the
// command word): a 16-column hex and character dump of the bus register
// window, 256 bytes unless a count (decimal or 0x hex) is given. 0, or -1
// after an error line.
int mnt_MemoryDump(int argc, const char* const* argv);
// The kernel ARP table's MAC of an address (host order) on eth0, logged;
// 0 and the MAC (when mac is given), or the table's negative result.
int arp_table_getentry(uint32_t addr, uint8_t* mac);
// Logs the tick count, the milliseconds of this second and the time.
void print_gettimeofday();
