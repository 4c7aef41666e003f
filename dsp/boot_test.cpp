// Booting a media processor through its boot ROM, its boot MAC and memory
// dumps, against the simulated processor waiting in its ROM.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/bsp.h"
#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/testing/collected.h"
#include "dsp/testing/conn_fixture.h"
#include "dsp/vmc_boot.h"
#include "dsp/vmp_ops.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kBase = 0x00010000;     // code and data in SDRAM
constexpr uint32_t kTables = 0x09000000;   // memory area 1 of device type 0 (8192 bytes)
constexpr uint32_t kCsum = 0x08000000;     // area 2

// i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each block, so data misplaced by a
// multiple of 256 is noticed too. With seed 1, byte 0 is 1 and byte 256 is 2.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return v;
}

// One entry of the FAT chain. In the image it is a 44-byte head (offset of the next entry, load
// address, size, then the name in the remaining 32 bytes) followed directly by the bytes.
struct FatEntry {
  std::string name;
  uint32_t load;
  std::vector<uint8_t> bytes;
};

// An AIF image: the 128-byte header, code, data, then the FAT chain.
struct Aif {
  // The entry is an offset from base, not an address: the defaults start the firmware at 0x10000 +
  // 0x80 = 0x10080.
  uint32_t base = kBase, entry = 0x80, zero_init = 0;
  std::vector<uint8_t> code, data;
  std::vector<FatEntry> fat;
  // A nonzero claimed_code replaces only the code length in the header; the image keeps its real
  // size, which makes a header that promises more than is there.
  std::vector<uint8_t> build(uint32_t claimed_code = 0) const {
    std::vector<uint8_t> img(128);
    img.insert(img.end(), code.begin(), code.end());
    img.insert(img.end(), data.begin(), data.end());
    uint32_t fat_at = fat.empty() ? 0 : static_cast<uint32_t>(img.size());
    for (size_t i = 0; i < fat.size(); i++) {
      size_t at = img.size();
      img.resize(at + 44);
      // Offsets count from the start of the image, and 0 ends the chain. For the image of BootTest
      // the first entry is at 128 + 3000 + 500 = 3628 and has 8 bytes, so it points to 3628 + 44 +
      // 8 = 3680.
      uint32_t next = i + 1 < fat.size() ? static_cast<uint32_t>(at + 44 + fat[i].bytes.size()) : 0;
      // The writer points into img, so the head must be complete before the insert below, which
      // may move the vector's storage.
      bytes::Writer w(img.data() + at, 44);
      w.le32(next).le32(fat[i].load).le32(static_cast<uint32_t>(fat[i].bytes.size()));
      w.put(fat[i].name.data(), fat[i].name.size());
      img.insert(img.end(), fat[i].bytes.begin(), fat[i].bytes.end());
    }
    // The header is filled in last, when the image no longer grows and the FAT offset is known.
    auto word = [&](size_t at, uint32_t v) { bytes::Writer(img.data() + at, 4).le32(v); };
    word(12, entry);
    word(20, claimed_code ? claimed_code : static_cast<uint32_t>(code.size()));
    word(24, static_cast<uint32_t>(data.size()));
    word(32, zero_init);
    word(40, base);
    word(56, fat_at);
    return img;
  }
};

// A memory record starts with its address, high half first, in words 3 and 4; the byte count is
// word 5 and data begins at word 6. For example 0x0900 and 0x0550 give 0x09000550, the second
// chunk of the table.
uint32_t addr(const sim::MpRecord& r) { return static_cast<uint32_t>(r.w(3)) << 16 | r.w(4); }

std::vector<uint8_t> types(const std::vector<sim::MpRecord>& rs) {
  std::vector<uint8_t> t;
  for (auto& r : rs) t.push_back(r.type);
  return t;
}

