// Console view of the kernel RTP relay: its statistics, relay ports, crypto
// and SRTP files under /proc/driver (rs, rp, rc, srtp; srtp release all
// frees every SRTP context) and the one-packet snapshot rd, which arms a
// capture, polls for the frame, dumps it and optionally decodes Ethernet,
// IPv4, UDP and RTP, compound RTCP or UDP-encapsulated ESP. The frame's hex
// text becomes bytes first; every field is read within the captured frame.
// Also the small text helpers other console commands use.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "base/text.h"
#include "board/abi/netc.h"
#include "board/bsp.h"
#include "console/cmd_table.h"
#include "console/diag.h"
#include "console/io/mt_print.h"
#include "console/maint.h"
#include "core/base/gw_initval.h"
#include "platform/fd.h"
#include "voice/relay.h"

// The command handlers read a whole driver text file with prof_getRelayMisc and pick out the
// wanted part by searching for fixed marks such as "TOTAL PACKETS:" or "packet:". The snapshot
// command works in both directions: it writes a request with prof_setRelayDump, reads the same
// file until a frame appears in it, then writes "stop". A captured frame goes through
// show_capture, which turns its hex text into a Frame, to decode, which works inwards from
// Ethernet to the RTP, RTCP or ESP payload. The decoders take their fields from readers made by
// part, so a length claimed inside a packet cannot move a read beyond the captured bytes.
// Releasing SRTP contexts goes through relay_ioctl instead of a text file.
MAINT_CMD(15, srtp, mnt_ProcRelaySrtp, "[tx|rx|all] [rtp|rtcp] - print srtp configuration\r\n", "");

