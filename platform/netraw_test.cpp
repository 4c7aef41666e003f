// Checksums and builders of the raw sender, without the network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include "platform/netraw.h"

namespace {

TEST(RawChecksum, InternetChecksums) {
  // A well-known IPv4 header whose checksum is 0xB861.
  const uint8_t ip[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                          0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  EXPECT_EQ(xxx_checkIp(ip, 10), 0xB861);
  // The UDP checksum of a header and data lying apart equals the one over
  // the contiguous datagram, for even and odd data lengths, and ignores
  // whatever the header's checksum field holds.
  for (uint32_t len : {0u, 1u, 2u, 7u, 1472u, 1473u}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> dg(8 + len);
    for (uint32_t i = 0; i < len; i++) dg[8 + i] = static_cast<uint8_t>(i * 31 + 7);
    xxx_put16(dg.data(), 0, 5588);
    xxx_put16(dg.data(), 2, 40000);
    xxx_put16(dg.data(), 4, static_cast<uint16_t>(8 + len));
    uint16_t whole = xxx_tcpCheck(dg.data(), static_cast<uint32_t>(dg.size()), 0xC6120002, 0xC6120001, 17);
    xxx_put16(dg.data(), 6, 0xABCD);
    EXPECT_EQ(xxx_checksumdata(0xC6120001, 0xC6120002, 17, dg.data(), 8, dg.data() + 8, len), whole);
    // Verifying: the sum over a datagram carrying its checksum is 0.
    xxx_put16(dg.data(), 6, whole);
    EXPECT_EQ(xxx_tcpCheck(dg.data(), static_cast<uint32_t>(dg.size()), 0xC6120002, 0xC6120001, 17), 0);
  }
}

// A datagram whose checksum computes to 0 carries 0xFFFF (RFC 768).
TEST(RawChecksum, ZeroChecksumSentAsAllOnes) {
  uint8_t frame[64] = {};
  XSendDevice dev{};
  sockaddr_in dst{}, src{};
  dst.sin_addr.s_addr = htonl(0xC6120001);
  src.sin_addr.s_addr = htonl(0xC6120002);
  dst.sin_port = htons(9);
  src.sin_port = htons(7);
  FrameBuild fb;
  xxx_initBuild(&fb, frame, 42, 2);
  xxx_setupUDP(&dev, &fb, &dst, &src, 1);
  uint16_t c0 = xxx_get16(fb.cursor, 6);
  // Data equal to the checksum of zero data makes the sum all ones.
  xxx_put16(frame, 42, c0);
  xxx_initBuild(&fb, frame, 42, 2);
  xxx_setupUDP(&dev, &fb, &dst, &src, 1);
  EXPECT_EQ(xxx_get16(fb.cursor, 6), 0xFFFF);
  xxx_initBuild(&fb, frame, 42, 2);
  xxx_setupUDP(&dev, &fb, &dst, &src, 0);
  EXPECT_EQ(xxx_get16(fb.cursor, 6), 0) << "no checksum asked";
}

TEST(RawUtilities, MillisecondDifferenceBorrows) {
  timeval start{1, 900000}, end{3, 100000};
  EXPECT_EQ(xxx_diffms(&start, &end), 1200u);
  EXPECT_EQ(end.tv_sec, 2);
  EXPECT_EQ(end.tv_usec, 1100000);
  timeval s2{5, 1000}, e2{5, 2999};
  EXPECT_EQ(xxx_diffms(&s2, &e2), 1u);
}

TEST(RawUtilities, OptionList) {
  XSendOpts a{nullptr, 3, 0, 128}, b{nullptr, 4, 0, 128}, c{nullptr, 3, 1, 1};
  XSendOpts* list = nullptr;
  xxx_enqueueOpts(&list, &a);
  xxx_enqueueOpts(&list, &b);
  xxx_enqueueOpts(&list, &c);
  EXPECT_EQ(xxx_searchOptsByFd(list, 3), &a) << "the first match";
  EXPECT_EQ(xxx_searchOptsByFd(list, 5), nullptr);
  xxx_dequeueOpts(&list, &a);
  EXPECT_EQ(xxx_searchOptsByFd(list, 3), &c);
  EXPECT_EQ(list, &b);
}

}  // namespace