// The image bytes a download record carries (its words high byte first).
std::vector<uint8_t> payload(const sim::MpRecord& r) {
  std::vector<uint8_t> b;
  // The loop runs on the byte count, not the word count, so the filler byte of an odd download is
  // left out: 3 bytes in A1B2 C300 give A1 B2 C3.
  for (size_t i = 0; i < r.w(5); i++) {
    uint16_t v = r.w(6 + i / 2);
    b.push_back(static_cast<uint8_t>(i % 2 ? v : v >> 8));
  }
  return b;
}

// Kept at namespace scope because the completion callback is a lambda without captures.
dsp_testing::Collected<int32_t> g_done;

// Installed as the hook for the defaults, so that the tests with an unanswered command end
// quickly.
int one_second(VmpConfig* c) {
  c->ulRespTimeout = 1;  // fires 1 to 2 s after the send
  return 0;
}

// Device 0 needs booting, and the processor has no firmware.
class BootTest : public ::testing::Test {
 protected:
  // The device row and the defaults hook are set before VMP_Init and VMP_OpenDevice so that the
  // device is opened with them. It must stop at VMP_DEV_OPENED, since a device that needs booting
  // is not up yet. Clearing the log last leaves each test only its own commands.
  void SetUp() override {
    sim::mp_reset();
    saved_ = astMCEUserData[0];
    astMCEUserData[0].ulBootNeeded = 1;
    astMCEUserData[0].ulDevType = dev_type();
    pfnUsrQueryVmpDefaultsEnumerate = one_second;
    ASSERT_EQ(VMP_Init(), 0);
    ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
    dev_ = DMGR_GetDevice(0);
    ASSERT_NE(dev_, nullptr);
    ASSERT_EQ(dev_->ulState, VMP_DEV_OPENED);
    sim::mp_log_clear();
  }
  // The device row, the hook and the log thresholds are globals, so each goes back to a neutral
  // value for the next test of the process. The library is closed before the row under it changes.
  void TearDown() override {
    VMP_Close();
    astMCEUserData[0] = saved_;
    pfnUsrQueryVmpDefaultsEnumerate = nullptr;
    for (auto& t : aucSeverity_g) t = 6;
    board_.write_conf({{"model", "DAXL8"}, {"control_socket", "0"}});
    sim::mp_reset();
  }
  // Called from SetUp and not from a constructor, so the override of a derived fixture takes
  // effect.
  virtual uint32_t dev_type() const { return 0; }

  // Brings the device to the state VMP_BootDevice asks for. The log is cleared afterwards, so
  // command counts in the tests start with the boot itself.
  void assign() {
    ASSERT_EQ(VMP_AssignBootMAC(0, nullptr), 0);
    ASSERT_EQ(dev_->ulState, VMP_DEV_BOOTMAC);
    sim::mp_log_clear();
  }
  // Code of 3000 bytes (three chunks), 500 of data, a checksum entry and
  // a table of 1500 bytes (two chunks).
  Aif image() const {
    Aif a;
    a.code = pattern(3000, 1);
    a.data = pattern(500, 2);
    std::vector<uint8_t> csum(8);
    // Two little-endian words, the first being the address the checksum command carries;
    // ChecksumBoot overwrites that one to provoke a failure.
    bytes::Writer(csum.data(), 8).le32(kBase + 0x100).le32(0x12345678);
    a.fat = {{"CHECKSUM", kCsum, csum}, {"TABLES", kTables, pattern(1500, 3)}};
    return a;
  }
  std::vector<sim::MpRecord> cmds() { return sim::mp_commands(); }

  testing_board::BoardRoot board_{{{"mp_boot_rom", "1"}}};
  UsrDevRow saved_{};
  VmpDevice* dev_ = nullptr;
};