namespace {

const char kNotSupported[] = "driver is not support!\n\r";
// Upper limit on the characters printed of the heading and of a port's line; longer lines are cut,
// not wrapped.
constexpr int kPortLineMax = 167;
// Upper limit on one SRTP block. The cut comes before the filter is applied, so text beyond it is
// neither shown nor matched.
constexpr size_t kSrtpBlockMax = 1023;

// Matches the whole word, unlike mnt_getargline, which accepts a pattern anywhere inside a word.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Passes the text with its length, so a percent sign in a driver file is plain data and not a
// format.
void show(const std::string& t) { mnt_DumpPrint(t.data(), t.size()); }

// ---- the snapshot's decoder ----
using Frame = std::vector<uint8_t>;

// The bytes of [from, to) of the frame; empty when outside it.
bytes::Reader part(const Frame& f, size_t from, size_t to) {
  // Both ends are clamped to the frame first and the order is checked last, so the subtraction
  // below cannot wrap. With a 42-byte frame, a range starting at 400 becomes [42, 42): the reader
  // is empty and its first read makes ok() false.
  if (from > f.size()) from = f.size();
  if (to > f.size()) to = f.size();
  if (to < from) to = from;
  return bytes::Reader(f.data() + from, to - from);
}

// Expects a reader placed just behind the fixed fields of a sender or receiver report. It goes by
// the bytes left in the packet, not by the count in the packet's first byte.
void report_blocks(bytes::Reader r) {
  // A report block is 24 bytes, so a shorter remainder ends the loop and the reads below need no
  // check of their own.
  while (r.left() > 23) {
    uint32_t ssrc = r.be32();
    uint8_t lost = r.u8();
    // The cumulative loss is a 24-bit field, read as one high byte and two low ones: 00 01 02
    // gives 0x000102, printed as 258.
    uint32_t cum = static_cast<uint32_t>(r.u8()) << 16;
    cum |= r.be16();
    uint16_t cycles = r.be16(), highest = r.be16();
    uint32_t jitter = r.be32(), lsr = r.be32(), dlsr = r.be32();
    mt_printf("   [report block]\n\r");
    mt_printf("             ssrc: %08x\n\r", ssrc);
    mt_printf("    fraction lost: %d\n\r", lost);
    mt_printf("      cum. number: %d\n\r", static_cast<int>(cum));
    mt_printf("      seq. cycles: %d\n\r", cycles);
    mt_printf("   highest cycles: %d\n\r", highest);
    mt_printf("       int-jitter: %ul\n\r", jitter);
    mt_printf("     last SR time: %ul\n\r", lsr);
    mt_printf("         SR delay: %ul\n\r", dlsr);
  }
}

// Packets back to back; each read stays inside its packet and the payload.
void decode_rtcp(const Frame& f, size_t p, size_t plen) {
  // Each turn advances by at least 4 bytes, because even a length word of 0 stands for one 32-bit
  // word. The loop therefore ends on any input.
  for (size_t off = 0; off < plen;) {
    mt_printf("\n\r [rtcp head]\n\r");
    // This reader runs to the end of the payload because the packet's own length is not known
    // until its header has been read.
    bytes::Reader h = part(f, p + off, p + plen);
    h.u8();
    uint8_t type = h.u8();
    uint16_t words = h.be16();
    // Fewer than 4 bytes left cannot hold a packet header. The heading above has been printed by
    // then.
    if (!h.ok()) return;
    // RTCP counts its length in 32-bit words less one: 7 means 32 bytes, and the largest value,
    // 65535, means 262144. The sum is made in size_t, so it does not wrap at 16 bits.
    size_t len = (static_cast<size_t>(words) + 1) * 4;
    // The second reader ends at the packet's end or the payload's end, whichever comes first. This
    // keeps one packet's fields from running into the next packet, or past the frame when the
    // length is too large.
    bytes::Reader pk = part(f, p + off, p + (off + len < plen ? off + len : plen));
    pk.skip(4);
    switch (type) {
      case 200: {
        mt_printf("  [sender report packet]\n\r");
        uint32_t ssrc = pk.be32(), hi = pk.be32(), lo = pk.be32(), ts = pk.be32(), pkts = pk.be32(), oct = pk.be32();
        // One check after all six reads is enough. A report cut short prints its title but no
        // values, and ends the decoding of the whole payload.
        if (!pk.ok()) return;
        mt_printf("       ssrc: %08x\n\r", ssrc);
        mt_printf("   NTP time: %08x%08x\n\r", hi, lo);
        mt_printf("  timestamp: %ul\n\r", ts);
        mt_printf("    packets: %ul\n\r", pkts);
        mt_printf("     octets: %ul\n\r", oct);
        report_blocks(pk);
        break;
      }
      case 201: {
        mt_printf("  receiver report packet\n\r");
        uint32_t ssrc = pk.be32();
        if (!pk.ok()) return;
        mt_printf("       ssrc: %08x\n\r", ssrc);
        report_blocks(pk);
        break;
      }
      case 202:
        mt_printf("  source description packet\n\r");
        // An entry needs 6 bytes before its text: a 4-byte SSRC, the item type and the text
        // length. In a 16-byte packet carrying "alice", one byte is left after the text, which
        // ends the loop.
        while (pk.left() > 5) {
          uint32_t ssrc = pk.be32();
          uint8_t item = pk.u8(), n = pk.u8();
          mt_printf("             ssrc: %08x\n\r", ssrc);
          mt_printf("            cname: %d\n\r", item);
          mt_printf("              len: %d\n\r", n);
          if (n == 0) break;
          // The length byte may claim more than the packet holds; the copy takes the smaller of
          // the two. A claim of 200 with 10 bytes left copies 10.
          size_t shown = n < pk.left() ? n : pk.left();
          // The length is a single byte, so at most 255 characters are copied and the terminating
          // zero still fits.
          char name[256];
          std::memcpy(name, pk.here(), shown);
          name[shown] = '\0';
          mt_printf("             name: %s\n\r", name);
          // The skip uses the claimed length, not the copied one, so an item running past its
          // packet fails here and ends the list.
          if (!pk.skip(n)) break;
        }
        break;
      case 203: mt_printf("  goodbye packet\n\r"); break;
      case 204: mt_printf("  application defined packet\n\r"); break;
      default: mt_printf("  unknown packet\n\r"); break;
    }
    // Prints the length the packet claims, which can exceed what was captured.
    mt_printf("   rtcp_len: %d\n\r", static_cast<int>(len));
    // A claimed length beyond the payload takes the offset past plen and ends the loop after this
    // packet.
    off += len;
  }
}

void decode_rtp(const Frame& f, size_t p, size_t plen) {
  mt_printf("\n\r [rtp head]\n\r");
  bytes::Reader r = part(f, p, p + plen);
  // These reads cover the fixed 12-byte RTP header; the check below them prints nothing further
  // when any part of it is absent.
  uint8_t b0 = r.u8(), b1 = r.u8();
  uint16_t seq = r.be16();
  uint32_t ts = r.be32(), ssrc = r.be32();
  if (!r.ok()) return;
  // The low four bits hold the number of CSRC words that follow the fixed header, 0 to 15. A first
  // byte of 0x92 gives version 2, extension yes and a count of 2.
  int cc = b0 & 0x0F;
  mt_printf("   version: %d, ext=%s cc=%d\n\r", b0 >> 6, (b0 & 0x10) ? "yes" : "no", cc);
  mt_printf("    payload: %d, marker=%s\n\r", b1 & 0x7F, (b1 & 0x80) ? "yes" : "no");
  mt_printf("   sequence: %u\n\r", seq);
  mt_printf("  timestamp: %ul\n\r", ts);
  mt_printf("       ssrc: %08x\n\r", ssrc);
  for (int i = 0; i < cc; i++) {
    uint32_t c = r.be32();
    // The count comes from the packet and may exceed the captured words, so the list stops at the
    // first one that is incomplete.
    if (!r.ok()) break;
    mt_printf("       csrc: %08x\n\r", c);
  }
  // Signed arithmetic is needed because the claimed CSRC words can outweigh the payload. 40 bytes
  // with two CSRCs leave 40 - 12 - 8 = 20, while 16 bytes claiming fifteen give -56, which is
  // printed as 0.
  long left = static_cast<long>(plen) - 12 - 4L * cc;
  mt_printf("      p_len: %d\n\r", static_cast<int>(left > 0 ? left : 0));
}

// Prints layer by layer and returns at the first header the frame cannot hold, so the output shows
// how far the frame reached. The type is 0 for RTP or RTCP (rtcp chooses between them), 1 for ESP,
// where the decode ends with the UDP header, and 2 for UDP-encapsulated ESP.
void decode(const Frame& f, int ip_off, int type, bool rtcp) {
  const size_t L = f.size();
  mt_printf("\n\r [ethernet head]\n\r");
  // The Ethernet fields below are read by direct index and depend on this check for two 6-byte
  // addresses and the 2-byte type.
  if (L < 14) return;
  mt_printf("   dest-mac: %s\n\r", text::mac_hex(f.data()).s);
  mt_printf("    src-mac: %s\n\r", text::mac_hex(f.data() + 6).s);
  mt_printf("       type: %04x\n\r", static_cast<unsigned>(f[12] << 8 | f[13]));
  mt_printf("       len : %d\n\r", static_cast<int>(L));
  // The offset is negative when the capture text gave none. The sign must be tested before the
  // conversion to size_t, which would turn -1 into a huge value. 20 is the shortest IPv4 header.
  if (ip_off < 0 || static_cast<size_t>(ip_off) + 20 > L) return;
  const size_t E = static_cast<size_t>(ip_off);
  bytes::Reader ip = part(f, E, L);
  uint8_t vh = ip.u8(), tos = ip.u8();
  uint16_t tlen = ip.be16(), id = ip.be16();
  // Steps over the flags and fragment offset, which are not shown.
  ip.skip(2);
  uint8_t ttl = ip.u8(), proto = ip.u8();
  uint16_t sum = ip.be16();
  uint32_t src = ip.be32(), dst = ip.be32();
  // The header length is in 32-bit words: 0x45 gives 5 * 4 = 20. Larger values include IP options,
  // so the UDP header must be found from this and not from a fixed 20.
  const size_t ihl = (vh & 0x0F) * 4u;
  mt_printf("\n\r [ip head]\n\r");
  mt_printf("    version: %d\n\r", vh >> 4);
  mt_printf("     hd_len: %d\n\r", static_cast<int>(ihl));
  mt_printf("        tos: %02x\n\r", tos);
  mt_printf("      t_len: %d\n\r", tlen);
  mt_printf("         id: %04x\n\r", id);
  mt_printf("        ttl: %02x\n\r", ttl);
  mt_printf("   protocol: %d\n\r", proto);
  mt_printf("   checksum: %04x\n\r", sum);
  mt_printf("     src-ip: %s\n\r", vm_inet_htoa(src));
  mt_printf("    dest-ip: %s\n\r", vm_inet_htoa(dst));
  const size_t U = E + ihl;
  // A header length under 20 is malformed, and one that is too large would put the UDP header past
  // the frame. Passing this check also makes L - P below at least 0.
  if (ihl < 20 || U + 8 > L) return;
  bytes::Reader udp = part(f, U, U + 8);
  uint16_t sport = udp.be16(), dport = udp.be16(), ulen = udp.be16(), usum = udp.be16();
  mt_printf("\n\r [udp head]\n\r");
  mt_printf("   src-port: %d\n\r", sport);
  mt_printf("  dest-port: %d\n\r", dport);
  mt_printf("      t_len: %d\n\r", ulen);
  mt_printf("   checksum: %04x\n\r", usum);
  if (proto != 17) return;
  // The payload is measured to the end of the captured frame; the length in the UDP header is
  // printed but not relied on.
  const size_t P = U + 8, plen = L - P;
  if (type == 0 && rtcp) {
    decode_rtcp(f, P, plen);
  } else if (type == 0) {
    decode_rtp(f, P, plen);
  } else if (type == 2) {
    bytes::Reader esp = part(f, P, L);
    // Both words are read before the check, so a payload under 8 bytes prints the heading without
    // values.
    uint32_t spi = esp.be32(), seq = esp.be32();
    mt_printf("\n\r [udp-encapsulated]\n\r");
    if (!esp.ok()) return;
    mt_printf("        spi: %08x\n\r", spi);
    mt_printf("   sequence: %08x\n\r", seq);
  }
}

void dump_usage() {
  mt_printf("simple packet snapshot\n\r");
  mt_printf(" usage : rd[ump] port=port-num [ip=ip-address] [src|dest] [rx|tx]\n\r");
  mt_printf("              [crypto] [stop] [decode] [esp|udpencap|rtp|rtcp] [wait=seconds]\n\r");
  mt_printf("  arguments:\n\r");
  mt_printf("   port-num: the udp port to capture\n\r");
  mt_printf("   ip-address: ip address in dotted decimal, default=local\n\r");
  mt_printf("   src|dest: target in ip/udp layer, source or destination, default=dest\n\r");
  mt_printf("   rx|tx: machine in tcp/ip machines, rx or tx machine, default=rx\n\r");
  mt_printf("   crypto: before the crypto engine or after, default=after crypto engine\n\r");
  mt_printf("   decode: decode rtp/rtcp header information, default=not\n\r");
  mt_printf("   esp|udpencap|rtp|rtcp: specifies the packet type\n\r");
  mt_printf("   wait: waiting time in seconds, default=0.1 second\n\r");
  mt_printf("   stop: deactivate capture\n\r");
}

// Shows the captured frame (hex text after "packet:") and, asked for, its
// decode; the header words give the IP offset and the capture time.
void show_capture(const std::string& dump, size_t at, bool dec, int type, bool rtcp) {
  std::string head = dump.substr(0, at);
  const char* hex = dump.c_str() + at + std::strlen("packet:");
  size_t chars = 0;
  while (text::hex_digit(hex[chars]) >= 0) chars++;
  // An odd last digit is half a byte and is dropped, so each pass of the conversion has two digits
  // to read.
  chars -= chars % 2;
  Frame f;
  f.reserve(chars / 2);
  for (size_t i = 0; i < chars; i += 2) f.push_back(dmp_atou8(hex + dmp_getindex(hex, static_cast<int>(i / 2))));
  for (size_t off = 0; off < f.size(); off += 16) {
    // Sixteen bytes at three characters each, a space and two digits, plus the terminating zero.
    char line[16 * 3 + 1];
    size_t n = 0;
    for (size_t i = off; i < f.size() && i < off + 16; i++)
      n += static_cast<size_t>(std::snprintf(line + n, sizeof line - n, " %c%c", hex[2 * i], hex[2 * i + 1]));
    line[n] = '\0';
    mt_printf("%04x:%s\n\r", static_cast<unsigned>(off), line);
    bsp::sleep_ns(1000);
  }
  // Stays -1 if the header has no number in the expected place, which makes decode stop after the
  // Ethernet part.
  int ip_off = -1;
  unsigned long sec = 0, usec = 0;
  // Six words are skipped, the seventh is the IP offset, one more is skipped, and the last two are
  // seconds and microseconds. Skipped words are not counted in sscanf's result, so a full match is
  // 3. With less than that the time falls back to 0, while an offset already read is kept.
  if (std::sscanf(head.c_str(), "%*s %*s %*s %*s %*s %*s %d %*s %lu %lu", &ip_off, &sec, &usec) < 3) sec = usec = 0;
  time_t t = static_cast<time_t>(sec);
  tm lt{};
  // Converts to the local time zone, so the printed time follows the process's TZ setting.
  localtime_r(&t, &lt);
  // Microseconds are split into two groups: 123045 is printed as 123.045.
  mt_printf("capture time: %04d/%02d/%02d, %02d:%02d:%02d-%u.%03u \n\r", lt.tm_year + 1900, lt.tm_mon + 1,
            lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<unsigned>(usec / 1000),
            static_cast<unsigned>(usec % 1000));
  if (dec) decode(f, ip_off, type, rtcp);
}

}  // namespace

