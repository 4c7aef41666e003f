// The device, channel and conference manager: device slots and the index,
// channels by connection id and by number, moves, conferences, defaults.
#include "dsp/dmgr.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/ut_osw.h"
#include "dsp/vmc_media.h"

namespace {

// Exercises the manager through its public calls, with DMGR_Init and DMGR_Close around each test
// so that no slot or id carries over. The tests register devices through add(), attach channels or
// conferences to them, and look these up both by id and by number, checking that refused additions
// leave nothing behind. The fixture owns the channel arrays it gives to devices, since the manager
// keeps only the pointers.
class Dmgr : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DMGR_Init(), 0); }
  void TearDown() override {
    for (auto* d : devs_) std::free(d);
    DMGR_Close();
  }
  // A registered device with 16 channel slots.
  VmpDevice* add(uint32_t id) {
    VmpDevice t{};
    t.ulDevId = id;
    t.usMaxChnls = 16;
    t.papstChnls = static_cast<VmcChnl**>(std::calloc(16, sizeof(VmcChnl*)));
    // Recorded before the registration is tried, so the array is freed at the end even when
    // DMGR_AddDevice refuses.
    devs_.push_back(t.papstChnls);
    if (DMGR_AddDevice(&t) != 0) return nullptr;
    // The registered device is the copy in the slot, not t, so it has to be looked up.
    return DMGR_GetDevice(id);
  }
  std::vector<VmcChnl**> devs_;
};

TEST_F(Dmgr, DeviceSlotsAndIndex) {
  // Ids 100 to 119 fill slots 0 to 19 in order, which is why id 107 is expected in slot 7 below.
  for (uint32_t id = 100; id < 120; id++) ASSERT_NE(add(id), nullptr) << id;
  VmpDevice t{};
  t.ulDevId = 200;
  EXPECT_EQ(DMGR_AddDevice(&t), -68003);  // the 21st
  t.ulDevId = 105;
  // The search meets id 105 in slot 5 before it can run out of slots, so the duplicate is reported
  // and not the full table.
  EXPECT_EQ(DMGR_AddDevice(&t), -68008);
  VmpDevice* d = DMGR_GetDevice(107);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ulSlot, 7u);
  EXPECT_EQ(d->stDevChnl.pstDev, d);  // the copy's own channel points at the copy
  DMGR_RemoveDevice(107);
  EXPECT_EQ(DMGR_GetDevice(107), nullptr);
  uint32_t cur = 0xFFFFFFFFu;
  EXPECT_EQ(DMGR_GetNextDevice(&cur)->ulDevId, 100u);
  cur = 7;
  // Slot 7 was just freed, so the search starting there goes on to slot 8 and leaves the cursor on
  // it.
  EXPECT_EQ(DMGR_GetNextDevice(&cur)->ulDevId, 108u);
  EXPECT_EQ(cur, 8u);
  t.ulDevId = 300;
  EXPECT_EQ(DMGR_AddDevice(&t), 0);  // the freed slot
  EXPECT_EQ(DMGR_GetDevice(300)->ulSlot, 7u);
}

TEST_F(Dmgr, ChannelsByConnectionAndNumber) {
  VmpDevice* d = add(0);
  VmcChnl* a = DMGR_AddChnl(d, 3, 42);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(DMGR_GetConnection(42), a);
  EXPECT_EQ(DMGR_GetChannel(0, 3), a);
  EXPECT_EQ(DMGR_GetChannel(0, 0xFFFF), &d->stDevChnl);
  EXPECT_EQ(DMGR_GetChannel(0, 16), nullptr);  // the maximum itself
  EXPECT_EQ(DMGR_GetChannel(9, 3), nullptr);   // no such device
  EXPECT_EQ(DMGR_AddChnl(d, 4, 42), nullptr);  // the id is taken: entry stays empty
  EXPECT_EQ(d->papstChnls[4], nullptr);
  EXPECT_EQ(DMGR_AddChnl(d, 3, 43), nullptr);  // the number is taken
  EXPECT_EQ(DMGR_AddChnl(d, 16, 44), nullptr);
  // Id 43 was refused because number 3 was in use, before the tree was reached.
  EXPECT_EQ(DMGR_GetConnection(43), nullptr);

  EXPECT_EQ(DMGR_MoveChnl(d, 3, 3), 0);
  EXPECT_EQ(DMGR_MoveChnl(d, 5, 6), -1);   // empty source
  EXPECT_EQ(DMGR_MoveChnl(d, 3, 16), -1);  // out of range
  VmcChnl* b = DMGR_AddChnl(d, 6, 50);
  EXPECT_EQ(DMGR_MoveChnl(d, 3, 6), -1);   // occupied target
  EXPECT_EQ(DMGR_MoveChnl(nullptr, 3, 4), -1);
  EXPECT_EQ(DMGR_MoveChnl(d, 3, 9), 0);
  EXPECT_EQ(DMGR_GetChannel(0, 9), a);
  EXPECT_EQ(DMGR_GetChannel(0, 3), nullptr);
  // The move touched only the device's array, so the tree still leads to the same record.
  EXPECT_EQ(DMGR_GetConnection(42), a);
  // Since the move the record of id 42 sits at number 9; removing it there must also take 42 out
  // of the tree.
  DMGR_RemoveChnl(d, 9);
  DMGR_RemoveChnl(d, 6);
  DMGR_RemoveChnl(d, 6);  // nothing there any more
  (void)b;
  EXPECT_EQ(DMGR_GetConnection(42), nullptr);
  EXPECT_EQ(DMGR_GetConnection(50), nullptr);
}

