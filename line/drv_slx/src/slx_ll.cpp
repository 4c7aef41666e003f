// SLX host-register access over the SPI transport, the command inbox and
// outbox, the event mailbox read, and the driver's event slot (every
// driver event ends in the device record's last event).
//
// One exchange with a chip (a multi-piece transfer, a command write with
// its space check, a read request with its reply) holds the driver's SPI
// lock, so the console thread's exchanges never interleave with the main
// loop's on the shared device.
//
// Failures are judged by each operation's own transfers: the device's
// error field records the last failed access but does not fail later
// commands; a fill register reading 0xFFFF (a chip that does not answer)
// counts as an access failure; the mailbox-reset poll is bounded.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "line/drv_slx/src/slx_api.h"
#include "line/drv_slx/src/slx_evt.h"

namespace {

// Starts zeroed, which matters: with no pfnSend each transfer returns -1, and with no pfnUsleep
// the waits fall back to SLXOS_USecSleep.
SLX_SPI_TRANSPORT g_tp{};
// Recursive because the exchanges nest: slx_cmdWrite holds it while calling Wait_CIB_Space, which
// may call SLX_MbxReset, which calls slx_write_spi, and each of them locks again. A plain mutex
// would deadlock there.
std::recursive_mutex g_spiLock;  // one chip exchange at a time
using Lock = std::lock_guard<std::recursive_mutex>;

// Even on purpose, so a piece boundary never splits a word. A 130-byte transfer goes out as 64, 64
// and 2 bytes.
constexpr unsigned kPiece = 64;          // data bytes per SPI piece
constexpr unsigned kCobPolls = 100;      // outbox polls, 50 us apart
// The sleeps add up to at least 50 ms before Wait_CIB_Space falls back to a mailbox reset, and the
// SPI lock stays held all that time.
constexpr unsigned kCibPasses = 1000;    // inbox passes, 50 us apart
constexpr unsigned kMbxResetPolls = 100; // mailbox-reset polls, 50 us apart
constexpr unsigned kPollUs = 50;
// The largest even count that fits a uint8_t. Lengths checked against it can be cast to the 8-bit
// counters without losing bits.
constexpr unsigned kMbxMaxBytes = 254;   // 127 words

int slx_send(SLX_DEVICE* dev, const uint8_t* req, int reqLen, uint8_t* ans, int ansLen) {
  if (!g_tp.pfnSend) return -1;
  // Only -1 from the transport means failure; whatever else it returns is folded to 0.
  return g_tp.pfnSend(static_cast<int>(dev->nDevNum), req, reqLen, ans, ansLen) == -1 ? -1 : 0;
}

void slx_usleep(uint32_t us) {
  if (g_tp.pfnUsleep) {
    g_tp.pfnUsleep(us);
  } else {
    SLXOS_USecSleep(us);
  }
}

uint8_t addr_byte(uint8_t reg, unsigned nBytes) {
  // A transfer of more than one byte sets the low address bit, so register 0x10 read as a word is
  // addressed as 0x11. The two mailbox data ports keep their plain address at every length: 0x14
  // stays 0x14.
  if (nBytes > 1 && reg != SLX_HOST_CMD_DATA && reg != SLX_HOST_EVT_DATA) return static_cast<uint8_t>(reg | 1);
  return reg;
}

// Accepts both slash styles. A null path gives "", and so does a path ending in a separator.
const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; p && *p; p++)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b ? b : "";
}

void host_access_msg(SLX_DEVICE* dev, int line) {
  SLXOS_PRN(SLXOS_PRN_HIGH, "[%s, %d], SLX%d: error on host register access\n", base_name(__FILE__), line,
            static_cast<int>(dev->nDevNum));
}

// Free inbox bytes from the fill register into the cache.
int refresh_cib(SLX_DEVICE* dev) {
  uint16_t v = 0;
  if (SLX_RegRead(dev, SLX_HOST_LEN_CB, &v) == -1) {
    host_access_msg(dev, __LINE__);
    return SLX_REPORT(dev, SLX_statusHostAccessErr);
  }
  // Must come before the arithmetic: the low byte 0xFF would otherwise pass as 510 free bytes,
  // capped to 254. A normal low byte counts words, so 0x40 gives 128 bytes.
  if (v == 0xFFFF) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: Wait_CIB_Space >>> errmsg: Access to chip registers failed. err=%d\n",
              static_cast<int>(dev->nDevNum), SLX_statusRegAccessErr);
    return SLX_REPORT(dev, SLX_statusRegAccessErr);
  }
  // The cache is 8-bit: more free space than it holds counts as its most.
  dev->nMbxCachedCbiLen = static_cast<uint8_t>(std::min(2u * (v & 0xFFu), kMbxMaxBytes));
  return 0;
}

}  // namespace

