// SLX debug operations of the maintenance console's service commands:
// host-register access, mailbox reads of a line, mailbox health, patching
// and re-loading one coefficient block, and the read-back comparison of a
// block with the copy kept at download. Ports below g_cMaxChannel; chip =
// port / 2, channel = port % 2.
#pragma once

#include <cstdint>

void Reg_RdWr(int port, int read, uint8_t reg, uint16_t value);
void Rd_Test(int chip);
void Rd_ChStatus(int port);
void Rd_Opmode(int port);
void Rd_TxRxGain(int port);
void Rd_TestCfg(int port);
void Rd_CramCoef(int port);
void Rd_CIB(int chip);
void Rd_COB(int chip);
int SLX_SDDReadCmd(int port, uint16_t word0, uint16_t word1);
// Block 'c' coefficient RAM, 'r' ring, 'b' basic DC, 'w' white-listed
// commands (offsets below 8 the lamp command, others the DC/DC command);
// any other block does nothing and gives 0.
int SLX_SDDBBDWrite(int port, char block, int offset, uint8_t byte0, uint8_t byte1);
int SLX_SDDBBDRead(int port, char block, uint16_t* dst, unsigned size, uint16_t word1, uint16_t word2);
int SLX_SDDBBDReadTest(int port, char block);
// Offsets of the blocks in the coefficient work buffer.
constexpr unsigned bbd_data_cramcoef_offset = 30, bbd_data_ringcfg_offset = 304, bbd_data_basiccfg_offset = 330,
                   bbd_data_mwlcmd_offset = 366, bbd_data_dcdccmd_offset = 386;