// Follows one device through its whole life: boot refused without a boot MAC, mass assign,
// download, start, a connection, and a dump that takes it down again. Each stage relies on the
// state the previous one left, so the order matters.
TEST_F(BootTest, BootMacByMassAssignThenTheBootRomTakesTheImageInChunksAndTheFirmwareRuns) {
  // No boot before the boot MAC.
  ASSERT_EQ(VMP_BootDevice(0, image().build().data(), 100, nullptr), VMP_ERR_MASS_ASSIGN);
  ASSERT_EQ(VMP_AssignBootMAC(0, nullptr), 0);
  EXPECT_EQ(dev_->ulState, VMP_DEV_BOOTMAC);
  auto log = sim::mp_log();
  ASSERT_GE(log.size(), 2u);
  const sim::MpFrame& ma = log[0];
  ASSERT_TRUE(ma.rx);
  EXPECT_EQ(std::vector<uint8_t>(ma.dst, ma.dst + 6), std::vector<uint8_t>(6, 0xFF)) << "mass assign is broadcast";
  ASSERT_EQ(ma.recs.size(), 1u);
  uint8_t host[6];
  // The expected host MAC is read from eth1 at run time. It is packed two bytes to a word, high
  // byte first, and the ROM must have kept the same six bytes.
  ASSERT_EQ(bsp::if_hwaddr("eth1", host), 0);
  const auto& m = ma.recs[0];
  EXPECT_EQ(m.cls, 4);
  EXPECT_EQ(m.type, 0x1B);
  EXPECT_EQ(m.length, 0);
  EXPECT_EQ(m.words, (std::vector<uint16_t>{0x001a, 0x1b1c, 0x1d1e, uint16_t(host[0] << 8 | host[1]),
                                            uint16_t(host[2] << 8 | host[3]), uint16_t(host[4] << 8 | host[5]),
                                            0x889B}));
  auto assign_cmds = cmds();
  ASSERT_EQ(types(assign_cmds), (std::vector<uint8_t>{0x1B, 0x0B, 0x0A}));
  // The first two words are the address 0x100DE344, high half first, and the third is the value.
  // The ROM state checked below has 16 at that address.
  EXPECT_EQ(assign_cmds[1].words, (std::vector<uint16_t>{0x100D, 0xE344, 16}));
  EXPECT_EQ(assign_cmds[2].words, (std::vector<uint16_t>{0x100D, 0xE344, 0}));
  sim::MpBootState rom = sim::mp_boot_state();
  EXPECT_TRUE(rom.addressed);
  EXPECT_EQ(std::memcmp(rom.host_mac, host, 6), 0);
  EXPECT_EQ(rom.words[0x100DE344], 16);
  EXPECT_EQ(VMP_AssignBootMAC(0, nullptr), VMP_ERR_MASS_ASSIGN) << "done already";

  sim::mp_log_clear();
  Aif a = image();
  std::vector<uint8_t> img = a.build();
  ASSERT_EQ(VMP_BootDevice(0, img.data(), static_cast<uint32_t>(img.size()), nullptr), 0);
  EXPECT_EQ(dev_->ulState, VMP_DEV_UP);
  auto c = cmds();
  // Four set-up commands, seven downloads (type 5) and the start (6): twelve in all. The downloads
  // are therefore c[4] to c[10] and the start is c[11], as indexed below.
  ASSERT_EQ(types(c), (std::vector<uint8_t>{0x0C, 0x15, 0x0D, 0x0F, 5, 5, 5, 5, 5, 5, 5, 0x06}));
  for (auto& r : c) {
    EXPECT_EQ(r.cls, 4);
    EXPECT_EQ(r.fcode, 0);
  }
  EXPECT_EQ(c[0].words, std::vector<uint16_t>{0x1400});
  EXPECT_EQ(c[1].words, std::vector<uint16_t>{3});
  EXPECT_EQ(c[2].words, (std::vector<uint16_t>{0xD2DB, 0xEA, 0x79E, 10, 0}));
  EXPECT_EQ(c[3].words, (std::vector<uint16_t>{0, 0, 12}));
  // Code 1360 + 1360 + 280, data 500, the checksum entry, the table 1360 + 140.
  struct Chunk {
    uint32_t at;
    uint16_t n;
    std::vector<uint8_t> want;
  };
  auto part = [](const std::vector<uint8_t>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
  };
  // A chunk holds at most 1360 bytes and never spans two sections: the data gets its own at kBase
  // + 3000, right behind the code, although the code's last chunk has only 280. FAT entries go to
  // their own load addresses.
  std::vector<Chunk> chunks = {{kBase, 1360, part(a.code, 0, 1360)},
                               {kBase + 1360, 1360, part(a.code, 1360, 1360)},
                               {kBase + 2720, 280, part(a.code, 2720, 280)},
                               {kBase + 3000, 500, a.data},
                               {kCsum, 8, a.fat[0].bytes},
                               {kTables, 1360, part(a.fat[1].bytes, 0, 1360)},
                               {kTables + 1360, 140, part(a.fat[1].bytes, 1360, 140)}};
  for (size_t i = 0; i < chunks.size(); i++) {
    SCOPED_TRACE(i);
    const auto& r = c[4 + i];
    EXPECT_EQ(addr(r), chunks[i].at);
    EXPECT_EQ(r.w(5), chunks[i].n);
    // Two address words, the count, then the data two bytes to a word: 1360 bytes make 3 + 680 =
    // 683 words.
    EXPECT_EQ(r.words.size(), 3u + chunks[i].n / 2);
    EXPECT_EQ(payload(r), chunks[i].want);
  }
  EXPECT_EQ(addr(c[11]), kBase + 0x80) << "entry word + image base";
  // Every command carried the next sequence index.
  for (size_t i = 1; i < c.size(); i++) EXPECT_EQ(c[i].index, static_cast<uint8_t>(c[i - 1].index + 1));
  // The image is in the processor's memory; the firmware runs.
  EXPECT_EQ(sim::mp_mem_read(kBase, 3000), a.code);
  EXPECT_EQ(sim::mp_mem_read(kBase + 3000, 500), a.data);
  EXPECT_EQ(sim::mp_mem_read(kTables, 1500), a.fat[1].bytes);
  rom = sim::mp_boot_state();
  EXPECT_FALSE(rom.rom);
  EXPECT_EQ(rom.start, kBase + 0x80);

  // It answers like any running processor now.
  ASSERT_EQ(VMP_CreateConnection(0, 7, VMC_CONN_VOIP, 3, 1, nullptr, nullptr), 0);
  EXPECT_EQ(sim::mp_state().channels.size(), 1u);
  EXPECT_EQ(VMP_BootDevice(0, img.data(), static_cast<uint32_t>(img.size()), nullptr), VMP_ERR_MASS_ASSIGN);

  // A dump of a running device closes it (its connections go) and reads
  // through the ROM after the device's set-up.
  sim::mp_log_clear();
  std::vector<uint8_t> buf(2800);
  // Values the call would not return, so the checks show that both outputs were written.
  uint32_t got = 99, last = 99;
  // Area 0 starts at address 0, so the offset kBase reads the code just loaded. 2800 bytes are two
  // dump chunks of 1400, and last stays 0 because the area goes on.
  ASSERT_EQ(VMP_GetCoreDump(0, 0, buf.data(), 2800, &got, kBase, &last), 0);
  EXPECT_EQ(got, 2800u);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(buf, std::vector<uint8_t>(a.code.begin(), a.code.begin() + 2800));
  EXPECT_EQ(DMGR_GetConnection(7), nullptr);
  // The dump closed the device, so the old pointer must not be used again; it is looked up anew.
  dev_ = DMGR_GetDevice(0);
  ASSERT_NE(dev_, nullptr);
  EXPECT_EQ(dev_->ulState, VMP_DEV_DUMP);
  EXPECT_EQ(types(cmds()), (std::vector<uint8_t>{0x1B, 0x0C, 0x15, 0x0D, 0x0F, 4, 4}));
}

