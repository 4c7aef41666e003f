// LCF programming against the simulated codecs: the start-up and
// registration frames byte for byte, the set chosen per type, board, issue
// and system id, the IMPEDANCE setting, the console register commands and
// the I/O frame.
#include <gtest/gtest.h>

#include "board/sim/lcf.h"
#include "core/base/gw_board.h"
#include "core/base/gw_initval.h"
#include "core/base/gw_peervals.h"
#include "line/lcf.h"
#include "line/line_if.h"
#include "line/testing/line_fixture.h"
#include "platform/config.h"

namespace {

using line_test::Lines;
using line_test::model_conf;
using Bytes = std::vector<uint8_t>;

struct F {
  char dir;
  Bytes data;  // writes: the frame; reads: chip and command byte
  int len;
};

std::vector<F> frames() {
  std::vector<F> v;
  for (auto& f : sim::lcf_frames()) {
    if (f.dir == 'R')
      v.push_back({'R', Bytes(f.data.begin(), f.data.begin() + 2), f.len});
    else
      v.push_back({f.dir, f.data, f.len});
  }
  return v;
}

Bytes cat(Bytes a, const uint8_t* b, size_t n) {
  a.insert(a.end(), b, b + n);
  return a;
}

// The nine block writes of one channel from a stored set (chip 15).
std::vector<F> channel_frames(const CoefficientSet& s, int ch) {
  std::vector<F> v;
  const uint8_t* blocks[] = {s.th1, s.th2, s.th3, s.im1, s.im2, s.frx, s.frr, s.ax, s.ar};
  for (int i = 0; i < 9; i++) {
    size_t n = i < 7 ? 10 : 6;
    Bytes f = {15, static_cast<uint8_t>(blocks[i][1] | ch << 6)};
    v.push_back({'W', cat(f, blocks[i] + 2, n - 2), static_cast<int>(n)});
  }
  return v;
}

std::vector<F> set_frames(const CoefficientSet& s) {
  std::vector<F> v;
  for (int c = 0; c < 4; c++)
    for (auto& f : channel_frames(s, c)) v.push_back(f);
  return v;
}

std::vector<F> sop_frames(int ports, Bytes cr) {
  std::vector<F> v;
  for (int p = 0; p < ports; p++) {
    Bytes f = {static_cast<uint8_t>(p / 4 + 1), static_cast<uint8_t>(0x15 | (p % 4) << 6),
               static_cast<uint8_t>(p), static_cast<uint8_t>(p)};
    v.push_back({'W', cat(f, cr.data(), 4), 8});
  }
  return v;
}

void expect_frames(const std::vector<F>& got, const std::vector<F>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].dir, want[i].dir) << "frame " << i;
    EXPECT_EQ(got[i].data, want[i].data) << "frame " << i;
    EXPECT_EQ(got[i].len, want[i].len) << "frame " << i;
  }
}

// Start-up on the 8-line board with the Korean set: reset, XOP, the four
// channel writes, the first port's blocks read back, the SOP registers,
// its SOP read back, the first I/O frames.
TEST(Lcf, StartupFramesKorean8Line) {
  Lines l(model_conf("DAXL8"));
  const CoefficientSet& k = *lcf_set("U_KOR_ID_08");
  // The documented rows of the Korean set.
  EXPECT_EQ(Bytes(k.th1, k.th1 + 10), (Bytes{0x0F, 0x00, 0x08, 0x00, 0x80, 0x00, 0x81, 0x08, 0x88, 0x80}));
  EXPECT_EQ(Bytes(k.ax, k.ax + 6), (Bytes{0x0F, 0x08, 0x13, 0xB6, 0x7A, 0x52}));
  EXPECT_EQ(Bytes(k.ar, k.ar + 6), (Bytes{0x0F, 0x09, 0xAA, 0x65, 0x95, 0x25}));
  EXPECT_EQ(Bytes(k.sop, k.sop + 6), (Bytes{0x0F, 0x13, 0x00, 0x00, 0x09, 0xFC}));

  std::vector<F> want = {{'W', {15, 0x98}, 2}, {'W', {15, 0x1E, 0x01, 0x42, 0x00, 0xFF, 0xFF, 0x00, 0x00}, 9}};
  for (auto& f : set_frames(k)) want.push_back(f);
  for (uint8_t blk : {0, 1, 2, 4, 5, 6, 7, 8, 9})
    want.push_back({'R', {1, static_cast<uint8_t>(blk | 0x20)}, blk >= 8 ? 6 : 10});
  for (auto& f : sop_frames(8, {0x00, 0x00, 0x09, 0xFC})) want.push_back(f);
  want.push_back({'R', {1, 0x35}, 8});
  want.push_back({'W', {1, 0x1B, 0xFF, 0xFF, 0x00, 0x00}, 6});
  want.push_back({'W', {2, 0x1B, 0xFF, 0xFF, 0x00, 0x00}, 6});
  expect_frames(frames(), want);

  // What the chips hold afterwards.
  auto regs = sim::lcf_chip(2);
  EXPECT_EQ(regs.resets, 1u);
  EXPECT_EQ(Bytes(regs.ch[3].block[0], regs.ch[3].block[0] + 8), Bytes(k.th1 + 2, k.th1 + 10));
  EXPECT_EQ(Bytes(regs.ch[3].sop, regs.ch[3].sop + 6), (Bytes{7, 7, 0x00, 0x00, 0x09, 0xFC}));
}