// The table is copied, so the caller's struct may go away, but the functions and the trace switch
// it points to must stay valid. Null puts back the empty table, after which transfers fail.
void SLX_SetSpiTransport(const SLX_SPI_TRANSPORT* t) { g_tp = t ? *t : SLX_SPI_TRANSPORT{}; }

int slx_init_spi(int arg) { return arg; }
int slx_exit_spi(int arg) { return arg; }
int slx_setup_spi() { return 0; }

// Sends the high byte of each word first. firstByte is a byte offset into src and may be odd: for
// 0x1234, 0x5678 and firstByte 1, the output starts 0x34, 0x56.
void slx_cpw2b(uint8_t* dst, const uint16_t* src, unsigned firstByte, unsigned count) {
  for (unsigned i = 0; i < count; i++) {
    unsigned b = firstByte + i;
    uint16_t w = src[b / 2];
    dst[i] = static_cast<uint8_t>((b & 1) ? w & 0xFF : w >> 8);
  }
}

void SLX_cpb2w(uint16_t* dst, const uint8_t* src, unsigned nBytes) {
  // Written as i + 1 < nBytes so that a length of 0 does not wrap around.
  for (unsigned i = 0; i + 1 < nBytes; i += 2) dst[i / 2] = static_cast<uint16_t>(src[i] << 8 | src[i + 1]);
  // An odd last byte becomes the high half of its word with a zero low half: 0x9A is stored as
  // 0x9A00. dst therefore needs room for (nBytes + 1) / 2 words.
  if (nBytes & 1) dst[nBytes / 2] = static_cast<uint16_t>(src[nBytes - 1] << 8);
}

// Does no byte swapping: dst holds the bytes as the transport delivered them, and callers that
// read words from it rely on that. If a later piece fails, the earlier ones are already in dst.
int slx_read_spi(SLX_DEVICE* dev, uint8_t reg, void* dst, unsigned nBytes) {
  Lock g(g_spiLock);
  if (slx_setup_spi() != 0) {
    dev->nErrorCode = SLX_statusHostAccessErr;
    return -1;
  }
  if (nBytes == 0) return 0;
  const uint8_t hdr[2] = {0xBE, addr_byte(reg, nBytes)};
  auto* out = static_cast<uint8_t*>(dst);
  for (unsigned off = 0; off < nBytes; off += kPiece) {
    unsigned n = std::min(kPiece, nBytes - off);
    // Only the first piece carries the two header bytes. Later pieces send no request and continue
    // the transfer that the first one opened.
    if (slx_send(dev, off == 0 ? hdr : nullptr, off == 0 ? 2 : 0, out + off, static_cast<int>(n)) == -1) {
      dev->nErrorCode = SLX_statusHostAccessErr;
      return -1;
    }
  }
  return 0;
}

int slx_write_spi(SLX_DEVICE* dev, uint8_t reg, const uint16_t* src, unsigned nBytes) {
  Lock g(g_spiLock);
  if (slx_setup_spi() != 0) {
    dev->nErrorCode = SLX_statusHostAccessErr;
    return -1;
  }
  if (nBytes == 0) return 0;
  if (nBytes & 1) {
    // A half word cannot be clocked out: the transport would send a byte
    // that is not the caller's.
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: register write of odd length %u refused\n", static_cast<int>(dev->nDevNum),
              nBytes);
    dev->nErrorCode = SLX_statusInvalidArg;
    return -1;
  }
  // Sized for the first piece, the only one with a header: 2 + 64 bytes.
  uint8_t req[2 + kPiece];
  for (unsigned off = 0; off < nBytes; off += kPiece) {
    unsigned n = std::min(kPiece, nBytes - off);
    unsigned at = 0;
    if (off == 0) {
      req[0] = 0x7E;
      req[1] = addr_byte(reg, nBytes);
      at = 2;
    }
    // off tells slx_cpw2b where to resume in src: the second piece starts at byte 64, which is
    // src[32].
    slx_cpw2b(req + at, src, off, n);
    if (slx_send(dev, req, static_cast<int>(at + n), nullptr, 0) == -1) {
      dev->nErrorCode = SLX_statusHostAccessErr;
      return -1;
    }
  }
  return 0;
}

