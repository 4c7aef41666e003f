// Chip start-up of the SLX driver against the simulated chips: fuse check,
// revision, firmware download in the chip's byte order, firmware start and
// initialisation, resources and capabilities.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"
#include "line/slx_synthetic.h"
#include "line/slx_tables.h"

namespace {

using slx_test::SlxDriverTest;
using sim::slx::Fault;

class SlxStart : public SlxDriverTest {
 protected:
  // The leading 0 asks for the download; a descriptor with 1 there starts the chip without one.
  SLX_FW_DESC fw_{0, slx_fw_V5_2513_V14.data(), static_cast<uint32_t>(slx_fw_V5_2513_V14.size())};
};

std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// What the chip saw, as one token per step: register accesses of the
// start-up registers, image pieces (counted), commands by group, number,
// channel and first payload word.
std::vector<std::string> steps(unsigned chip) {
  // Image pieces are only counted, and the count goes out as one IMGx token just before the next
  // listed step. Frames of other registers are skipped without ending the run, and a run that no
  // listed step follows leaves no token.
  std::vector<std::string> out;
  unsigned pieces = 0;
  for (const auto& f : sim::slx::frames(chip)) {
    if (f.image) {
      pieces++;
      continue;
    }
    auto push = [&](const std::string& t) {
      if (pieces) out.push_back("IMGx" + std::to_string(pieces)), pieces = 0;
      out.push_back(t);
    };
    // Word 0 holds the read flag in bit 15, the group in bits 12-8 and the channel in the low
    // byte; word 1 holds the number in bits 12-8. So 0x0601, 0x0F00, 0x025C becomes "CMD
    // W6.15.1=025C". A command of two words, such as the revision read, gets no "=" part.
    if (f.reg == 0x14 && f.write && f.words.size() >= 2) {
      const auto& w = f.words;
      std::string t = std::string("CMD ") + (w[0] & 0x8000 ? "R" : "W") + std::to_string(w[0] >> 8 & 0x1F) + "." +
                      std::to_string(w[1] >> 8 & 0x1F) + "." + std::to_string(w[0] & 0xFF);
      if (w.size() > 2) t += "=" + hex4(w[2]);
      push(t);
    } else if (f.reg == 0x06 || f.reg == 0x08 || f.reg == 0x0A || f.reg == 0x20 || f.reg == 0x24) {
      // Register numbers here fit in one byte, so the two leading zeros are cut: 0x0006 gives
      // "06".
      std::string r = hex4(f.reg).substr(2);
      push(f.write ? "W" + r + "=" + hex4(f.words.at(0)) : "R" + r);
    }
  }
  return out;
}

TEST_F(SlxStart, BringUpSequenceOfEveryChipOfTheBoard) {
  for (unsigned n = 0; n < 4; n++) {
    // Only the record is built here, not the running chip that up() gives, because the start-up
    // itself is under test.
    SLX_DEVICE* d = prepare(n);
    sim::slx::clear_log(n);
    ASSERT_EQ(slx_ReadRevision(d), 0);
    ASSERT_EQ(SLX_DwldAndStartFW(d, &fw_), 0);
    ASSERT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), 0);
    // The comparison is exact, so an extra, missing or reordered step fails. The 299 pieces are
    // 298 full ones and the short last one.
    std::vector<std::string> want{
        "CMD R1.0.0",                                        // the glue's revision read
        "R20",       "CMD R1.0.0",                           // fuse check, revision
        "W20=0003",  "W06=0080",  "IMGx299", "R24",          // boot mode, reset, image, download status
        "W20=0000",  "CMD R1.0.0", "W06=0002",               // boot mode back, revision again, start
        "W08=8001",  "W0A=0B03",                             // default registers
        "CMD W6.15.0=025C", "CMD W6.14.0=0000", "CMD W6.15.1=025C", "CMD W6.14.1=0000",
        "CMD W6.13.0=0000", "CMD W6.12.0=F8F8",              // default event enables
    };
    EXPECT_EQ(steps(n), want) << "chip " << n;