TEST_F(BootTest, AsynchronousBootCallsBackOnceTheSupervisorIsReady) {
  assign();
  g_done.clear();
  VmpRequestInfo info{5, [](uint32_t, uint8_t, int32_t st, void*, uint32_t, uint32_t) { g_done.push(st); }};
  std::vector<uint8_t> img = image().build();
  // With a request info the call returns at once and the result arrives through the callback.
  ASSERT_EQ(VMP_BootDevice(0, img.data(), static_cast<uint32_t>(img.size()), &info), VMP_ERR_PENDING);
  std::fill(img.begin(), img.end(), 0);  // the request has its own copy
  ASSERT_TRUE(g_done.wait(1, 8000));
  EXPECT_EQ(g_done.all()[0], 0);
  EXPECT_EQ(dev_->ulState, VMP_DEV_UP);
  // Compared with a freshly built image, as img is zeroed by now; a boot reading the caller's
  // buffer would have loaded zeros.
  EXPECT_EQ(sim::mp_mem_read(kBase, 3000), image().code);
}

// Wherever the boot fails, the device must drop back to VMP_DEV_OPENED, which means a new boot MAC
// before another try, and the processor must still be in its ROM.
TEST_F(BootTest, FailedBootsLeaveTheDeviceNotReady) {
  assign();
  struct Case {
    const char* what;
    int refuse_chunk;  // the nth download refused
    bool drop_first;   // the first command gets no reply
    bool cut_last;     // the last FAT entry runs past the image's end
    uint32_t entry;
    int32_t want;
    // Shows how far the boot got. Refusing the second chunk leaves 4 set-up commands + 2 downloads
    // = 6; the cut table is noticed after 4 + 3 code + 1 data + 1 checksum entry = 9; a bad start
    // address fails only at the twelfth.
    size_t sent;  // commands that went out
  } cases[] = {
      {"second chunk refused", 2, false, false, 0x80, VMP_ERR_UNEXPECTED_RESP, 6},
      {"no reply to the clock", 0, true, false, 0x80, VMP_ERR_TIMEOUT, 1},
      {"start outside the image", 0, false, false, 0x00800000, VMP_ERR_BOOT_STEP, 12},
      {"later FAT entry cut", 0, false, true, 0x80, VMP_ERR_BAD_IMAGE, 9},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The previous case left the device at VMP_DEV_OPENED, so the state is set by hand instead of
    // repeating the mass assign.
    dev_->ulState = VMP_DEV_BOOTMAC;
    sim::mp_log_clear();
    if (k.refuse_chunk) sim::mp_boot_refuse_chunk(k.refuse_chunk);
    if (k.drop_first) sim::mp_drop(0, 1);
    Aif a = image();
    a.entry = k.entry;
    std::vector<uint8_t> img = a.build();
    // The table is the last thing in the image, so dropping one byte leaves it 1499 of its 1500.
    if (k.cut_last) img.pop_back();
    EXPECT_EQ(VMP_BootDevice(0, img.data(), static_cast<uint32_t>(img.size()), nullptr), k.want);
    EXPECT_EQ(dev_->ulState, VMP_DEV_OPENED);
    EXPECT_EQ(cmds().size(), k.sent);
    EXPECT_TRUE(sim::mp_boot_state().rom);
    // Without this a fault not used up would hit the next case.
    sim::mp_faults_clear();
  }
}

