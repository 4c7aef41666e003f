// Pass-through against the simulated media processor: levels, the
// response copy, the device record, refusals.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "dsp/dmgr.h"
#include "dsp/gtl_msg.h"
#include "dsp/vmc_engine.h"
#include "dsp/vmp_api.h"
#include "platform/log.h"

namespace {

class PassThruOp : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::mp_reset();
    ASSERT_EQ(VMP_Init(), 0);
    ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
    dev_ = DMGR_GetDevice(0);
    ASSERT_NE(dev_, nullptr);
    sim::mp_log_clear();
  }
  void TearDown() override {
    VMP_Close();
    sim::mp_reset();
  }
  // A host-order message of one command: length, class/type, function
  // code, 0, parameters; the FIFO rounded up to 4 bytes.
  GtlMsg msg(uint8_t cls, uint8_t type, uint16_t fcode, std::vector<uint16_t> params) {
    fifo_.assign(64, 0);
    uint16_t len = static_cast<uint16_t>(8 + 2 * params.size());
    fifo_[0] = len;
    fifo_[1] = static_cast<uint16_t>(cls << 8 | type);
    fifo_[2] = fcode;
    for (size_t i = 0; i < params.size(); i++) fifo_[4 + i] = params[i];
    GtlMsg m{};
    m.msg_id = 0x000B;
    m.param1 = static_cast<uint16_t>((len + 3) & ~3);
    m.fifo_len = m.param1;
    m.fifo = fifo_.data();
    return m;
  }
  VmpDevice* dev_ = nullptr;
  std::vector<uint16_t> fifo_;
};

TEST_F(PassThruOp, DeviceCommandAndItsReply) {
  GtlMsg m = msg(6, 1, 0x0022, {});
  uint8_t resp[64];
  uint32_t len = sizeof resp;
  ASSERT_EQ(VMP_PassThru(0, 1, &m, nullptr, resp, &len), 0);
  EXPECT_GT(len, 8u);
  EXPECT_EQ(resp[2], 4) << "a query's reply";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(resp + 8), 12), "MP805_5_2_13");
  auto cmds = sim::mp_commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].fcode, 0x0022);
  EXPECT_NE(cmds[0].index, 0);
  // A buffer too small for the reply: both left as they were.
  uint8_t small[4] = {1, 2, 3, 4};
  uint32_t slen = sizeof small;
  m = msg(6, 1, 0x0022, {});
  EXPECT_EQ(VMP_PassThru(0, 1, &m, nullptr, small, &slen), 0);
  EXPECT_EQ(slen, 4u);
  EXPECT_EQ(small[0], 1);
}