    sim::slx::Chip c = sim::slx::chip(n);
    EXPECT_TRUE(c.image_valid) << "the CRC of the reassembled image holds";
    // Both ranges are given with their ends, so a difference in length fails as well as one in
    // content.
    EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), slx_fw_V5_2513_V14.begin(), slx_fw_V5_2513_V14.end()))
        << "each four bytes b0 b1 b2 b3 went out as b2 b3 b0 b1";
    size_t most = 0, last = 0;
    for (const auto& f : sim::slx::frames(n))
      if (f.image) most = std::max(most, f.words.size()), last = f.words.size();
    EXPECT_EQ(most, 32u) << "64-byte pieces";
    EXPECT_EQ(last, 14u) << "19100 = 298 x 64 + 28";
    EXPECT_EQ(c.state, sim::slx::State::Running);

    // Tested for equality, so no other flag may be set: SLX_DEV_PCM_IF is still absent here,
    // although nPcmMaxTs already reads 32 below.
    EXPECT_EQ(d->nDevState, SLX_DEV_FW_READY | SLX_DEV_PREPARED | SLX_DEV_STARTED);
    EXPECT_EQ(d->nHwRev, 3);
    EXPECT_EQ(d->nFwRev, 0x00D) << "the downloaded image's revision";
    EXPECT_EQ(d->nDevId, 3203);
    EXPECT_EQ(d->nALM, 2);
    EXPECT_EQ(d->nPCM, 2);
    EXPECT_TRUE(d->bBuckBoost && d->bExtLT && d->bMwi && !d->bCombDcDc);
    for (auto& ch : d->pChannel) {
      ASSERT_NE(ch.pALM, nullptr);
      EXPECT_EQ(ch.pALM->lineTestCmd[3], 0x18E3) << "limit set 2";
      EXPECT_EQ(ch.pALM->nLimitSet, 2u);
      ASSERT_NE(ch.pPCM, nullptr);
      // Index 2 is the first payload word after the two header words: coding 3 with the enable bit
      // 15 clear, so the channel starts out disabled.
      EXPECT_EQ(ch.pPCM->chCmd[2], 0x3000);
    }
    EXPECT_EQ(d->nPcmMaxTs, 32);
    EXPECT_EQ(d->nMaxCaps, 9);
    EXPECT_STREQ(d->pCapList[8].sName, "Phones");
    EXPECT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), 0) << "a started device is left alone";
  }
  EXPECT_EQ(slx_test::out(), "") << "nothing to warn about at the default print level";
}

TEST_F(SlxStart, ResourcesFollowTheDeviceId) {
  // Ids 3103 and 3203 give one and two lines, and an id such as 3999 gives none without failing
  // the initialisation. The 3011 row differs from the others in bit 2 of caps (0x1BB against
  // 0x1BF) and expects no nDTMFR despite its one line.
  struct Case {
    uint16_t id;
    uint16_t caps;
    uint8_t lines, dtmfr;
  } cases[] = {{3103, 0x1BF, 1, 1}, {3203, 0x1BF, 2, 2}, {3011, 0x1BB, 1, 0}, {3999, 0x1BF, 0, 0}};
  unsigned n = 0;
  for (const auto& c : cases) {
    // The identity must be in place before the revision read, which is where the driver learns it.
    // Each case uses a chip of its own.
    sim::slx::set_identity(n, 2, 0x010, c.id, c.caps);
    SLX_DEVICE* d = prepare(n);
    ASSERT_EQ(slx_ReadRevision(d), 0);
    ASSERT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), 0);
    EXPECT_EQ(d->nALM, c.lines) << c.id;
    EXPECT_EQ(d->nPCM, c.lines) << c.id;
    EXPECT_EQ(d->nDTMFR, c.dtmfr) << c.id;
    // Both channel records exist whatever the id is; the line blocks are what tells a real line
    // from an absent one, so code must test pALM before using it.
    EXPECT_EQ(d->pChannel[0].pALM != nullptr, c.lines >= 1) << c.id;
    EXPECT_EQ(d->pChannel[1].pALM != nullptr, c.lines >= 2) << c.id;
    SLX_BBD_DESC bbd{slx_bbd_data_8_KOR.data(), static_cast<uint32_t>(slx_bbd_data_8_KOR.size())};
    // The second channel is the one that a one-line chip lacks, so the download to it must be
    // refused there and accepted on a 3203.
    EXPECT_EQ(SLX_BBD_Download(&d->pChannel[1], &bbd, BBD_SLX_ALL), c.lines >= 2 ? 0 : SLX_statusNoLineRes) << c.id;
    n++;
  }
}