int SLX_RegRead(SLX_DEVICE* dev, uint8_t reg, uint16_t* val) {
  uint16_t v = 0;
  // The value is stored even when the read fails, so the caller's variable is overwritten either
  // way and only the return code tells whether it counts.
  int r = slx_read_spi(dev, reg, &v, 2);
  *val = v;
  return r;
}

int SLX_RegWrite(SLX_DEVICE* dev, uint8_t reg, uint16_t val) { return slx_write_spi(dev, reg, &val, 2); }

// Sets bit 0 of the reset register and waits for it to read 0. The cached inbox size is left
// alone, so a caller that needs it, as Wait_CIB_Space does, has to refresh it afterwards.
int SLX_MbxReset(SLX_DEVICE* dev) {
  Lock g(g_spiLock);
  if (SLX_RegWrite(dev, SLX_HOST_MBX_RESET, 0x0001) == -1) {
    host_access_msg(dev, __LINE__);
    return SLX_REPORT(dev, SLX_statusHostAccessErr);
  }
  for (unsigned i = 0; i < kMbxResetPolls; i++) {
    uint16_t v = 0;
    if (SLX_RegRead(dev, SLX_HOST_MBX_RESET, &v) == -1) {
      host_access_msg(dev, __LINE__);
      return SLX_REPORT(dev, SLX_statusHostAccessErr);
    }
    // A chip answering 0xFFFF keeps this bit set, so it runs out of polls and ends in
    // SLX_statusRegAccessErr.
    if (!(v & 1)) return 0;
    slx_usleep(kPollUs);
  }
  SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: mailbox reset did not complete\n", static_cast<int>(dev->nDevNum));
  return SLX_REPORT(dev, SLX_statusRegAccessErr);
}

int Wait_COB_Data(SLX_DEVICE* dev, uint8_t* count) {
  Lock g(g_spiLock);
  // count works both ways: in, the bytes wanted; out, the bytes present, which may be more. An
  // access failure sets it to 0, while a timeout leaves the wanted size in it, and SLX_CmdRead_xT
  // tells the two apart by that.
  unsigned want = *count;
  unsigned fill = 0;
  for (unsigned i = 0; i < kCobPolls; i++) {
    uint16_t v = 0;
    if (SLX_RegRead(dev, SLX_HOST_LEN_CB, &v) == -1) {
      *count = 0;
      host_access_msg(dev, __LINE__);
      return SLX_REPORT(dev, SLX_statusHostAccessErr);
    }
    if (v == 0xFFFF) {
      *count = 0;
      SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: Wait_COB_Data >>> errmsg: Access to chip registers failed. err=%d\n",
                static_cast<int>(dev->nDevNum), SLX_statusRegAccessErr);
      return SLX_REPORT(dev, SLX_statusRegAccessErr);
    }
    // The high byte holds the outbox fill in words, so 0x0540 means 5 words or 10 bytes. The 7-bit
    // mask limits the result to 254, which fits the 8-bit count.
    fill = 2u * (v >> 8 & 0x7F);
    if (fill >= want) {
      *count = static_cast<uint8_t>(fill);
      return 0;
    }
    slx_usleep(kPollUs);
  }
  SLXOS_PRN(SLXOS_PRN_HIGH,
            "SLX%d: Wait_COB_Data >>>> Timeout while waiting for data in outbox. err=%d, nCmdOutSize=%d, *pCount=%d\n",
            static_cast<int>(dev->nDevNum), SLX_statusCobTimeout, static_cast<int>(fill), static_cast<int>(want));
  return SLX_REPORT(dev, SLX_statusCobTimeout);
}