// Returns the number of bytes read, 0 for an empty file, or a negative errno when it cannot be
// opened. The old content of out is dropped first, so a poller does not see an earlier read.
int prof_getRelayMisc(std::string* out, const char* path) {
  out->clear();
  FILE* f = bsp::fopen(path, "r");
  // The fallback keeps the result negative even if errno was left at 0, since 0 would read as an
  // empty file.
  if (!f) return -(errno ? errno : ENOENT);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return static_cast<int>(out->size());
}

// Returns the bytes written, a negative errno on failure, or -1 for a null text. The terminating
// zero is not written.
int prof_setRelayDump(const char* text_in) {
  if (!text_in) return -1;
  UniqueFd fd(bsp::open(netc::kProcDump, O_WRONLY | O_TRUNC));
  if (!fd.ok()) return -(errno ? errno : EIO);
  ssize_t n = ::write(fd.get(), text_in, std::strlen(text_in));
  return n < 0 ? -errno : static_cast<int>(n);
}

// Returns 0 or a negative errno. It uses the descriptor that is already open when there is one and
// leaves it open; otherwise it opens the device for this one request.
int relay_ioctl(unsigned long request, void* arg) {
  if (g_fdIpFilter >= 0) return bsp::dev_ioctl(g_fdIpFilter, request, arg) == 0 ? 0 : -(errno ? errno : EIO);
  int fd = bsp::dev_open(netc::kDevice, O_RDWR);
  if (fd < 0) return -(errno ? errno : ENODEV);
  // The result is taken before the close, which could change errno.
  int r = bsp::dev_ioctl(fd, request, arg) == 0 ? 0 : -(errno ? errno : EIO);
  bsp::dev_close(fd);
  return r;
}

