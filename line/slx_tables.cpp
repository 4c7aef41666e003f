// SYNTHETIC SLX firmware images and coefficient tables (see
// line/slx_synthetic.h), built at compile time: the real sizes and
// structure, none of the chip maker's data.
#include "line/slx_tables.h"

#include "line/slx_synthetic.h"

using slx_synth::BbdSpec;
using slx_synth::kDcDcBuckBoost;
using slx_synth::kDcDcIbb;

// constinit makes the build fail unless the image is a compile-time constant, so code running
// before main can already read it. The length must match the extern declaration in the header,
// which also gives these const arrays external linkage.
constinit const std::array<uint8_t, 19100> slx_fw_V5_2513_V14 = slx_synth::fw<19100>(0x000D, 0x2513);
// The first argument is the last two digits of the second, taken as a decimal number: 11 is 0x000B
// here, 13 is 0x000D above.
constinit const std::array<uint8_t, 18576> slx_fw_V5_2511_V14 = slx_synth::fw<18576>(0x000B, 0x2511);
constinit const std::array<uint8_t, 13320> slx_fw_V5_2504_V14 = slx_synth::fw<13320>(0x0004, 0x2504);
constinit const std::array<uint8_t, 2288> slx_fw_V5_2502_V14 = slx_synth::fw<2288>(0x0002, 0x2502);

namespace {
// Within a family only the seed varies between tables; the same seed used twice would yield
// identical tables.
constexpr BbdSpec t32(uint32_t seed) { return BbdSpec{seed, kDcDcIbb, 258, true, 3}; }
constexpr BbdSpec t8(uint32_t seed) { return BbdSpec{seed, kDcDcBuckBoost, 258, true, 3}; }
// Same as t32 but with the flag off, which makes the container 10 bytes shorter: 392 instead of
// 402.
constexpr BbdSpec console32(uint32_t seed) { return BbdSpec{seed, kDcDcIbb, 258, false, 3}; }
}  // namespace

constinit const SlxBbdTable slx_bbd_data_32_KOR = slx_synth::bbd<402>(t32(0x3201));
constinit const SlxBbdTable slx_bbd_data_32_SAF = slx_synth::bbd<402>(t32(0x3202));
constinit const SlxBbdTable slx_bbd_data_32_AUS_VUX = slx_synth::bbd<402>(t32(0x3203));
constinit const SlxBbdTable slx_bbd_data_32_AUS_QEV = slx_synth::bbd<402>(t32(0x3204));
constinit const SlxBbdTable slx_bbd_data_32_NZ = slx_synth::bbd<402>(t32(0x3205));
constinit const SlxBbdTable slx_bbd_data_32_CHINA = slx_synth::bbd<402>(t32(0x3206));
constinit const SlxBbdTable slx_bbd_data_32_TBR21 = slx_synth::bbd<402>(t32(0x3207));

constinit const SlxBbdTable slx_bbd_data_8_KOR = slx_synth::bbd<402>(t8(0x0801));
constinit const SlxBbdTable slx_bbd_data_8_SAF = slx_synth::bbd<402>(t8(0x0802));
constinit const SlxBbdTable slx_bbd_data_8_AUS_VUX = slx_synth::bbd<402>(t8(0x0803));
constinit const SlxBbdTable slx_bbd_data_8_AUS_QEV = slx_synth::bbd<402>(t8(0x0804));
constinit const SlxBbdTable slx_bbd_data_8_NZ = slx_synth::bbd<402>(t8(0x0805));
constinit const SlxBbdTable slx_bbd_data_8_CHINA = slx_synth::bbd<402>(t8(0x0806));
constinit const SlxBbdTable slx_bbd_data_8_TBR21 = slx_synth::bbd<402>(t8(0x0807));

constinit const SlxBbdConsoleTable slx_bbd_data_32_KOR_48V_25mA = slx_synth::bbd<392>(console32(0x4825));
constinit const SlxBbdConsoleTable slx_bbd_data_32_KOR_48V_30mA = slx_synth::bbd<392>(console32(0x4830));
constinit const SlxBbdConsoleTable slx_bbd_data_32_KOR_52V_20mA = slx_synth::bbd<392>(console32(0x5220));
constinit const SlxBbdConsoleTable slx_bbd_data_32_KOR_52V_25mA = slx_synth::bbd<392>(console32(0x5225));
// Raising the third field from 258 to 370 adds 112, and the container grows by the same 112 bytes,
// from 402 to 514.
constinit const std::array<uint8_t, 514> slx_bbd_data_32_KOR_QY_52V =
    slx_synth::bbd<514>(BbdSpec{0x5252, kDcDcIbb, 370, true, 3});

// The containers must have the sizes the board glue copies.
static_assert(slx_synth::bbd_size(t32(0)) == 402);
// The check uses seed 0, so it covers the real tables only as long as the size does not depend on
// the seed.
static_assert(slx_synth::bbd_size(console32(0)) == 392);
static_assert(slx_synth::bbd_size(BbdSpec{0, 0, 370, true, 3}) == 514);