TEST_F(PassThruOp, DeviceRecordFollowsWhatWasSent) {
  GtlMsg m = msg(6, 0, 0x0013, {3});
  ASSERT_EQ(VMP_PassThru(0, 1, &m, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(dev_->ucSpuState, 1);
  m = msg(6, 0, 0x0303, {0x0A0A, 0x0AF8});
  ASSERT_EQ(VMP_PassThru(0, 1, &m, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(dev_->ulAddrMode, 2u);
  EXPECT_EQ(dev_->ulIpAddr, 0x0A0A0AF8u);
}

TEST_F(PassThruOp, ConnectionLevelGoesOnItsChannel) {
  // The processor makes channel 0 (create channel, VoIP); connection 5
  // stands for it.
  GtlMsg create = msg(6, 0, 0x0010, {2, 4});
  ASSERT_EQ(VMP_PassThru(0, 1, &create, nullptr, nullptr, nullptr), 0);
  VmcChnl t{};
  t.uiConnId = 5;
  t.usConnType = VMC_CONN_VOIP;
  ASSERT_NE(VMC_InitChannel(dev_, 0, &t), nullptr);
  GtlMsg m = msg(2, 0, 0x8006, {0x9487, 0});
  ASSERT_EQ(VMP_PassThru(5, 0, &m, nullptr, nullptr, nullptr), 0);
  int on_channel0 = 0;
  for (const auto& f : sim::mp_log())
    for (const auto& r : f.recs)
      if (f.rx && r.fcode == 0x8006 && f.channel == 0) on_channel0++;
  EXPECT_EQ(on_channel0, 1);
  EXPECT_EQ(sim::mp_state().channels[0].last[0x8006], (std::vector<uint16_t>{0x9487, 0}));
}

TEST_F(PassThruOp, Refusals) {
  GtlMsg m = msg(6, 0, 0x0013, {0});
  struct Case {
    uint32_t id;
    uint8_t level;
    int32_t want;
  } cases[] = {
      {9, 1, VMP_ERR_INVALID_DEVICE}, {77, 0, VMP_ERR_INVALID_CONN}, {0, 3, VMP_ERR_INVALID_ARG},
      {1, 2, VMP_ERR_CONF},  // no such conference
  };
  for (const Case& c : cases) EXPECT_EQ(VMP_PassThru(c.id, c.level, &m, nullptr, nullptr, nullptr), c.want);
  EXPECT_EQ(VMP_PassThru(0, 1, nullptr, nullptr, nullptr, nullptr), VMP_ERR_NULL_PTR);
  // A conference takes the DTS command only; the caller's channel is the
  // device's in any case.
  ASSERT_NE(DMGR_AddConf(dev_, 3, 1003), nullptr);
  m.param2 = 7;
  EXPECT_EQ(VMP_PassThru(1003, 2, &m, nullptr, nullptr, nullptr), VMP_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m.param2, 0xFFFF);
  EXPECT_TRUE(sim::mp_commands().empty());
  DMGR_RemoveConf(dev_, 3);  // closing the device leaves conferences registered
}

// A FIFO length out of range is only warned about; the call goes on.
TEST_F(PassThruOp, ShortFifoIsWarned) {
  GtlMsg m = msg(6, 0, 0x0013, {});
  m.fifo_len = 4;
  testing::internal::CaptureStdout();
  VMP_PassThru(0, 1, &m, nullptr, nullptr, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("VMP_PassThru: Warning fifo lenght out of range (4)"), std::string::npos) << out;
}

TEST(PassThruStart, BeforeTheLibrary) {
  GtlMsg m{};
  EXPECT_EQ(VMP_PassThru(0, 1, &m, nullptr, nullptr, nullptr), VMP_ERR_NOT_INITIALIZED);
}

}  // namespace

namespace {

// Trace dumps of the SRTP key commands show their function code and
// length, never the key words.
TEST(KeyCommandDump, ShowsNoKeyWords) {
  uint16_t fifo[44] = {84, 0x0200, 0x8201, 0, 0x0800};
  fifo[16] = 0x3A5C;
  GtlMsg m{};
  m.msg_id = 0x000B;
  m.param1 = 84;
  m.fifo_len = 84;
  m.fifo = fifo;
  for (auto& t : aucSeverity_g) t = 1;
  testing::internal::CaptureStdout();
  VMC_DumpGTLMsg(&m, 1);
  printMessage(&m);
  std::string out = testing::internal::GetCapturedStdout();
  for (auto& t : aucSeverity_g) t = 6;
  EXPECT_NE(out.find("key command 0x8201"), std::string::npos) << out;
  EXPECT_EQ(out.find("3a5c"), std::string::npos) << out;
  EXPECT_EQ(out.find("0x3a"), std::string::npos) << out;
  EXPECT_EQ(out.find("0x5c"), std::string::npos) << out;
  fifo[2] = 0x8006;  // any other command is dumped whole
  testing::internal::CaptureStdout();
  for (auto& t : aucSeverity_g) t = 1;
  VMC_DumpGTLMsg(&m, 1);
  for (auto& t : aucSeverity_g) t = 6;
  EXPECT_NE(testing::internal::GetCapturedStdout().find("0x3a5c"), std::string::npos);
}

}  // namespace