TEST_F(Dmgr, Conferences) {
  VmpDevice* d = add(0);
  // Conference numbers run from 0 to 63, so this is the last one and 64 below is refused.
  VmcConf* c = DMGR_AddConf(d, 63, 3000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(DMGR_GetConfById(3000), c);
  EXPECT_EQ(DMGR_GetConfByNo(0, 63), c);
  EXPECT_EQ(DMGR_AddConf(d, 64, 3001), nullptr);
  EXPECT_EQ(DMGR_AddConf(d, 63, 3001), nullptr);
  // Number 1 is free but id 3000 is in the tree, so the slot is filled and then emptied again.
  EXPECT_EQ(DMGR_AddConf(d, 1, 3000), nullptr);
  EXPECT_EQ(d->apstConf[1], nullptr);
  DMGR_RemoveConf(d, 63);
  EXPECT_EQ(DMGR_GetConfById(3000), nullptr);
  EXPECT_EQ(DMGR_GetConfByNo(0, 63), nullptr);
}

TEST_F(Dmgr, ConferenceRegistrationCopiesItsParameters) {
  VmpDevice* d = add(0);
  const uint16_t* def = stConfParams_g.ausDts;
  auto with_switch = [](const uint16_t* w) {
    std::vector<uint16_t> v(w, w + 12);
    v[0] = 1, v[1] = 0;  // the send switch, a u32
    return v;
  };
  const uint16_t own[12] = {0, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    uint32_t dts_flag, have_dts;
    std::vector<uint16_t> dts;
  } cases[] = {
      {0, 0, std::vector<uint16_t>(def, def + 12)},
      {0, 1, std::vector<uint16_t>(own, own + 12)},
      {1, 0, with_switch(def)},
      {1, 1, with_switch(own)},
  };
  for (const Case& c : cases) {
    // Reads as two digits: 10 means the flag is set and no words of the caller's own are given.
    SCOPED_TRACE(c.dts_flag * 10 + c.have_dts);
    VmcConfTmpl t{};
    t.ulConfId = 700;
    t.aulParams[0] = 0, t.aulParams[1] = 1;
    t.ulDtsFlag = c.dts_flag;
    t.bHaveDts = c.have_dts;
    // Filled in even when bHaveDts is 0, so the cases expecting the defaults show that the flag
    // decides, not the contents.
    std::memcpy(t.ausDts, own, sizeof own);
    VmcConf* conf = VMC_InitConference(d, 9, &t);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(DMGR_GetConfById(700), conf);
    EXPECT_EQ(DMGR_GetConfByNo(0, 9), conf);
    EXPECT_EQ(conf->usConfNo, 9);
    EXPECT_EQ(conf->pstDev, d);
    EXPECT_EQ(conf->ulDtsFlag, c.dts_flag);
    const auto* params = static_cast<const uint32_t*>(conf->pvConfParams);
    EXPECT_EQ((std::vector<uint32_t>(params, params + 2)), (std::vector<uint32_t>{0, 1}));
    const auto* dts = static_cast<const uint16_t*>(conf->pvDtsParams);
    EXPECT_EQ(std::vector<uint16_t>(dts, dts + 12), c.dts);
    // A number or id registered already, or a number past the device's 64.
    VmcConfTmpl other = t;
    // Each attempt below has one thing wrong: number 9 is taken, then id 700 is taken with number
    // 10 free, then number 64 is out of range.
    other.ulConfId = 701;
    EXPECT_EQ(VMC_InitConference(d, 9, &other), nullptr);
    EXPECT_EQ(VMC_InitConference(d, 10, &t), nullptr);
    EXPECT_EQ(VMC_InitConference(d, 64, &other), nullptr);
    EXPECT_EQ(DMGR_GetConfById(701), nullptr);
    // Releases number 9 and id 700, which the next case registers again.
    VMC_FreeConf(conf);
    EXPECT_EQ(DMGR_GetConfById(700), nullptr);
  }
}

TEST_F(Dmgr, Defaults) {
  // Types 2 and 7 are the VoIP and FoIP connection types; 3 is neither and gets null.
  EXPECT_EQ(DMGR_GetChnlDefaults(2), &stVoipDefaultParams_g);
  EXPECT_EQ(DMGR_GetChnlDefaults(7), &stFoipDefaultParams_g);
  EXPECT_EQ(DMGR_GetChnlDefaults(3), nullptr);
  EXPECT_EQ(DMGR_GetCountryDefaults(1), &astCountryInfoList_g[1]);
  // Index 2 is the first past the default list, which holds two countries.
  EXPECT_EQ(DMGR_GetCountryDefaults(2), nullptr);
  EXPECT_EQ(DMGR_GetConfDefaults(), &stConfParams_g);
  EXPECT_EQ(DMGR_GetVMPDeviceConfig(2), &astDeviceConfig_g[2]);
  EXPECT_EQ(DMGR_GetVMPDeviceConfig(3), nullptr);
}

}  // namespace