TEST_F(BootTest, ImagesShorterThanTheirHeaderSaysAreRefusedBeforeAnythingIsSent) {
  assign();
  Aif a = image();
  Aif one = image();
  // With a single entry, the byte cut off below belongs to the first one. That is checked up
  // front, while a cut in a later entry shows only once the boot reaches it, as in the test above.
  one.fat.resize(1);
  struct Case {
    const char* what;
    std::vector<uint8_t> img;
  } cases[] = {
      {"code past the end", a.build(100000)},
      {"shorter than the header", std::vector<uint8_t>(100, 0)},
      {"first FAT entry cut", [&] {
         auto v = one.build();
         v.pop_back();
         return v;
       }()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    dev_->ulState = VMP_DEV_BOOTMAC;
    EXPECT_EQ(VMP_BootDevice(0, k.img.data(), static_cast<uint32_t>(k.img.size()), nullptr), VMP_ERR_BAD_IMAGE);
    EXPECT_EQ(dev_->ulState, VMP_DEV_OPENED);
  }
  // The log was last cleared in assign, so this one check covers all three images.
  EXPECT_TRUE(cmds().empty());
}

TEST_F(BootTest, BootMacTimesOutWithItsOwnCode) {
  sim::mp_drop(0, 1);
  // A lost mass assign has its own error here; the same loss during the set-up of a dump is
  // reported as VMP_ERR_TIMEOUT.
  EXPECT_EQ(VMP_AssignBootMAC(0, nullptr), VMP_ERR_BOOT_MAC);
  EXPECT_EQ(dev_->ulState, VMP_DEV_OPENED);
  EXPECT_FALSE(sim::mp_boot_state().addressed);
}

TEST_F(BootTest, DumpReadsChunksAndFlagsTheLastOne) {
  // Area 1 (8192 bytes): from offset 3192 on, 5000 bytes to its end.
  std::vector<uint8_t> mem = pattern(8192, 9);
  sim::mp_mem_write(kTables, mem);
  std::vector<uint8_t> buf(5000);
  uint32_t got = 0, last = 0;
  ASSERT_EQ(VMP_GetCoreDump(0, 1, buf.data(), 5000, &got, 3192, &last), 0);
  EXPECT_EQ(dev_->ulState, VMP_DEV_DUMP);
  auto c = cmds();
  ASSERT_EQ(types(c), (std::vector<uint8_t>{0x1B, 0x0C, 0x15, 0x0D, 0x0F, 4, 4, 4, 4}));
  // Reads of 1400 bytes until the area ends: 8192 - 3192 = 5000 is three of them and 800. Reaching
  // the end of the area, not filling the buffer, is what sets last.
  const uint32_t at[] = {3192, 4592, 5992, 7392}, n[] = {1400, 1400, 1400, 800};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(addr(c[5 + i]), kTables + at[i]);
    EXPECT_EQ(c[5 + i].w(5), n[i]);
  }
  EXPECT_EQ(got, 5000u);
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(buf, std::vector<uint8_t>(mem.begin() + 3192, mem.end()));

  // Prepared already: a buffer of 3000 takes two whole chunks and stops.
  sim::mp_log_clear();
  // After 2800 bytes only 200 are free, and a chunk that does not fit whole is not requested. The
  // caller gets 2800 with last 0 and can go on from offset 2800.
  std::vector<uint8_t> small(3000);
  ASSERT_EQ(VMP_GetCoreDump(0, 1, small.data(), 3000, &got, 0, &last), 0);
  EXPECT_EQ(types(cmds()), (std::vector<uint8_t>{4, 4}));
  EXPECT_EQ(got, 2800u);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(std::vector<uint8_t>(small.begin(), small.begin() + 2800),
            std::vector<uint8_t>(mem.begin(), mem.begin() + 2800));
  // The last byte of the area alone.
  sim::mp_log_clear();
  ASSERT_EQ(VMP_GetCoreDump(0, 1, small.data(), 3000, &got, 8191, &last), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(small[0], mem[8191]);
}

TEST_F(BootTest, AFailedDumpSetUpReadsNothing) {
  sim::mp_drop(0, 1);  // the mass assign goes unanswered
  std::vector<uint8_t> buf(16);
  uint32_t got = 5, last = 5;
  EXPECT_EQ(VMP_GetCoreDump(0, 0, buf.data(), 16, &got, 0, &last), VMP_ERR_TIMEOUT);
  EXPECT_EQ(dev_->ulState, VMP_DEV_OPENED);
  EXPECT_EQ(types(cmds()), std::vector<uint8_t>{0x1B});
  // Still the value set before the call, so a caller must look at the return code before using the
  // count.
  EXPECT_EQ(got, 5u) << "no read ran";
}

class ChecksumBoot : public BootTest {
  uint32_t dev_type() const override { return 1; }
};

// The checksum command (0x10) comes after the 4 set-up commands and 7 downloads, as the twelfth,
// and the start follows as the thirteenth. The second address lies outside everything loaded, so
// that boot ends at twelve.
TEST_F(ChecksumBoot, DeviceTypeOneRunsTheChecksumFirst) {
  assign();
  struct Case {
    uint32_t csum_addr;
    int32_t want;
  } cases[] = {{kBase + 0x100, 0}, {0x00F00000, VMP_ERR_CHECKSUM}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.csum_addr);
    dev_->ulState = VMP_DEV_BOOTMAC;
    sim::mp_log_clear();
    Aif a = image();
    // Changes the address word of the CHECKSUM entry in place; build then copies the entry into
    // the image.
    bytes::Writer(a.fat[0].bytes.data(), 4).le32(k.csum_addr);
    std::vector<uint8_t> img = a.build();
    EXPECT_EQ(VMP_BootDevice(0, img.data(), static_cast<uint32_t>(img.size()), nullptr), k.want);
    auto c = cmds();
    ASSERT_GE(c.size(), 12u);
    EXPECT_EQ(c[11].type, 0x10);
    EXPECT_EQ(addr(c[11]), k.csum_addr);
    EXPECT_EQ(c.size(), k.want ? 12u : 13u) << "the firmware starts only after a good checksum";
  }
}

