// Line-chip SPI transport: the one descriptor of the board's line-chip
// device, the SLX transfer frames and the driver's microsecond delay.
#pragma once

#include <cstdint>
#include <mutex>

extern int devspi;                 // /dev/devspi (LCF) or /dev/ekora_spi (SLX); < 0 when closed
extern uint8_t g_spiPrintEnabled;  // console: transfer traces
extern uint8_t g_spiRdPrint;       // read trace gate (held 0 by the SLX poll)

// One exchange with a line chip at a time: every frame takes it, and a
// caller whose exchange spans several frames (an SLX mailbox transfer, a
// console register dump) holds it around them.
extern std::recursive_mutex g_mtxLineSpi;

void SLTG_InitDevSPI();      // old board: /dev/devspi
void SLTG_InitDevSPI_SLX();  // new board: /dev/ekora_spi

// SLX transfers. The request is taken in byte pairs, each pair swapped
// into the frame after the chip byte; an odd length takes the pair whole,
// so request buffers hold whole 16-bit words. 0, or -1 when the device
// refused the frame (the driver then fails the operation).
int SPI_Send(uint8_t chip, const uint8_t* req, int req_len, uint8_t* ans, int ans_len);
int SPI_Send_Write(uint8_t chip, const uint8_t* req, int len);
int SPI_Send_Read(uint8_t chip, const uint8_t* req, int req_len, uint8_t* ans, int ans_len);
int Usleep(unsigned long us);

// LCF frames as they stand (chip byte first): one write, or one read whose
// answer replaces the buffer. The device's result.
int lcf_frame_write(const uint8_t* frame, int len);
int lcf_frame_read(uint8_t* frame, int len);