TEST_F(SlxStart, UnfusedChipIsStartedAllTheSame) {
  sim::slx::set_fault(1, Fault::Unfused, true);
  SLX_DEVICE* d = prepare(1);
  sim::slx::clear_log(1);
  EXPECT_EQ(SLX_FW_Start(d, &fw_), 0);
  EXPECT_TRUE(printed("*** unfused device ***\n"));
  auto s = steps(1);
  // A fused chip is asked once. Here the read is repeated before the driver gives up, prints the
  // warning and carries on with the start.
  EXPECT_EQ(std::count(s.begin(), s.begin() + 5, "R20"), 5) << "five fuse reads";
  EXPECT_EQ(s.back(), "W06=0002");
  EXPECT_EQ(sim::slx::chip(1).state, sim::slx::State::Running);
}

TEST_F(SlxStart, DownloadThatNeverRunsFailsTheStart) {
  // The fault makes the download status fail to confirm the image. One read is enough in a good
  // start, so 11 reads show the driver polling up to its limit.
  sim::slx::set_fault(0, Fault::NoDownload, true);
  SLX_DEVICE* d = prepare(0);
  sim::slx::clear_log(0);
  EXPECT_EQ(SLX_DwldAndStartFW(d, &fw_), SLX_statusFwStartDwldErr);
  EXPECT_TRUE(printed("INFO: SLX_DwldFirmware returned an error\n"));
  auto s = steps(0);
  EXPECT_EQ(std::count(s.begin(), s.end(), "R24"), 11) << "11 reads of the download status";
  EXPECT_EQ(std::count(s.begin(), s.end(), "W06=0002"), 0) << "not started";
  EXPECT_FALSE(d->nDevState & SLX_DEV_FW_READY);
  // The event carries the same code that the call returned.
  EXPECT_EQ(d->lastEvent.nData, SLX_statusFwStartDwldErr);
}

TEST_F(SlxStart, OldFirmwareIsWarnedAbout) {
  // The minimum depends on the hardware revision: 47 for 2 and 13 for 3. The third row is 0x80 +
  // 46 = 174, which would pass as newer than 47 if bit 7 were not masked off; masked, it is 46 and
  // is warned about.
  struct Case {
    uint8_t hw;
    uint16_t rev;
    const char* warning;  // none: no warning
  } cases[] = {
      {2, 46, "FW version 15.46 is older than the minimum required FW version 15.47"},
      {2, 47, nullptr},
      {2, 0x080 | 46, "FW version 15.46 is older"},  // firmware bits 6-0 count
      {3, 12, "FW version 25.12 is older than the minimum required FW version 25.13"},
      {3, 13, nullptr},
  };
  for (const auto& c : cases) {
    // The cases share one capture buffer, so a warning left from the previous case would spoil a
    // row that expects none.
    slx_test::out().clear();
    sim::slx::set_identity(0, c.hw, 0x010, 3203, 0x1BF);
    auto img = slx_synth::fw_image(2288, c.rev, 7);
    SLX_FW_DESC fw{0, img.data(), static_cast<uint32_t>(img.size())};
    SLX_DEVICE* d = prepare(0);
    // An old revision is reported but does not stop the start, so the result is 0 in the warned
    // rows too.
    EXPECT_EQ(SLX_FW_Start(d, &fw), 0);
    EXPECT_EQ(printed("is older than the minimum"), c.warning != nullptr) << c.hw << "/" << c.rev << slx_test::out();
    if (c.warning) {
      EXPECT_TRUE(printed(c.warning)) << slx_test::out();
    }
  }
}