int Wait_CIB_Space(SLX_DEVICE* dev, uint8_t count) {
  Lock g(g_spiLock);
  for (unsigned pass = 0; pass < kCibPasses; pass++) {
    // The chip is asked only when the cache is too small. With 10 cached, a request for 6 leaves 4
    // and costs no transfer; the next request for 6 reads the register.
    if (dev->nMbxCachedCbiLen < count) {
      int r = refresh_cib(dev);
      if (r) return r;
    }
    if (dev->nMbxCachedCbiLen >= count) {
      // The space is taken here, before the command is written. A write that then fails does not
      // give it back; the next refresh sets the cache from the chip again.
      dev->nMbxCachedCbiLen = static_cast<uint8_t>(dev->nMbxCachedCbiLen - count);
      return 0;
    }
    slx_usleep(kPollUs);
  }
  // Last resort after all passes. The result of the reset is not looked at, because the refresh
  // that follows decides whether there is room now.
  SLX_MbxReset(dev);
  int r = refresh_cib(dev);
  if (r) return r;
  SLXOS_PRN(SLXOS_PRN_HIGH, "Wait_CIB_Space() : [SLX%d] Retry!!! pDev->nMbxCachedCbiLen=%d, nCount=%d >>>>>>>>>>\r\n",
            static_cast<int>(dev->nDevNum), dev->nMbxCachedCbiLen, count);
  if (dev->nMbxCachedCbiLen >= count) {
    dev->nMbxCachedCbiLen = static_cast<uint8_t>(dev->nMbxCachedCbiLen - count);
    return 0;
  }
  SLXOS_PRN(SLXOS_PRN_HIGH,
            "Wait_CIB_Space() : [SLX%d] errmsg: Not enough inbox space for writing command. >>>>>>>>>\r\n",
            static_cast<int>(dev->nDevNum));
  return SLX_REPORT(dev, SLX_statusCibSpaceErr);
}

int SLX_TEL_LL_GetCmdMbxSize(SLX_DEVICE* dev, uint8_t* size) {
  uint16_t v = 0;
  if (SLX_RegRead(dev, SLX_HOST_LEN_CB, &v) == -1 || v == 0xFFFF) {
    host_access_msg(dev, __LINE__);
    // The event carries 0xFFFF instead of a status code, and *size keeps its old value on this
    // path. On success *size is the raw low byte, not doubled as in refresh_cib.
    SLX_DevErrorEvent(dev, 0xFFFF, __LINE__, __FILE__, nullptr);
    return -1;
  }
  *size = static_cast<uint8_t>(v & 0xFF);
  return 0;
}

int slx_cmdWrite(SLX_DEVICE* dev, const uint16_t* cmd, unsigned extraBytes) {
  Lock g(g_spiLock);
  // Two header words plus payload. cmd must hold this many bytes, since both the write and the
  // dump on failure read them.
  unsigned total = 4 + extraBytes;
  // The limit is tested before the cast: 4 + 255 = 259 bytes would otherwise shrink to 3 and pass
  // as a tiny request.
  int r = total > kMbxMaxBytes ? SLX_statusCibSpaceErr : Wait_CIB_Space(dev, static_cast<uint8_t>(total));
  if (r) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: not enough space in command inbox for following command:\n",
              static_cast<int>(dev->nDevNum));
    for (unsigned i = 0; i < std::min(total, kMbxMaxBytes) / 2; i++) SLXOS_PRN(SLXOS_PRN_HIGH, "%d : 0x%04X\n", i, cmd[i]);
    // Wait_CIB_Space has already reported its own code. This second report replaces it, so the
    // last event shows SLX_statusCmdWrErr.
    return SLX_REPORT(dev, SLX_statusCmdWrErr);
  }
  if (slx_write_spi(dev, SLX_HOST_CMD_DATA, cmd, total) == -1) {
    host_access_msg(dev, __LINE__);
    return SLX_REPORT(dev, SLX_statusCmdWrErr);
  }
  return 0;
}

int SLX_CmdWrite(SLX_DEVICE* dev, uint16_t* cmd) {
  // Clears the top three bits in the caller's own buffer, among them 0x8000, which marks a read
  // request. A buffer used for a read can thus be reused for a write.
  cmd[0] = static_cast<uint16_t>(cmd[0] & ~0xE000);
  return slx_cmdWrite(dev, cmd, SLX_CmdLen(cmd));
}

