// Tests: the relay diagnostics on the driver's files (statistics, ports,
// crypto, SRTP blocks and their release) and the snapshot: its request, the
// dump and the decode of RTP, compound RTCP and UDP-encapsulated ESP, with
// captured frames whose fields run past their end.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <thread>

#include "base/bytes.h"
#include "base/text.h"
#include "board/abi/netc.h"
#include "board/bsp.h"
#include "board/sim/netc.h"
#include "console/diag.h"
#include "console/testing/diag_fixture.h"
#include "core/base/gw_initval.h"
#include "voice/relay.h"

namespace {

using console_testing::DiagTest;
using testing_board::slurp;
using Bytes = std::vector<uint8_t>;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Ethernet, IPv4 (20 bytes) and UDP around a payload.
Bytes udp_frame(uint16_t sport, uint16_t dport, const Bytes& payload) {
  // 42 bytes of headers come before the payload. The sizes in the tests follow from that: a
  // 40-byte payload is printed as "len : 82".
  Bytes f(14 + 20 + 8 + payload.size());
  bytes::Writer w(f.data(), f.size());
  const uint8_t dst[6] = {0x02, 0xda, 0, 0, 0, 0x02}, src[6] = {0x02, 0xda, 0, 0, 0, 0x01};
  w.put(dst, 6).put(src, 6).be16(0x0800);
  // The IP total length counts its own 20 bytes, the 8 of UDP and the payload. The TTL of 64
  // appears in the output as 40 because it is printed in hex.
  w.u8(0x45).u8(0xb8).be16(static_cast<uint16_t>(28 + payload.size())).be16(0x1234).be16(0).u8(64).u8(17);
  w.be16(0xabcd).be32(0xC6120001).be32(0xC6120002);
  // The UDP length includes its own 8 bytes. The checksums are fixed marks, which is enough
  // because the decoder prints them without verifying them.
  w.be16(sport).be16(dport).be16(static_cast<uint16_t>(8 + payload.size())).be16(0x5555);
  w.put(payload.data(), payload.size());
  return f;
}

// The low four bits of b0 set how many CSRC words are appended, so the count and the data agree:
// 0x92 adds 11111111 and 22222222. The fixed fields decode as sequence 0x1234 = 4660 and timestamp
// 0x00010203 = 66051.
Bytes rtp(uint8_t b0, uint8_t b1, size_t extra) {
  Bytes p = {b0, b1, 0x12, 0x34, 0x00, 0x01, 0x02, 0x03, 0xde, 0xad, 0xbe, 0xef};
  for (int i = 0; i < (b0 & 0x0F); i++)
    for (int k = 0; k < 4; k++) p.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
  p.resize(p.size() + extra, 0x7f);
  return p;
}

// A receiver report with one block (32 bytes), a source description with
// one item and a goodbye, back to back.
Bytes compound_rtcp() {
  // The three packets take 32, 16 and 8 bytes. Their length words are therefore 7, 3 and 1, each
  // one less than the size in 32-bit words.
  Bytes p(32 + 16 + 8);
  bytes::Writer w(p.data(), p.size());
  w.u8(0x81).u8(201).be16(7).be32(0x01020304);
  // The loss count is written as a zero byte and 0x0102, giving 258. The sequence number 0x4321 is
  // printed as 17185 and 0x11223344 as 287454020.
  w.be32(0x0a0b0c0d).u8(5).u8(0).be16(0x0102).be16(3).be16(0x4321).be32(77).be32(0x11223344).be32(65536);
  // Header 4, SSRC 4, type 1, length 1, "alice" 5 and one zero byte make 16. The zero rounds the
  // packet up to whole words.
  w.u8(0x81).u8(202).be16(3).be32(0x01020304).u8(1).u8(5).put("alice", 5).u8(0);
  w.u8(0x81).u8(203).be16(1).be32(0x01020304);
  return p;
}

std::string hex_of(const Bytes& b) {
  // One extra character leaves room for a terminating zero from the conversion; it is removed
  // again before the text is returned.
  std::string s(2 * b.size() + 1, '\0');
  text::hex(b.data(), b.size(), s.data(), s.size());
  s.pop_back();
  return s;
}

class RelayDiag : public DiagTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    g_dwLocalIpAddr = htonl(0xC6120002);
    g_fdIpFilter = -1;
  }
  // Stands for the driver: once a capture request is in the snapshot file,
  // answers it with the given text (as the driver writes a captured frame).
  std::string snapshot(const std::string& line, const std::string& answer, std::string* request = nullptr) {
    // Replaces any earlier request before the thread starts; otherwise the driver could answer the
    // request of a previous case.
    put(netc::kProcDump, "dump: idle\n");
    // Atomic because the test thread sets it while the driver thread is reading it.
    std::atomic<bool> done{false};
    std::string seen;
    std::thread driver([&] {
      while (!done) {
        std::string t = slurp(board_.host(netc::kProcDump));
        // Tests for a prefix: a capture request begins with "ip=", whereas the idle text, a
        // captured answer and "stop" do not.
        if (t.rfind("ip=", 0) == 0) {
          seen = t;
          // An empty answer leaves the request unanswered, which lets the command run through all
          // its polls.
          if (!answer.empty()) put(netc::kProcDump, answer);
          return;
        }
        // Shorter than the command's wait of 1 ms between reads, so the answer normally arrives
        // within the first few polls.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::string out = run(mnt_ProcRelayDump, line);
    // Needed when the command refuses its arguments: no request is written then, and without this
    // flag the driver thread would loop forever and the join would hang.
    done = true;
    driver.join();
    // The copy comes after the join, because the driver thread writes the text without a lock.
    if (request) *request = seen;
    return out;
  }
  // Builds the line show_capture parses: six words, the IP offset, one word, seconds,
  // microseconds, then the hex text. The offset can be set apart from the frame to test values
  // that do not fit it.
  static std::string capture(const Bytes& frame, int ip_off = 14) {
    return "dump: ip=c6120002 port=8002 dest dir=rx no " + std::to_string(ip_off) +
           " time 1700000000 123045 packet:" + hex_of(frame);
  }
};

TEST_F(RelayDiag, Statistics) {
  struct Case {
    const char* text;  // nullptr: no file
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "\r\ndriver is not support!\n\r"},
      {"", "\r\ndriver is not support!\n\r"},
      {" relay: up\n\rTOTAL PACKETS: 10 20 3 4 5\n\r",
       "\r\n STAT:         RX         TX       DROP  DROP_SSRC     MC_GEN\n\r"
       "               10         20          3          4          5\n\r"},
      {"no counters here\n\r", ""},
      {"TOTAL PACKETS: 1 2 3\n\r", ""},  // short of numbers: no made-up ones
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    // Removes the file left by the previous case, so that a case with a null text really runs
    // without one.
    std::remove(board_.host(netc::kProcStat).c_str());
    if (c.text) put(netc::kProcStat, c.text);
    EXPECT_EQ(run(mnt_ProcRelayStat, "rs"), c.want);
  }
}

TEST_F(RelayDiag, PortsAndCrypto) {
  EXPECT_EQ(run(mnt_ProcRelayPorts, "rp"), "\r\n\n\r [usage] rp[ort] port-number|all");
  // Runs before the file is created and so covers the missing driver.
  EXPECT_EQ(run(mnt_ProcRelayPorts, "rp 8002"), "\r\ndriver is not support!\n\r");
  const std::string head = " port: side kind";
  // The 200 extra characters take this line past the limit of 167, so the expected output below is
  // its first 167 characters.
  const std::string l8002 = " 8002: net  rtp  fd=12 198.18.0.2" + std::string(200, 'x');
  const std::string text = head + "\n\r" + l8002 + "\n\r 8003: net  rtcp fd=13\n\r";
  put(netc::kProcPorts, text);
  EXPECT_EQ(run(mnt_ProcRelayPorts, "rport all"), "\r\n" + text);
  EXPECT_EQ(run(mnt_ProcRelayPorts, "rp 8002"), "\r\n" + head + "\n\r" + l8002.substr(0, 167) + "\n\r");
  EXPECT_EQ(run(mnt_ProcRelayPorts, "rp 8003"), "\r\n" + head + "\n\r 8003: net  rtcp fd=13\n\r");
  EXPECT_EQ(run(mnt_ProcRelayPorts, "rp 8004"), "\r\n8004, not registered relay port!\n\r");
  // The port is found here, but there is no line end to separate a heading, which gives the format
  // error and not "not registered".
  put(netc::kProcPorts, " 8004: one line only");
  EXPECT_EQ(run(mnt_ProcRelayPorts, "rp 8004"), "\r\nun-recognized format!\n\r");

  EXPECT_EQ(run(mnt_ProcRelayCrypto, "rc"), "\r\ndriver is not support!\n\r");
  put(netc::kProcCrypt, " cipher: 3 requests\n\r");
  EXPECT_EQ(run(mnt_ProcRelayCrypto, "rcrypto"), "\r\n cipher: 3 requests\n\r");
}

TEST_F(RelayDiag, SrtpBlocks) {
  const std::string rx0 = " [RX INFO(index=0)] stream=rtp port=8002\n\r";
  const std::string rx1 = " [RX INFO(index=1)] stream=rtcp port=8003\n\r";
  const std::string tx0 = " [TX INFO(index=0)] stream=rtp port=9000\n\r";
  // Two receive blocks share one end mark. The first must end where the second begins and the
  // second at the mark, which covers both ways a block can end.
  put(netc::kProcSrtp, rx0 + rx1 + " [RX INFO(end)]\n\r" + tx0 + " [TX INFO(end)]\n\r");
  struct Case {
    const char* line;
    std::string want;
  };
  const Case cases[] = {
      {"srtp", "\n\r [usage] srtp [tx|rx|all] [rtp|rtcp]"},
      {"srtp rx", rx0 + rx1 + " [RX INFO(end)]\n\r"},
      {"srtp rx rtcp", rx1 + " [RX INFO(end)]\n\r"},
      {"srtp tx", tx0 + " [TX INFO(end)]\n\r"},
      {"srtp all rtp", rx0 + " [RX INFO(end)]\n\r" + tx0 + " [TX INFO(end)]\n\r"},
      {"srtp other", ""},
      {"srtp release", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(mnt_ProcRelaySrtp, c.line), c.want) << c.line;
  // A block longer than 1023 characters is cut.
  put(netc::kProcSrtp, " [TX INFO(index=0)] " + std::string(2000, 'k') + " [TX INFO(end)]");
  // The block is cut to 1023 characters, while the end mark and its line end are added in full.
  EXPECT_EQ(run(mnt_ProcRelaySrtp, "srtp tx").size(), 1023u + std::strlen(" [TX INFO(end)]\n\r"));
}

TEST_F(RelayDiag, SrtpReleaseAllFreesBothDirections) {
  // Clears requests logged earlier, so the count of two below belongs to this command alone.
  sim::netc_log_clear();
  EXPECT_EQ(run(mnt_ProcRelaySrtp, "srtp release all"), "");
  auto log = sim::netc_log();
  ASSERT_EQ(log.size(), 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(log[i].req, netc::IOCTL_RELEASE_SRTP);
    netc::SrtpReleaseArg a{};
    // The logged argument is raw bytes; copying it into the structure avoids reading it through a
    // wrongly aligned pointer.
    std::memcpy(&a, log[i].rec.data(), sizeof a);
    // Receive, with direction 0, is released before transmit.
    EXPECT_EQ(a.dir, i == 0 ? 0u : netc::kSrtpTx);
  }
}

TEST_F(RelayDiag, SnapshotRequestsAndRefusals) {
  struct Case {
    const char* line;
    std::string request;  // "" none written
    const char* printed;  // a text the output holds
  };
  const Case cases[] = {
      {"rd port=8002", "ip=c6120002 port=8002 dest dir=rx no", nullptr},
      {"rd port=8003 ip=198.18.0.1 src tx crypto", "ip=c6120001 port=8003 src dir=tx crypto", nullptr},
      {"rd port=8002 ip=10.1.2.300", "", " invalid ip-address!\n\r"},
      {"rd ip=198.18.0.1", "", "port number was not specified!\n\r"},
      {"rd", "", "simple packet snapshot\n\r"},
      {"rd help", "", " usage : rd[ump] port=port-num"},
      {"rd port=8002 ?", "", "   stop: deactivate capture\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string req;
    // No frame is supplied, so accepted requests run until their polls are used up. For a refused
    // line the recorded request stays empty, which shows that nothing was armed.
    std::string out = snapshot(c.line, "", &req);
    EXPECT_EQ(req, c.request);
    if (c.printed) {
      EXPECT_TRUE(has(out, c.printed)) << out;
    }
    // With no frame captured, the command prints no more than its opening line end, and still has
    // to write "stop".
    if (!c.request.empty()) {
      EXPECT_EQ(out, "\r\n") << "no frame: nothing more";
      EXPECT_EQ(slurp(board_.host(netc::kProcDump)), "stop") << "capture ended";
    }
  }
  EXPECT_EQ(run(mnt_ProcRelayDump, "rd stop"), "\r\ndisable snapshot...\n\r");
  EXPECT_EQ(slurp(board_.host(netc::kProcDump)), "stop");
}

TEST_F(RelayDiag, SnapshotDumpAndTime) {
  // 42 header bytes, 12 of RTP and 4 of payload make 58 bytes, so the dump has three full lines
  // and a last one of 10 bytes.
  Bytes f = udp_frame(8002, 8002, rtp(0x80, 0x00, 4));
  std::string out = snapshot("rd port=8002 wait=5", capture(f));
  std::string hex = hex_of(f);
  std::string want = "\r\n";
  for (size_t off = 0; off < f.size(); off += 16) {
    char head[24];
    std::snprintf(head, sizeof head, "%04zx:", off);
    want += head;
    // Each byte takes two digits of the hex text, so byte i starts at 2 * i, the same mapping as
    // dmp_getindex.
    for (size_t i = off; i < f.size() && i < off + 16; i++) want += " " + hex.substr(2 * i, 2);
    want += "\n\r";
  }
  // Microseconds 123045: 123 ms and 45 us, printed with three digits.
  want += "capture time: 2023/11/14, 22:13:20-123.045 \n\r";
  EXPECT_EQ(out, want);
  EXPECT_EQ(slurp(board_.host(netc::kProcDump)), "stop");
}

TEST_F(RelayDiag, SnapshotDecodes) {
  struct Case {
    const char* what;
    std::string line;
    Bytes frame;
    int ip_off;
    std::vector<std::string> want;  // in this order
    std::vector<std::string> absent;
  };
  // The first two words are the SPI, 0x00001001, and the sequence number, 7. The other 8 bytes
  // stand for encrypted data and are not expected in the decode.
  const Bytes esp = {0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Case> cases = {
      {"RTP with two CSRCs",
       "rd port=8002 decode wait=5",
       udp_frame(8002, 8002, rtp(0x92, 0xe0, 20)),
       14,
       {"   dest-mac: 02da00000002\n\r", "    src-mac: 02da00000001\n\r", "       type: 0800\n\r",
        "       len : 82\n\r", "    version: 4\n\r", "     hd_len: 20\n\r", "        tos: b8\n\r",
        "      t_len: 68\n\r", "         id: 1234\n\r", "        ttl: 40\n\r", "   protocol: 17\n\r",
        "   checksum: abcd\n\r", "     src-ip: 198.18.0.1\n\r", "    dest-ip: 198.18.0.2\n\r",
        "   src-port: 8002\n\r  dest-port: 8002\n\r      t_len: 48\n\r   checksum: 5555\n\r",
        "\n\r [rtp head]\n\r   version: 2, ext=yes cc=2\n\r    payload: 96, marker=yes\n\r"
        "   sequence: 4660\n\r  timestamp: 66051l\n\r       ssrc: deadbeef\n\r       csrc: 11111111\n\r"
        "       csrc: 22222222\n\r      p_len: 20\n\r"},
       {"rtcp"}},
      {"RTP asked on an odd port",
       "rd port=8003 rtp decode wait=5",
       udp_frame(8002, 8003, rtp(0x80, 0x08, 160)),
       14,
       {" [rtp head]", "    payload: 8, marker=no\n\r", "      p_len: 160\n\r"},
       {"rtcp"}},
      {"compound RTCP, odd port",
       "rd port=8003 decode wait=5",
       udp_frame(8003, 8003, compound_rtcp()),
       14,
       {"\n\r [rtcp head]\n\r  receiver report packet\n\r       ssrc: 01020304\n\r   [report block]\n\r"
        "             ssrc: 0a0b0c0d\n\r    fraction lost: 5\n\r      cum. number: 258\n\r"
        "      seq. cycles: 3\n\r   highest cycles: 17185\n\r       int-jitter: 77l\n\r"
        "     last SR time: 287454020l\n\r         SR delay: 65536l\n\r   rtcp_len: 32\n\r",
        "\n\r [rtcp head]\n\r  source description packet\n\r             ssrc: 01020304\n\r"
        "            cname: 1\n\r              len: 5\n\r             name: alice\n\r   rtcp_len: 16\n\r",
        "\n\r [rtcp head]\n\r  goodbye packet\n\r   rtcp_len: 8\n\r"},
       {"rtp head"}},
      {"RTCP asked on an even port",
       "rd port=8002 rtcp decode wait=5",
       udp_frame(8002, 8002, compound_rtcp()),
       14,
       {"  receiver report packet", "  goodbye packet"},
       {"rtp head"}},
      {"UDP-encapsulated ESP",
       "rd port=8002 udpencap decode wait=5",
       udp_frame(4500, 8002, esp),
       14,
       {"\n\r [udp-encapsulated]\n\r        spi: 00001001\n\r   sequence: 00000007\n\r"},
       {"rtp head", "rtcp head"}},
      {"ESP: headers only",
       "rd port=8002 esp decode wait=5",
       udp_frame(4500, 8002, esp),
       14,
       {"   checksum: 5555\n\r"},
       {"rtp head", "rtcp head", "udp-encapsulated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = snapshot(c.line, capture(c.frame, c.ip_off));
    // The search position moves past each hit, so a text that appears too early counts as missing.
    // This checks the order of the layers, not just their presence.
    size_t at = 0;
    for (const std::string& w : c.want) {
      size_t hit = out.find(w, at);
      EXPECT_NE(hit, std::string::npos) << "missing, in order: " << w << "\n" << out;
      if (hit != std::string::npos) at = hit + w.size();
    }
    for (const std::string& a : c.absent) EXPECT_FALSE(has(out, a)) << a;
  }
}

// Fields that claim more than the captured frame holds are read no further
// than its end (the address sanitizer sees any read past it).
TEST_F(RelayDiag, SnapshotDecodeStaysInsideTheFrame) {
  // The length word 0xffff claims 262144 bytes in a payload of 12. After the header and SSRC 4
  // bytes are left, too few for a report block, so just the claimed length follows.
  Bytes long_rtcp = {0x81, 201, 0xff, 0xff, 1, 2, 3, 4, 9, 9, 9, 9};
  // The packet is truly 20 bytes, but its item claims 200 characters with 10 left. The zero after
  // "bob" ends the printed name.
  Bytes sdes = {0x81, 202, 0x00, 0x04, 1, 2, 3, 4, 1, 200, 'b', 'o', 'b', 0, 0, 0, 0, 0, 0, 0};
  // Claims 28 bytes but has 10, so the second field is already incomplete and the title is the
  // last text printed.
  Bytes sr = {0x80, 200, 0x00, 0x06, 1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    std::string line;
    Bytes frame;
    int ip_off;
    std::string last;  // the last decoded text
  };
  Bytes short_frame = udp_frame(1, 8002, {});
  // Cuts the frame inside its IP header: 14 + 20 = 34 bytes would be needed.
  short_frame.resize(30);
  Bytes many_csrc = rtp(0x80, 0, 4);
  // Changes the count after building, so fifteen CSRCs are claimed and none were added. The 4
  // payload bytes are taken as the first one, the second read fails, and the payload length comes
  // out negative and is printed as 0.
  many_csrc[0] = 0x8f;
  const std::vector<Case> cases = {
      {"RTCP length past the payload", "rd port=8003 decode wait=5", udp_frame(1, 8003, long_rtcp), 14,
       "   rtcp_len: 262144\n\r"},
      {"SDES item longer than its packet", "rd port=8003 decode wait=5", udp_frame(1, 8003, sdes), 14,
       "             name: bob\n\r   rtcp_len: 20\n\r"},
      {"sender report cut short", "rd port=8003 decode wait=5", udp_frame(1, 8003, sr), 14,
       "\n\r [rtcp head]\n\r  [sender report packet]\n\r"},
      {"RTP claiming 15 CSRCs", "rd port=8002 decode wait=5", udp_frame(1, 8002, many_csrc), 14,
       "      p_len: 0\n\r"},
      {"RTP shorter than its header", "rd port=8002 decode wait=5", udp_frame(1, 8002, {0x80, 0}), 14,
       "\n\r [rtp head]\n\r"},
      {"frame shorter than its IP header", "rd port=8002 decode wait=5", short_frame, 14,
       "       len : 30\n\r"},
      {"IP offset past the frame", "rd port=8002 decode wait=5", udp_frame(1, 8002, {}), 400, "       len : 42\n\r"},
      {"no IP offset in the header", "rd port=8002 decode wait=5", udp_frame(1, 8002, {}), -1,
       "       len : 42\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = snapshot(c.line, capture(c.frame, c.ip_off));
    // Without this check, output shorter than the expected text would make the substring's start
    // wrap round.
    ASSERT_GE(out.size(), c.last.size()) << out;
    // Comparing the end of the output shows that nothing was decoded after the point where the
    // data ran out.
    EXPECT_EQ(out.substr(out.size() - c.last.size()), c.last) << out;
  }
}

TEST_F(RelayDiag, TextHelpers) {
  EXPECT_EQ(dmp_getindex("0011", 1), 2);
  EXPECT_EQ(dmp_atou8("aB"), 0xAB);
  EXPECT_EQ(dmp_atou16("12aF"), 0x12AF);
  EXPECT_EQ(dmp_atou24("abcdef"), 0xABCDEFu);
  EXPECT_EQ(dmp_atou32("0a0B0c0D"), 0x0A0B0C0Du);
  // A character that is no hex digit counts as 0 and is not reported as an error.
  EXPECT_EQ(dmp_atoi8('g'), 0);
  // Sixteen results stay valid at once.
  const char* first = vm_inet_htoa(0x01020304);
  // With the first call this makes sixteen, filling the ring exactly; one more would overwrite the
  // first result.
  for (uint32_t i = 0; i < 15; i++) vm_inet_htoa(i);
  EXPECT_STREQ(first, "1.2.3.4");
  uint32_t h = 0;
  EXPECT_EQ(vm_inet_atoh("198.18.0.2", &h), 1);
  EXPECT_EQ(h, 0xC6120002u);
  EXPECT_EQ(vm_inet_atoh("10.1.2.300", &h), 0);
  ParArgs a = console_testing::parsed("rd port=8002 ip=1.2.3.4");
  EXPECT_STREQ(mnt_getargline(&a, "ip="), "ip=1.2.3.4");
  // A pattern may match inside a word, and the result then starts at the match, not at the
  // beginning of the word.
  EXPECT_STREQ(mnt_getargline(&a, "=8"), "=8002");
  EXPECT_EQ(mnt_getargline(&a, "rd"), nullptr) << "the command word is not searched";
}

}  // namespace