// The registration's set write: four channel writes and the SOP of every
// port slot; on the 32-line board the XOP's last byte is 0xAA.
TEST(Lcf, RegistrationFrames) {
  for (const char* model : {"DAXL8", "DAXL32"}) {
    SCOPED_TRACE(model);
    Lines l(model_conf(model));
    if (std::string(model) == "DAXL32") {
      auto start = sim::lcf_frames();
      ASSERT_GE(start.size(), 2u);
      EXPECT_EQ(start[1].data.back(), 0xAA);
    }
    sim::lcf_clear_log();
    g_impedance = 0;
    IPKTS_SetLcfVars(3);
    auto want = set_frames(*lcf_set(g_cDevID == 4 ? "U_KOR_ID_32" : "U_KOR_ID_08"));
    for (auto& f : sop_frames(g_cMaxChannel, {0x00, 0x00, 0x09, 0xFC})) want.push_back(f);
    expect_frames(frames(), want);
  }
}

// The set for a type, board, issue, main-board issue and system id.
TEST(Lcf, SelectionTable) {
  struct Case {
    int type;
    const char* model;
    int issue, main_issue, system_id;
    const char* set;
    Bytes cr;
  } cases[] = {
      {3, "DAXL8", 0, 0, 0, "U_KOR_ID_08", {0x00, 0x00, 0x09, 0xFC}},
      {3, "DAXL8", 3, 0, 0, "U_KOR_I3_ID_08", {0x00, 0x00, 0x09, 0xFC}},
      {3, "DAXL32", 0, 0, 0, "U_KOR_ID_32", {0x00, 0x00, 0x09, 0xFC}},
      {9, "DAXL4", 0, 0, 0, "U_KOR_ID_08", {0x00, 0x00, 0x09, 0xFC}},
      {4, "DAXL8", 2, 0, 0, "U_EU_ID_08", {0x00, 0x00, 0x09, 0xFC}},
      {4, "DAXL8", 3, 0, 0, "U_EU_I3_ID_08", {0x00, 0x00, 0x09, 0xFC}},
      {4, "DAXL32", 3, 0, 0, "U_EU_ID_32", {0x00, 0x00, 0x09, 0xFC}},
      {0, "DAXL8", 0, 0, 5, "U_AUSTRALIA_ID_08", {0x00, 0x00, 0x0B, 0xFC}},
      {0, "DAXL8", 0, 0, 1, "U_AUSTRALIA_ID_08_QEV", {0x04, 0x00, 0x09, 0xFC}},
      {0, "DAXL32", 0, 3, 5, "U_AUSTRALIA_I3_ID_32", {0x00, 0x00, 0x0B, 0xFC}},
      {0, "DAXL32", 0, 2, 5, "U_AUSTRALIA_ID_32", {0x00, 0x00, 0x0B, 0xFC}},
      {0, "DAXL32", 0, 3, 2, "U_AUSTRALIA_ID_32_QEV", {0x04, 0x00, 0x09, 0xFC}},
      {1, "DAXL8", 0, 0, 0, "U_NZ_ID_08", {0x00, 0x00, 0x09, 0xFC}},
      {1, "DAXL32", 0, 0, 0, "U_NZ_ID_32", {0x00, 0x00, 0x09, 0xFC}},
      {2, "DAXL8", 0, 0, 0, "U_SAF_ID_08", {0x00, 0x00, 0x09, 0xFC}},
      {2, "DAXL32", 0, 0, 0, "U_SAF_ID_32", {0x00, 0x00, 0x09, 0xFC}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " on " + c.model);
    auto conf = model_conf(c.model, c.issue);
    conf["main_issue"] = std::to_string(c.main_issue);
    Lines l(conf);
    g_System_Id = static_cast<uint8_t>(c.system_id);
    g_impedance = 0;
    sim::lcf_clear_log();
    IPKTS_SetLcfVars(c.type);
    EXPECT_STREQ(g_pcLcfSetName, c.set);
    auto want = set_frames(*lcf_set(c.set));
    for (auto& f : sop_frames(g_cMaxChannel, c.cr)) want.push_back(f);
    expect_frames(frames(), want);
  }
}

