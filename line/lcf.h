// LCF codec programming: the stored coefficient sets, the live set, the
// selection by nation code (or the IMPEDANCE setting), the writes to every
// channel, the configuration registers, start-up, the per-tick I/O frame
// and the console's register commands.
#pragma once

#include <cstdint>

// One stored set: seven 10-byte blocks, AX and AR (6 bytes), the SOP block
// [0x0F][0x13][CR3][CR2][CR1][CR0]. Byte 0 = chip, byte 1 = block number.
struct CoefficientSet {
  uint8_t th1[10], th2[10], th3[10], im1[10], im2[10], frx[10], frr[10];
  uint8_t ax[6], ar[6];
  uint8_t sop[6];
};
static_assert(sizeof(CoefficientSet) == 88);

struct NamedCoefficientSet {
  const char* name;  // e.g. "U_KOR_ID_08"
  const CoefficientSet& set;
};
// The 19 stored sets, in the order of their table; lcf_set(name) finds one.
extern const NamedCoefficientSet g_LcfSets[19];
const CoefficientSet* lcf_set(const char* name);
// The live set as at load: the Korean 4/8-line set, its CR values.
void LcfResetLiveSet();

// The live set (what the next channel write sends) and the CR values.
extern uint8_t TH_FILTER1[10], TH_FILTER2[10], TH_FILTER3[10], IM_FILTER1[10], IM_FILTER2[10],
    FRX_FILTER[10], FRR_FILTER[10], AX_FILTER[6], AR_FILTER[6], SOP_FILTER[6];
extern uint8_t CR3_Value, CR2_Value, CR1_Value, CR0_Value;
// Name of the set last copied into the live set.
extern const char* g_pcLcfSetName;

void SLTG_InitLcf();
void SLTG_InitLcfData();
void IPKTS_SetLcfVarsBySerial();
void IPKTS_SetLcfVarsKorea();
void IPKTS_SetLcfVarsAustralia();
void IPKTS_SetLcfVarsSouthAfrica();
void IPKTS_SetLcfVarsNZ();
void IPKTS_SetLcfVarsEurope();
void IPKTS_SetLcfVarsCisCertification();
void getLcfData(uint8_t chip, uint8_t channel_bits);
void writeLcfData();
void LCF_WriteSOPCommand();
void IPKTS_WriteLcfData(uint8_t chip, uint8_t led, uint8_t b3, uint8_t a, uint8_t b);
// Console hex parser: at most max bytes; 0, or -1 at the first non-hex
// character (the bytes before it are stored).
int ProcessLcfData_A(const char* text, uint8_t* out, int max);

// Console register commands ("port" 99 = all; on the 4-line model console
// ports 0-3 stand for 4-7).
void mnt_scp_write_xop(int chip);
void mnt_scp_write_sop(int port, const char* hex);
void mnt_scp_write_cop(int port, const char* text);
void mnt_scp_read_xop(int chip_index);
void mnt_scp_read_sop(int port);
void mnt_scp_read_cop(int port);
void mnt_scp_print_cop(int port);
