// SLX chip data carried by the program: the firmware images and the
// per-country coefficient tables (BBD containers) of both line-chip boards.
// SYNTHETIC stand-ins of the chip maker's data (see line/slx_synthetic.h):
// the real sizes and structure, no real firmware or coefficients.
#pragma once

#include <array>
#include <cstdint>

// Firmware images; V5_2513_V14 is the one in use.
extern const std::array<uint8_t, 19100> slx_fw_V5_2513_V14;
extern const std::array<uint8_t, 18576> slx_fw_V5_2511_V14;
extern const std::array<uint8_t, 13320> slx_fw_V5_2504_V14;
extern const std::array<uint8_t, 2288> slx_fw_V5_2502_V14;

using SlxBbdTable = std::array<uint8_t, 402>;
using SlxBbdConsoleTable = std::array<uint8_t, 392>;

// 32-line board.
extern const SlxBbdTable slx_bbd_data_32_KOR, slx_bbd_data_32_SAF, slx_bbd_data_32_AUS_VUX, slx_bbd_data_32_AUS_QEV,
    slx_bbd_data_32_NZ, slx_bbd_data_32_CHINA, slx_bbd_data_32_TBR21;
// 4- and 8-line boards.
extern const SlxBbdTable slx_bbd_data_8_KOR, slx_bbd_data_8_SAF, slx_bbd_data_8_AUS_VUX, slx_bbd_data_8_AUS_QEV,
    slx_bbd_data_8_NZ, slx_bbd_data_8_CHINA, slx_bbd_data_8_TBR21;
// Korean variants of the 32-line board for the console.
extern const SlxBbdConsoleTable slx_bbd_data_32_KOR_48V_25mA, slx_bbd_data_32_KOR_48V_30mA,
    slx_bbd_data_32_KOR_52V_20mA, slx_bbd_data_32_KOR_52V_25mA;
extern const std::array<uint8_t, 514> slx_bbd_data_32_KOR_QY_52V;