int SLX_CmdRead_xT(SLX_DEVICE* dev, uint16_t* cmd, uint16_t* dst, unsigned wrPayload) {
  Lock g(g_spiLock);
  // The caller's header is changed in place: read bit set, the two bits below it cleared.
  cmd[0] = static_cast<uint16_t>((cmd[0] | 0x8000) & ~0x6000);
  // The length in the header is that of the reply payload, so a payload of 6 makes a reply of 10
  // bytes and dst must hold all 10. wrPayload is separate: the bytes sent after the request
  // header.
  unsigned want = SLX_CmdLen(cmd) + 4u;
  if (want > kMbxMaxBytes || slx_cmdWrite(dev, cmd, wrPayload) != 0) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: writing read request fails\n", static_cast<int>(dev->nDevNum));
    return SLX_REPORT(dev, SLX_statusCmdObRdErr);
  }
  uint8_t cnt = static_cast<uint8_t>(want);
  int r = Wait_COB_Data(dev, &cnt);
  if (r) {
    // Reached with a count only after a timeout; an access failure left 0, and then nothing more
    // is read. The reset that follows lets the next command start with fresh mailboxes.
    if (cnt) slx_read_spi(dev, SLX_HOST_CMD_DATA, dst, cnt);
    SLX_MbxReset(dev);
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: requested read command data not available!!! err=%d, nRdCount=%d\n",
              static_cast<int>(dev->nDevNum), r, static_cast<int>(want));
    return SLX_REPORT(dev, SLX_statusCmdObRdErr);
  }
  if (cnt == want) {
    if (slx_read_spi(dev, SLX_HOST_CMD_DATA, dst, want) == -1) return SLX_REPORT(dev, SLX_statusCmdObRdErr);
    return 0;
  }
  // More arrived than asked for. Reading everything into a local buffer empties the outbox without
  // writing past the caller's dst, which gets the first want bytes. The call still returns an
  // error.
  uint8_t all[kMbxMaxBytes];
  slx_read_spi(dev, SLX_HOST_CMD_DATA, all, cnt);
  std::memcpy(dst, all, want);
  SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: more data in command outbox(%d) than requested(%d)\n",
            static_cast<int>(dev->nDevNum), cnt, static_cast<int>(want));
  SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: more data in command outbox(%d) than requested(%d) >>>>> SLX_statusCmdObRdErr!!!\n",
            static_cast<int>(dev->nDevNum), cnt, static_cast<int>(want));
  return SLX_REPORT(dev, SLX_statusCmdObRdErr);
}

int SLX_CmdRead(SLX_DEVICE* dev, uint16_t* cmd, uint16_t* dst) { return SLX_CmdRead_xT(dev, cmd, dst, 0); }

// Reads the event mailbox in pieces of at most one buffer: the destination
// gets whole event messages only; a message cut at the end of a piece is
// kept in the device record and completed by the next read, and a message
// longer than a piece is dropped, so a full mailbox always drains.
int SLX_EvtRead(SLX_DEVICE* dev, uint16_t* dst, uint8_t* count) {
  Lock g(g_spiLock);
  // Capped at one piece and rounded down to whole words. A smaller buffer also lowers the longest
  // message that can be delivered, because anything longer than room is dropped below.
  unsigned room = std::min<unsigned>(*count, SLX_EVT_PIECE) & ~1u;
  *count = 0;
  uint16_t v = 0;
  if (SLX_RegRead(dev, SLX_HOST_LEN_EVT, &v) == -1 || v == 0xFFFF) {
    host_access_msg(dev, __LINE__);
    dev->nEvtCarry = 0;
    return SLX_REPORT(dev, SLX_statusEvtRdErr);
  }
  unsigned fill = 2u * (v >> 8);
  uint8_t scratch[SLX_EVT_PIECE];
  // Finishes a drop begun by an earlier call. If the mailbox holds less than is still to be
  // skipped, the remainder stays in nEvtSkip for the next read.
  while (dev->nEvtSkip && fill) {
    unsigned d = std::min({fill, static_cast<unsigned>(dev->nEvtSkip), SLX_EVT_PIECE});
    if (slx_read_spi(dev, SLX_HOST_EVT_DATA, scratch, d) == -1) return SLX_REPORT(dev, SLX_statusEvtRdErr);
    dev->nEvtSkip = static_cast<uint16_t>(dev->nEvtSkip - d);
    fill -= d;
  }
  if (fill == 0) {
    dev->nEvtCarry = 0;  // the rest of a cut message never came
    // Returned without a report, so polling an empty mailbox leaves the last event alone.
    return SLX_statusEvtMbxEmpty;
  }
  auto* out = reinterpret_cast<uint8_t*>(dst);
  // The piece kept from the last read goes in front of the new data, so the cut message becomes
  // contiguous before it is walked.
  unsigned carry = std::min<unsigned>(dev->nEvtCarry, room);
  std::memcpy(out, dev->aEvtCarry, carry);
  unsigned take = std::min(fill, room - carry);
  if (take && slx_read_spi(dev, SLX_HOST_EVT_DATA, out + carry, take) == -1) {
    dev->nEvtCarry = 0;
    return SLX_REPORT(dev, SLX_statusEvtRdErr);
  }
  unsigned total = carry + take;
  // The empty callback is enough, since only the returned offset is wanted: where the last whole
  // message ends. With 64 bytes of 6-byte messages it is 60, and 4 bytes are carried over.
  unsigned off = slx_evt_walk(dst, total, [](const uint16_t*, unsigned) {});
  // A full buffer without one whole message means the first one cannot fit. Of a 74-byte message
  // 64 bytes are already read, so 10 are left to skip. The result is 0 with a count of 0, so a
  // zero count does not mean the mailbox is empty.
  if (off == 0 && total == room && total >= 4) {
    unsigned mlen = slx_evt_len(dst);
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: event message of %u bytes dropped: longer than a mailbox read\n",
              static_cast<int>(dev->nDevNum), mlen);
    dev->nEvtSkip = static_cast<uint16_t>(mlen - total);
    dev->nEvtCarry = 0;
    return 0;
  }
  // If even the first message is incomplete but the buffer is not full, off is 0 and everything
  // read so far is carried.
  dev->nEvtCarry = static_cast<uint8_t>(total - off);
  std::memcpy(dev->aEvtCarry, out + off, dev->nEvtCarry);
  *count = static_cast<uint8_t>(off);
  return 0;
}

