// Steps of the line tick and helpers shared by the line files (not for
// other subsystems).
#pragma once

#include <cstdint>

// GPIO requests of the lines (/dev/devgpio).
constexpr unsigned long kGpioRingPower81 = 81;
constexpr unsigned long kGpioRingPower82 = 82;
constexpr unsigned long kGpioLeds = 87;           // argument: the LED mask
constexpr unsigned long kGpioServiceSwitch = 96;  // low byte: 0 normal
constexpr unsigned long kGpioFanMonitor = 97;     // 32-line board

// Hook (tick steps 2 and 3.3).
void SLTG_Rd_Hook_Status();
void Rd_Hook_Status_PEB();
void SLTG_UpdateLineState(int port);

// Ringing (tick steps 3.2, 3.4, 3.6 and 6).
uint32_t first_on_time(unsigned row);
void SLTG_ring_relay_on(int port, int row);
void SLTG_ring_relay_off(int port);
void ring_queue(int port, int row);
void SLTG_RingStartPoint(int port);
void SLTG_RingControl(int port);
void SLTG_RGUPowerControl();
void SLTG_SLXRingControl(int port);

// Caller ID (tick steps 3.1 and 3.8).
void SLTG_CliControl(int port);
void SLTG_uk_cli_timer(int port);

// Message waiting, LEDs, loop disconnect (tick steps 3.5, 3.9, 3.10, 4, 5).
void SLTG_msg_wait_cmd(int port);
void SLTG_fsk_mw_cmplt(int port);
void SLTG_loop_disconnect_cmd(int port);
void SLTG_led_process();
void SLTG_led_flash_cmd();
void SLTG_write_lcf_data();

// Voice-connected timers (tick step 3.7).
void SLTG_voice_connected_channel(int port);

// Bits of a port in its group byte.
inline bool bit_of(const uint8_t* group, const uint8_t* map, int port) { return group[port / 4] & map[port]; }
inline void set_bit(uint8_t* group, const uint8_t* map, int port) { group[port / 4] |= map[port]; }
inline void clear_bit(uint8_t* group, const uint8_t* map, int port) {
  group[port / 4] = static_cast<uint8_t>(group[port / 4] & ~map[port]);
}