const char* mnt_getargline(ParArgs* a, const char* pattern) {
  for (int i = 1; i < a->count; i++)
    if (const char* hit = std::strstr(a->words[i], pattern)) return hit;
  return nullptr;
}

int dmp_getindex(const char*, int index) { return index * 2; }
uint8_t dmp_atoi8(char c) {
  int v = text::hex_digit(c);
  return static_cast<uint8_t>(v < 0 ? 0 : v);
}
// Needs two readable characters; a character that is not a hex digit counts as 0. The wider
// readers below are built on this one and need 4, 6 and 8 characters, highest digits first.
uint8_t dmp_atou8(const char* at) { return static_cast<uint8_t>(dmp_atoi8(at[0]) << 4 | dmp_atoi8(at[1])); }
uint16_t dmp_atou16(const char* at) { return static_cast<uint16_t>(dmp_atou8(at) << 8 | dmp_atou8(at + 2)); }
uint32_t dmp_atou24(const char* at) { return static_cast<uint32_t>(dmp_atou16(at)) << 8 | dmp_atou8(at + 4); }
// The cast comes before the shift because a uint16_t would be promoted to a signed int, which a
// value of 0x8000 or more would overflow.
uint32_t dmp_atou32(const char* at) { return static_cast<uint32_t>(dmp_atou16(at)) << 16 | dmp_atou16(at + 4); }