int SLX_TEL_Event_Dispatch(SLX_DEVICE* dev, const SlxEvent* ev) {
  // Copies the struct but not what pErr points to, so a sender with a short-lived detail record
  // must clear the pointer afterwards, as error_event does.
  dev->lastEvent = *ev;
  if (g_tp.pTraceOn && *g_tp.pTraceOn)
    SLXOS_PRN(SLXOS_PRN_NORMAL, "SLX_Event(dev:%d,ch:%d) : id = 0x%08x, mod = 0x%02x \r\n", static_cast<int>(dev->nDevNum),
              ev->nCh, ev->nEventId, ev->nModule);
  return 0;
}

void SLX_StripPathCpy(char* dst, const char* path) {
  const char* b = base_name(path);
  // dst must have 20 bytes: at most 19 characters and the terminator.
  size_t n = std::min<size_t>(std::strlen(b), 19);
  std::memcpy(dst, b, n);
  dst[n] = '\0';
}

namespace {

void error_event(SLX_DEVICE* dev, uint16_t ch, uint32_t id, uint16_t code, uint32_t line, const char* file,
                 const uint8_t* extra) {
  SLX_ERR_DETAIL d{};
  d.nCode = code;
  d.nLine = line;
  SLX_StripPathCpy(d.sFile, file);
  // extra, when given, must supply the full size of aExtra; without it the field stays zero.
  if (extra) std::memcpy(d.aExtra, extra, sizeof d.aExtra);
  SlxEvent e{};
  e.nCh = ch;
  e.nModule = 0;
  e.nEventId = id;
  e.nData = code;  // the code outlives the detail record
  e.pErr = &d;
  SLX_TEL_Event_Dispatch(dev, &e);
  // d ends with this function, so the copy in the device record must not keep its address.
  if (dev->lastEvent.pErr == &d) dev->lastEvent.pErr = nullptr;
}

}  // namespace

void SLX_DevErrorEvent(SLX_DEVICE* dev, uint16_t code, uint32_t line, const char* file, const uint8_t* extra) {
  error_event(dev, 0, SLX_EVENT_ERR_DEV, code, line, file, extra);
}

void SLX_ChErrorEvent(SLX_CHANNEL* ch, uint16_t code, uint32_t line, const char* file, const uint8_t* extra) {
  // The event goes to the parent device's slot, so pParent must be set. nChannel counts from 1;
  // device events use 0.
  error_event(ch->pParent, ch->nChannel, SLX_EVENT_ERR_CH, code, line, file, extra);
}

int SLX_Report(SLX_DEVICE* dev, int ret, uint32_t line, const char* file) {
  // Hands ret back unchanged, so callers can report and return in one statement. The event keeps
  // the low 16 bits of the code.
  if (SLX_IS_ERR(ret)) SLX_DevErrorEvent(dev, static_cast<uint16_t>(ret), line, file, nullptr);
  return ret;
}