TEST_F(SlxStart, NoDownloadWantedLeavesTheImageOut) {
  SLX_DEVICE* d = prepare(3);
  // Set as if an earlier download had succeeded, to show that a start without a download clears
  // it.
  d->nDevState |= SLX_DEV_FW_READY;
  sim::slx::clear_log(3);
  SLX_FW_DESC none{1, nullptr, 0};
  EXPECT_EQ(SLX_FW_Start(d, &none), 0);
  EXPECT_FALSE(d->nDevState & SLX_DEV_FW_READY);
  // Boot mode, reset, image and download status are absent too: the ROM firmware is started
  // straight after the checks.
  EXPECT_EQ(steps(3), (std::vector<std::string>{"R20", "CMD R1.0.0", "W06=0002"})) << "no second revision read";
  EXPECT_EQ(d->nFwRev, 0x010) << "ROM firmware";
}

TEST_F(SlxStart, FirmwareInitNeedsAPreparedRecord) {
  SLX_DEVICE* d = prepare(2);
  // prepare() has set this flag, so it is taken away again. The refusal must come before the chip
  // is accessed, hence the empty frame log.
  d->nDevState &= ~SLX_DEV_PREPARED;
  sim::slx::clear_log(2);
  EXPECT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), SLX_statusNotPrepared);
  EXPECT_TRUE(sim::slx::frames(2).empty());
  EXPECT_EQ(d->lastEvent.nData, SLX_statusNotPrepared);
}

TEST_F(SlxStart, CapabilityList) {
  sim::slx::set_identity(0, 3, 0x010, 3103, 0x1BF);
  SLX_DEVICE* d = prepare(0);
  EXPECT_EQ(d->nMaxCaps, 9);
  EXPECT_EQ(d->pCapList[7].nValue, 2u) << "PCM before the capabilities are known";
  ASSERT_EQ(slx_ReadRevision(d), 0);
  ASSERT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), 0);
  // prepare() has already filled the list once. This second call, with the revision now known,
  // puts the version entry at index 7 and so moves PCM from 7 to 8; look entries up by name, not
  // by a fixed index.
  ASSERT_EQ(slx_AddCaps(d), 0);
  ASSERT_EQ(d->nMaxCaps, 10);
  EXPECT_STREQ(d->pCapList[7].sName, "DEVICE VERSION");
  EXPECT_EQ(d->pCapList[7].nValue, 260u);
  EXPECT_EQ(d->pCapList[8].nValue, 1u) << "one PCM channel on a 3103";
  // A copy of the count, so the device's own stays at 10. Of the five additions two fit, and the
  // other three are dropped without passing the limit.
  uint8_t cnt = d->nMaxCaps;
  for (int i = 0; i < 5; i++) AddCapability(d->pCapList, &cnt, "EXTRA", 1, 1);
  EXPECT_EQ(cnt, SLX_MAX_CAPS) << "never more than 12";
  SLX_DEVICE* got = nullptr;
  EXPECT_EQ(SLX_GetDevice(0, &got), 0);
  EXPECT_EQ(got, d);
  // The pointer still holds the device from the call above, so this shows that a failed lookup
  // clears it.
  EXPECT_EQ(SLX_GetDevice(32, &got), -1);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(SLX_GetNeighbourChannel(&d->pChannel[0]), &d->pChannel[1]);
  EXPECT_EQ(SLX_GetNeighbourChannel(&d->pChannel[1]), &d->pChannel[0]);
}

}  // namespace