// The gateway's own device boots from its own memory.
class NoBootDevice : public dsp_testing::ConnTest {};

// On a device that needs booting, a dump closes it and drops its connections. Here the refusal
// must come first: connection 3 survives, the device pointer is the same and no command goes out.
TEST_F(NoBootDevice, DumpIsRefusedBeforeTheDeviceAndItsConnectionsAreTouched) {
  create(3, 3);
  sim::mp_log_clear();
  std::vector<uint8_t> buf(64);
  uint32_t got = 7, last = 7;
  EXPECT_EQ(VMP_GetCoreDump(0, 0, buf.data(), 64, &got, 0, &last), VMP_ERR_DUMP_STATE);
  EXPECT_NE(conn(3), nullptr);
  EXPECT_EQ(DMGR_GetDevice(0), dev_);
  EXPECT_EQ(dev_->ulState, VMP_DEV_UP);
  EXPECT_TRUE(cmds().empty());
  EXPECT_EQ(got, 7u);
}

TEST_F(NoBootDevice, OperationsRefuseBadArgumentsAndStates) {
  std::vector<uint8_t> buf(64);
  uint32_t got = 0, last = 0;
  uint8_t img[200] = {};
  // The calls run while this array is being filled, in the order written and all on the device as
  // the fixture left it; the loop below only compares results.
  struct Case {
    const char* what;
    int32_t got, want;
  } cases[] = {
      {"dump, NULL buffer", VMP_GetCoreDump(0, 0, nullptr, 64, &got, 0, &last), VMP_ERR_NULL_PTR},
      {"dump, NULL end flag", VMP_GetCoreDump(0, 0, buf.data(), 64, &got, 0, nullptr), VMP_ERR_NULL_PTR},
      {"dump, unknown device", VMP_GetCoreDump(4, 0, buf.data(), 64, &got, 0, &last), VMP_ERR_INVALID_DEVICE},
      {"boot, NULL image", VMP_BootDevice(0, nullptr, 10, nullptr), VMP_ERR_NULL_PTR},
      {"boot, empty image", VMP_BootDevice(0, img, 0, nullptr), VMP_ERR_NULL_PTR},
      {"boot, up MCE device: boot MAC first", VMP_BootDevice(0, img, sizeof img, nullptr), VMP_ERR_MASS_ASSIGN},
      {"boot MAC, up device", VMP_AssignBootMAC(0, nullptr), VMP_ERR_DEVICE_STATE},
      {"boot MAC, unknown device", VMP_AssignBootMAC(9, nullptr), VMP_ERR_INVALID_DEVICE},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
  // Memory index and offset, checked on a device that needs booting.
  dev_->ulBootNeeded = 1;
  // Setting the dump state by hand skips the set-up, so only the argument checks run. Offset 8192
  // is the first one past area 1; 8191 would still be valid.
  dev_->ulState = VMP_DEV_DUMP;
  EXPECT_EQ(VMP_GetCoreDump(0, 3, buf.data(), 64, &got, 0, &last), VMP_ERR_MEM_INDEX) << "type 0 has three areas";
  EXPECT_EQ(VMP_GetCoreDump(0, 1, buf.data(), 64, &got, 8192, &last), VMP_ERR_MEM_OFFSET);
  dev_->ulState = VMP_DEV_BOOTING;
  EXPECT_EQ(VMP_GetCoreDump(0, 1, buf.data(), 64, &got, 0, &last), VMP_ERR_DUMP_STATE);
  // State and boot flag go back to what the fixture set up before it closes the device.
  dev_->ulState = VMP_DEV_UP;
  dev_->ulBootNeeded = 0;
  EXPECT_TRUE(cmds().empty());
}

TEST_F(NoBootDevice, BuildersRefuseTheWrongInterfaceAndLayOutTheirWords) {
  VmcChnl* ch = &dev_->stDevChnl;
  EXPECT_EQ(VMC_BRMSetSdramParam2(ch), VMP_ERR_FAILED) << "PCI only";
  EXPECT_EQ(VMC_POSSetPLL(ch), VMP_ERR_FAILED) << "POS only";
  // The POS builders look only at the interface type, so switching it for a while lets them run
  // without such hardware. It is put back before the wait for the command.
  dev_->ulItfType = GTL_ITF_POS;
  EXPECT_EQ(VMC_BRMSetClock(ch), VMP_ERR_FAILED);
  auto* mac = static_cast<uint8_t*>(dev_->pvAddrBlock);
  uint8_t first = mac[0];
  // On a POS device the first byte of the address block is the PHY id, and 31 is the first value
  // out of range.
  mac[0] = 31;
  EXPECT_EQ(VMC_POSPhyIdAssign(ch), VMP_ERR_FAILED) << "PHY id 0..30";
  mac[0] = first;
  EXPECT_TRUE(cmds().empty());
  // A boot-loader command: w1 0x0414, w3 0, u32 sub-command and values,
  // little-endian (the transport turns the FIFO's words around).
  ASSERT_EQ(VMC_POSMemFill(ch, 0x01020304, 0x100, 0xAB), 0);
  dev_->ulItfType = GTL_ITF_MCE;
  ASSERT_TRUE(sim::mp_wait_commands(1, 2000));
  auto c = cmds();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].cls, 0x14);
  EXPECT_EQ(c[0].type, 0x04);
  auto sw = [](uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); };
  // Each u32 goes low half first with its bytes swapped: 0x01020304 becomes the words 0x0403 and
  // 0x0201, which are the bytes 04 03 02 01.
  EXPECT_EQ(c[0].words, (std::vector<uint16_t>{0, sw(8), 0, sw(0x0304), sw(0x0102), sw(0x100), 0, sw(0xAB), 0}));
  // An odd download keeps its last byte.
  sim::mp_log_clear();
  const uint8_t three[3] = {0xA1, 0xB2, 0xC3};
  ASSERT_EQ(VMC_CsmDownload(ch, 0x08000010, three, 3), 0);
  ASSERT_TRUE(sim::mp_wait_commands(1, 2000));
  // The count stays 3 and the last word is filled up with a zero byte, so the receiver must go by
  // the count.
  EXPECT_EQ(cmds()[0].words, (std::vector<uint16_t>{0x0800, 0x0010, 3, 0xA1B2, 0xC300}));
}

}  // namespace