// IMPEDANCE decides before the type; an invalid digit is reported, the key
// rewritten and the live set written again, without the SOP registers.
TEST(Lcf, ImpedanceSetting) {
  Lines l(model_conf("DAXL8"));
  ConfigParamInit();
  g_impedance = 5;
  sim::lcf_clear_log();
  IPKTS_SetLcfVars(3);
  EXPECT_STREQ(g_pcLcfSetName, "U_EU_ID_08");
  auto f = frames();
  ASSERT_GE(f.size(), 36u);
  expect_frames(std::vector<F>(f.begin(), f.begin() + 36), set_frames(*lcf_set("U_EU_ID_08")));
  for (size_t i = 36; i < f.size(); i++) EXPECT_EQ(f[i].dir, 'R') << "only the port 0 read-back follows";

  g_impedance = 7;
  sim::lcf_clear_log();
  testing::internal::CaptureStdout();
  IPKTS_SetLcfVars(3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid g_impedance : 7 \r\n"), std::string::npos);
  char v[16] = {};
  ASSERT_EQ(ConfigGetParam("IMPEDANCE", v, sizeof v), 0);
  EXPECT_STREQ(v, "0000");
  EXPECT_STREQ(g_pcLcfSetName, "U_EU_ID_08") << "the live set stays";
  f = frames();
  ASSERT_GE(f.size(), 36u);
  expect_frames(std::vector<F>(f.begin(), f.begin() + 36), set_frames(*lcf_set("U_EU_ID_08")));
  g_impedance = 0;
}

TEST(Lcf, ConsoleRegisterWrites) {
  {
    SCOPED_TRACE("SOP of every port on the 32-line board");
    Lines l(model_conf("DAXL32"));
    sim::lcf_clear_log();
    testing::internal::CaptureStdout();
    mnt_scp_write_sop(99, "01 02 0a FC");
    std::string out = testing::internal::GetCapturedStdout();
    expect_frames(frames(), sop_frames(32, {0x01, 0x02, 0x0A, 0xFC}));
    EXPECT_NE(out.find("\r\n31 th SOP Data write :  08  d5  1f  1f \r\n"), std::string::npos) << out;
  }
  {
    SCOPED_TRACE("coefficient block of one port; an unknown block writes nothing");
    Lines l(model_conf("DAXL8"));
    sim::lcf_clear_log();
    testing::internal::CaptureStdout();
    mnt_scp_write_cop(6, "frx 11 22 33 44 55 66 77 88");
    mnt_scp_write_cop(6, "ar 0102 0304");
    mnt_scp_write_cop(6, "xyz 00");
    std::string out = testing::internal::GetCapturedStdout();
    expect_frames(frames(), {{'W', {2, 0x86, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 10},
                             {'W', {2, 0x89, 0x01, 0x02, 0x03, 0x04}, 6}});
    EXPECT_NE(out.find("<------ wrong input \r\n"), std::string::npos);
    EXPECT_EQ(FRX_FILTER[2], 0x11) << "the live set keeps the console's bytes";
  }
  {
    SCOPED_TRACE("XOP on the 4-line board: chip 3 stands for 2, 4 is refused");
    Lines l(model_conf("DAXL4"));
    sim::lcf_clear_log();
    testing::internal::CaptureStdout();
    mnt_scp_write_xop(3);
    mnt_scp_write_xop(4);
    std::string out = testing::internal::GetCapturedStdout();
    expect_frames(frames(), {{'W', {2, 0x1E, 0x01, 0x42, 0x00, 0xFF, 0xFF, 0x00, 0x00}, 9}});
    EXPECT_NE(out.find("4 th Port Invalid for DAXL4\r\n"), std::string::npos) << out;
  }
}

TEST(Lcf, HexParser) {
  struct Case {
    const char* text;
    int max, rc;
    Bytes out;
  } cases[] = {
      {"0a1B ff", 4, 0, {0x0A, 0x1B, 0xFF, 0x00}},
      {"01 02 03 04 05", 4, 0, {1, 2, 3, 4}},
      {"01 0g 03", 4, -1, {1, 0, 0, 0}},
      {"01 0", 4, -1, {1, 0, 0, 0}},     // a last digit without its pair
      {"01 02 03 04 0", 4, 0, {1, 2, 3, 4}},  // past the block: not read
      {"AbCd", 0, 0, {0, 0, 0, 0}},
      {"", 4, 0, {0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[4] = {};
    EXPECT_EQ(ProcessLcfData_A(c.text, out, c.max), c.rc);
    EXPECT_EQ(Bytes(out, out + 4), c.out);
  }
}

// The I/O frame: LEDs high nibble, relays A and B; the 32-line board holds
// the odd bits of B.
TEST(Lcf, IoFrame) {
  for (const char* model : {"DAXL8", "DAXL32"}) {
    SCOPED_TRACE(model);
    Lines l(model_conf(model));
    sim::lcf_clear_log();
    IPKTS_WriteLcfData(2, 0x5F, 0xFF, 0x12, 0x41);
    auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    uint8_t b = g_cDevID == 4 ? 0xEB : 0x41;
    EXPECT_EQ(f[0].data, (Bytes{2, 0x1B, 0x5F, 0xFF, 0x12, b}));
  }
}

}  // namespace