// Returns one of 16 static buffers in turn, so several addresses can be used in one print call. A
// result holds until the sixteenth call after it, counted over all threads, as they share the
// atomic counter.
const char* vm_inet_htoa(uint32_t host) {
  static char ring[16][16];
  static std::atomic<unsigned> next{0};
  char* s = ring[next.fetch_add(1) % 16];
  std::snprintf(s, 16, "%s", text::ipv4_host(host).s);
  return s;
}

// Takes an address in text and gives it in host byte order. Returns 1, or 0 with *host left as it
// was when the text is no address, such as 10.1.2.300.
int vm_inet_atoh(const char* t, uint32_t* host) {
  uint32_t net = 0;
  if (!text::parse_ipv4(t, &net)) return 0;
  *host = ntohl(net);
  return 1;
}

void mnt_ProcRelayStat(ParArgs*) {
  std::string t;
  // A missing file and an empty one are both reported as an unsupported driver.
  if (prof_getRelayMisc(&t, netc::kProcStat) <= 0) {
    mt_printf("\r\n");
    mt_printf("%s", kNotSupported);
    return;
  }
  size_t at = t.find("TOTAL PACKETS:");
  if (at == std::string::npos) return;
  // Steps over the label and one more character. If the label ends the text, this lands one past
  // the end, which is why the condition below tests the position before using it.
  at += std::strlen("TOTAL PACKETS:") + 1;
  unsigned long v[5] = {};
  // A line without all five numbers is no statistics line.
  if (at > t.size() || std::sscanf(t.c_str() + at, " %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5)
    return;
  mt_printf("\r\n");
  mt_printf(" STAT:         RX         TX       DROP  DROP_SSRC     MC_GEN\n\r");
  mt_printf("       %10lu %10lu %10lu %10lu %10lu\n\r", v[0], v[1], v[2], v[3], v[4]);
}

void mnt_ProcRelayPorts(ParArgs* a) {
  mt_printf("\r\n");
  if (a->count < 2) {
    mt_printf("\n\r [usage] rp[ort] port-number|all");
    return;
  }
  std::string t;
  if (prof_getRelayMisc(&t, netc::kProcPorts) <= 0) {
    mt_printf("%s", kNotSupported);
    return;
  }
  if (same(a->words[1], "all")) {
    show(t);
    return;
  }
  int port = std::atoi(a->words[1]);
  char key[16];
  // The number is padded to five places and closed with a colon, so port 80 becomes "   80:" and
  // does not match inside " 8080:".
  std::snprintf(key, sizeof key, "%5u:", static_cast<unsigned>(port));
  size_t at = t.find(key);
  if (at == std::string::npos) {
    mt_printf("%d, not registered relay port!\n\r", port);
    return;
  }
  // The first line is taken as the column heading and is printed above the port's own line. Text
  // without any line end is rejected as another format.
  size_t head_end = t.find("\n\r");
  if (head_end == std::string::npos) {
    mt_printf("un-recognized format!\n\r");
    return;
  }
  size_t line_end = t.find("\n\r", at);
  // The last line may lack its line end; it then reaches to the end of the text.
  if (line_end == std::string::npos) line_end = t.size();
  mt_printf("%.*s\n\r", static_cast<int>(head_end < kPortLineMax ? head_end : kPortLineMax), t.c_str());
  size_t n = line_end - at;
  mt_printf("%.*s\n\r", static_cast<int>(n < kPortLineMax ? n : kPortLineMax), t.c_str() + at);
}

void mnt_ProcRelayCrypto(ParArgs*) {
  mt_printf("\r\n");
  std::string t;
  if (prof_getRelayMisc(&t, netc::kProcCrypt) <= 0) {
    mt_printf("%s", kNotSupported);
    return;
  }
  show(t);
}

void mnt_ProcRelaySrtp(ParArgs* a) {
  if (a->count < 2) {
    mt_printf("\n\r [usage] srtp [tx|rx|all] [rtp|rtcp]");
    return;
  }
  // Handled before the file is read, so a release works even when the SRTP file is missing.
  // "release" without "all" does nothing.
  if (same(a->words[1], "release")) {
    if (a->count > 2 && same(a->words[2], "all")) {
      // Both arguments start zeroed, and a zero direction selects receive, so just the transmit
      // one needs setting.
      netc::SrtpReleaseArg rx{}, tx{};
      tx.dir = netc::kSrtpTx;
      relay_ioctl(netc::IOCTL_RELEASE_SRTP, &rx);
      relay_ioctl(netc::IOCTL_RELEASE_SRTP, &tx);
    }
    return;
  }
  std::string t;
  if (prof_getRelayMisc(&t, netc::kProcSrtp) <= 0) return;
  const char* which = a->words[1];
  const char* filter = a->count > 2 ? a->words[2] : nullptr;
  struct Dir {
    const char *name, *marker, *end;
  };
  static const Dir kDirs[] = {{"rx", " [RX INFO(index=", " [RX INFO(end)]"},
                              {"tx", " [TX INFO(index=", " [TX INFO(end)]"}};
  // Receive is listed before transmit, whichever way "all" is combined with a filter.
  for (const Dir& d : kDirs) {
    if (!same(which, d.name) && !same(which, "all")) continue;
    size_t at = t.find(d.marker);
    if (at == std::string::npos) continue;
    while (t.size() - at > 1) {
      size_t next = t.find(d.marker, at + 1), end = t.find(d.end, at + 1);
      // A block ends at the next block's start or at the end mark, whichever is nearer. A failed
      // search gives npos, the largest value, so it loses the comparison without a special case.
      size_t stop = next < end ? next : end;
      if (stop == std::string::npos) stop = t.size();
      std::string block = t.substr(at, stop - at);
      if (block.size() > kSrtpBlockMax) block.resize(kSrtpBlockMax);
      // The filter is a plain search in the block: "rtp" matches "stream=rtp" but not
      // "stream=rtcp", as the c breaks the match.
      if (!filter || block.find(filter) != std::string::npos) show(block);
      // Stopping at something other than another block start means the end mark or the end of the
      // text was reached, so this direction is done.
      if (stop != next) break;
      at = next;
    }
    // Printed even when the filter matched no block, but not for a direction that has no block at
    // all.
    mt_printf("%s\n\r", d.end);
  }
}

void mnt_ProcRelayDump(ParArgs* a) {
  mt_printf("\r\n");
  if (a->count < 2 || mnt_getargline(a, "?") || mnt_getargline(a, "h")) {
    dump_usage();
    return;
  }
  // Comes before the port and address checks, so a capture can be stopped without naming a port.
  if (mnt_getargline(a, "stop")) {
    prof_setRelayDump("stop");
    mt_printf("disable snapshot...\n\r");
    return;
  }
  uint32_t ip = ntohl(g_dwLocalIpAddr);
  if (const char* o = mnt_getargline(a, "ip=")) {
    if (!vm_inet_atoh(o + 3, &ip)) {
      mt_printf(" invalid ip-address!\n\r");
      return;
    }
  }
  const char* po = mnt_getargline(a, "port=");
  if (!po) {
    mt_printf("port number was not specified!\n\r");
    return;
  }
  const int port = std::atoi(po + 5);
  const bool src = mnt_getargline(a, "src") != nullptr;
  const bool tx = mnt_getargline(a, "tx") != nullptr;
  const bool crypto = mnt_getargline(a, "crypto") != nullptr;
  const bool dec = mnt_getargline(a, "decode") != nullptr;
  const int type = mnt_getargline(a, "esp") ? 1 : mnt_getargline(a, "udpencap") ? 2 : 0;
  // An explicit "rtcp" wins and an explicit "rtp" rules it out. With neither, an odd port is taken
  // as RTCP, following the usual pairing of an even RTP port with the next odd one.
  const bool rtcp = mnt_getargline(a, "rtcp") || (!mnt_getargline(a, "rtp") && (port & 1));
  int polls = 100;
  if (const char* w = mnt_getargline(a, "wait=")) polls = 100 * std::atoi(w + 5);

  char req[96];
  // The request has a fixed word order: address, port, which end to match, direction, and "crypto"
  // or "no". An example is "ip=c6120002 port=8002 dest dir=rx no".
  std::snprintf(req, sizeof req, "ip=%x port=%d %s dir=%s %s", ip, port, src ? "src" : "dest", tx ? "tx" : "rx",
                crypto ? "crypto" : "no");
  int r = prof_setRelayDump(req);
  if (r < 0) {
    mt_printf("mnt_ProcRelayDump, write, status=%d\n\r", r);
    return;
  }
  std::string dump;
  while (polls-- > 0) {
    bsp::sleep_ms(1);
    int n = prof_getRelayMisc(&dump, netc::kProcDump);
    if (n < 0) {
      mt_printf("mnt_ProcRelayDump, read, status=%d\n\r", n);
      break;
    }
    size_t at = dump.find("packet:");
    // Until a frame is captured the file has no "packet:" part; an empty read also lands here and
    // the polling goes on.
    if (at == std::string::npos) continue;
    show_capture(dump, at, dec, type, rtcp);
    break;
  }
  // Reached after a frame, a read error or the last poll, so the capture does not stay armed once
  // the command returns.
  prof_setRelayDump("stop");
}
