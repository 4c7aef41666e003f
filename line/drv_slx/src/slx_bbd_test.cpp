// Coefficient download of the SLX driver: container integrity and block
// look-up, what each block writes to the simulated chip, the DC/DC
// converter check, and the shipped (synthetic) tables.
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"
#include "line/slx_tables.h"

namespace {

using slx_test::SlxDriverTest;
using Words = std::vector<uint16_t>;

// A container built block by block.
struct Bbd {
  // Bytes of the container. desc() points into this vector, so the object must outlive the
  // descriptor and must not grow while it is used.
  std::vector<uint8_t> b;
  void be16(uint16_t v) { b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v)); }
  void be32(uint32_t v) { be16(static_cast<uint16_t>(v >> 16)), be16(static_cast<uint16_t>(v)); }
  // Writes 20 bytes: tag, version and length, then the magic, the family and a zero word. A
  // different family or magic gives the broken and foreign containers.
  Bbd& hdr(uint32_t family = SLX_BBD_FAMILY, const char* magic = "!bbd") {
    be16(BBD_TAG_HEADER), be16(1), be32(12);
    b.insert(b.end(), magic, magic + 4);
    be32(family), be32(0);
    return *this;
  }
  // The length is written as given and not taken from data, so a case can announce more bytes than
  // it supplies.
  Bbd& raw(uint16_t tag, uint16_t ver, uint32_t len, const std::vector<uint8_t>& data) {
    be16(tag), be16(ver), be32(len);
    b.insert(b.end(), data.begin(), data.end());
    return *this;
  }
  // Takes the length from the words, so nine words announce 18 bytes.
  Bbd& blk(uint16_t tag, uint16_t ver, const Words& w) {
    be16(tag), be16(ver), be32(static_cast<uint32_t>(2 * w.size()));
    for (uint16_t v : w) be16(v);
    return *this;
  }
  // An end block is eight zero bytes, with no data behind it.
  Bbd& end() { return raw(BBD_TAG_END, 0, 0, {}); }
  SLX_BBD_DESC desc() const { return SLX_BBD_DESC{b.data(), static_cast<uint32_t>(b.size())}; }
};

SLX_BBD_DESC desc_of(const SlxBbdTable& t) { return SLX_BBD_DESC{t.data(), static_cast<uint32_t>(t.size())}; }

// Reads n big-endian words. p must have 2 * n bytes behind it.
Words words_be(const uint8_t* p, size_t n) {
  Words w;
  for (size_t i = 0; i < n; i++) w.push_back(static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1]));
  return w;
}

class SlxBbd : public SlxDriverTest {
 protected:
  // A chip with firmware running and its line blocks built.
  SLX_DEVICE* started(unsigned n) {
    // The revision is read before the firmware start, and the log is emptied last, so a test
    // counts only the commands it causes itself.
    SLX_DEVICE* d = prepare(n);
    EXPECT_EQ(slx_ReadRevision(d), 0);
    EXPECT_EQ(SLX_TEL_LL_FW_Init(d, nullptr), 0);
    sim::slx::clear_log(n);
    return d;
  }
  // Group-1 commands the chip took for a line, by number.
  static std::vector<sim::slx::Command> cmds(unsigned n, int number, bool read = false) {
    std::vector<sim::slx::Command> out;
    // Reads and writes are kept apart, because the ring and basic handlers read a configuration
    // before they write it.
    for (const auto& c : sim::slx::commands(n))
      if (c.group == 1 && c.number == number && c.read == read) out.push_back(c);
    return out;
  }
  // Fills one configuration of a line with a known value, so a later read-modify-write shows which
  // bits came from the chip. It goes through the driver and therefore appears in the command log
  // as a write.
  static void seed(SLX_DEVICE* d, uint8_t ch, uint8_t number, uint8_t len, uint16_t v) {
    // Room for 32 payload words, so len may be at most 64 bytes.
    uint16_t cmd[2 + 32];
    SLX_CmdHdrSet(cmd, ch, 1, number, len);
    for (int i = 0; i < len / 2; i++) cmd[2 + i] = v;
    ASSERT_EQ(SLX_CmdWrite(d, cmd), 0);
  }
};

// One container per integrity result. In the case running past the buffer, the block announces 400
// bytes but only its 18 and the 8 of the end block follow, so the walk stops there and the end is
// never counted.
TEST_F(SlxBbd, ContainerIntegrity) {
  Words ring(9, 0);
  struct Case {
    const char* what;
    Bbd bbd;
    uint32_t want;
  } cases[] = {
      {"valid", Bbd().hdr().blk(0x1003, 1, ring).end(), BBD_INTEGRITY_OK},
      {"empty", Bbd(), BBD_INTEGRITY_NO_DATA},
      {"no header", Bbd().blk(0x1003, 1, ring).end(), BBD_INTEGRITY_NO_HEADER},
      {"bad magic", Bbd().hdr(SLX_BBD_FAMILY, "!bbx").blk(0x1003, 1, ring).end(), BBD_INTEGRITY_BAD_MAGIC},
      {"no data block", Bbd().hdr().end(), BBD_INTEGRITY_NO_BLOCK},
      {"other family only", Bbd().hdr(0x11223344).blk(0x1003, 1, ring).end(), BBD_INTEGRITY_NO_FAMILY},
      {"two headers", Bbd().hdr().blk(0x1003, 1, ring).hdr().end(), BBD_INTEGRITY_MULTI_FAMILY},
      {"no end", Bbd().hdr().blk(0x1003, 1, ring), BBD_INTEGRITY_NO_END},
      {"two ends", Bbd().hdr().blk(0x1003, 1, ring).end().end(), BBD_INTEGRITY_MULTI_END},
      {"block running past the buffer", Bbd().hdr().raw(0x1003, 1, 400, std::vector<uint8_t>(18)).end(),
       BBD_INTEGRITY_NO_END},
      {"data before the header does not count", Bbd().blk(0x1003, 1, ring).hdr().end(), BBD_INTEGRITY_NO_BLOCK},
  };
  for (const auto& c : cases) {
    // The descriptor points into the case's own bytes, which live as long as the table.
    SLX_BBD_DESC d = c.bbd.desc();
    EXPECT_EQ(bbd_check_integrity(&d, SLX_BBD_FAMILY), c.want) << c.what;
  }
  // A missing descriptor gives the same result as an empty container.
  EXPECT_EQ(bbd_check_integrity(nullptr, SLX_BBD_FAMILY), BBD_INTEGRITY_NO_DATA);
}

// The same tag appears under two families and twice under one of them, so a look-up that ignored
// the family or the index would return the wrong word.
TEST_F(SlxBbd, BlockLookUpByFamilyTagAndIndex) {
  Bbd b;
  // The 0x1003 block between the two 0x1200 blocks shows that the index counts matching blocks and
  // not positions.
  b.hdr(0x11223344).blk(0x1200, 1, {0xAAAA}).hdr().blk(0x1200, 1, {0xBBBB}).blk(0x1003, 2, {1}).blk(0x1200, 3, {0xCCCC}).end();
  SLX_BBD_DESC d = b.desc();
  struct Case {
    uint32_t family;
    uint16_t tag, index;
    uint16_t first;  // 0: not found
    uint16_t version;
  } cases[] = {{SLX_BBD_FAMILY, 0x1200, 0, 0xBBBB, 1}, {SLX_BBD_FAMILY, 0x1200, 1, 0xCCCC, 3},
               {SLX_BBD_FAMILY, 0x1200, 2, 0, 0},      {0x11223344, 0x1200, 0, 0xAAAA, 1},
               {SLX_BBD_FAMILY, 0x1003, 0, 1, 2},      {SLX_BBD_FAMILY, 0x1005, 0, 0, 0}};
  for (const auto& c : cases) {
    // Version and size start with junk, so the checks also prove that the look-up resets them when
    // it finds nothing.
    SLX_BBD_BLOCK q{c.family, c.tag, c.index, 0xFFFF, nullptr, 99};
    bbd_get_block(&d, &q);
    if (!c.first) {
      EXPECT_EQ(q.pData, nullptr);
      EXPECT_EQ(q.nSize, 0u);
      // Without a block there is no first word to read.
      continue;
    }
    ASSERT_NE(q.pData, nullptr) << c.tag << "/" << c.index;
    EXPECT_EQ(words_be(q.pData, 1)[0], c.first);
    EXPECT_EQ(q.nVersion, c.version);
    EXPECT_EQ(q.nSize, 2u);
  }
}

// Checks each table as a container and then the fixed offsets at which other code patches it. A
// table whose blocks moved would still pass the integrity check.
TEST_F(SlxBbd, ShippedTablesAreWholeContainersOfTheirSizes) {
  const SlxBbdTable* tables[] = {&slx_bbd_data_32_KOR, &slx_bbd_data_32_SAF, &slx_bbd_data_32_AUS_VUX, &slx_bbd_data_32_AUS_QEV,
                                 &slx_bbd_data_32_NZ,  &slx_bbd_data_32_CHINA, &slx_bbd_data_32_TBR21, &slx_bbd_data_8_KOR,
                                 &slx_bbd_data_8_SAF,  &slx_bbd_data_8_AUS_VUX, &slx_bbd_data_8_AUS_QEV, &slx_bbd_data_8_NZ,
                                 &slx_bbd_data_8_CHINA, &slx_bbd_data_8_TBR21};
  for (const auto* t : tables) {
    SLX_BBD_DESC d = desc_of(*t);
    EXPECT_EQ(bbd_check_integrity(&d, SLX_BBD_FAMILY), BBD_INTEGRITY_OK);
    // The block offsets the console patches: coefficients at 30, ring 304,
    // basic DC 330, message-waiting command payload 366, DC/DC payload 386.
    auto tag_at = [&](size_t block) { return static_cast<uint16_t>((*t)[block] << 8 | (*t)[block + 1]); };
    // The first block follows the 20-byte header. Its data starts at 28, and the start address
    // takes two bytes, which puts the coefficients at 30.
    EXPECT_EQ(tag_at(20), BBD_SLX_BLOCK_CRAM);
    // Ring and basic offsets name the block data, so the tag lies 8 bytes before them.
    EXPECT_EQ(tag_at(304 - 8), BBD_SLX_BLOCK_RING);
    EXPECT_EQ(tag_at(330 - 8), BBD_SLX_BLOCK_BASIC);
    // These offsets name the command payload, so the 8 bytes of the block head and the 4 bytes of
    // the command header lie before it.
    EXPECT_EQ(tag_at(366 - 12), BBD_SLX_BLOCK_WHITELIST);
    EXPECT_EQ(tag_at(386 - 12), BBD_SLX_BLOCK_WHITELIST);
    // The two header words sit at 386 - 4 = 382. The second one gives command number 0x0C and a
    // payload of 8 bytes.
    EXPECT_EQ(words_be(t->data() + 382, 2), (Words{0x0100, 0x0C08})) << "the DC/DC command";
  }
  for (const auto* t : {&slx_bbd_data_32_KOR_48V_25mA, &slx_bbd_data_32_KOR_48V_30mA, &slx_bbd_data_32_KOR_52V_20mA,
                        &slx_bbd_data_32_KOR_52V_25mA}) {
    SLX_BBD_DESC d{t->data(), static_cast<uint32_t>(t->size())};
    EXPECT_EQ(bbd_check_integrity(&d, SLX_BBD_FAMILY), BBD_INTEGRITY_OK);
  }
  // The size is given by hand here, so the container has to be complete within the first 514
  // bytes.
  SLX_BBD_DESC qy{slx_bbd_data_32_KOR_QY_52V.data(), 514};
  EXPECT_EQ(bbd_check_integrity(&qy, SLX_BBD_FAMILY), BBD_INTEGRITY_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slx_fw_V5_2513_V14.data()), 16), "SLX-SYNTHETIC-FW");
}

// Follows one table through the whole download: commands sent, values stored in the chip, driver
// flags and read-back copies.
TEST_F(SlxBbd, WholeTableToOneLineWritesEveryBlock) {
  SLX_DEVICE* d = started(0);
  // All ones on the chip make kept bits visible: whatever is still set where the table has a zero
  // was read back and not overwritten.
  seed(d, 0, SLX_CMD_RING_CFG, 18, 0xFFFF);
  seed(d, 0, SLX_CMD_BASIC_CFG, 24, 0xFFFF);
  SLX_BBD_DESC desc = desc_of(slx_bbd_data_8_KOR);
  ASSERT_EQ(SLX_BBD_Download(&d->pChannel[0], &desc, BBD_SLX_ALL), 0) << slx_test::out();
  const uint8_t* t = slx_bbd_data_8_KOR.data();

  auto cram = cmds(0, SLX_CMD_CRAM);
  // The 127 coefficients need four commands of 29 words and one of 11.
  ASSERT_EQ(cram.size(), 5u);
  unsigned sent = 0;
  for (size_t i = 0; i < cram.size(); i++) {
    unsigned k = i < 4 ? 29 : 11;
    EXPECT_EQ(cram[i].length, 2 + 2 * k);
    // The table's start address is 0, so the address equals the words sent so far. The second
    // command has 29 << 5 | 29 = 0x3BD.
    EXPECT_EQ(cram[i].payload[0], static_cast<uint16_t>(sent << 5 | k)) << "address and count";
    sent += k;
  }
  Words coef = words_be(t + 30, 127);
  sim::slx::Chip c = sim::slx::chip(0);
  EXPECT_EQ(Words(c.cram[0].begin(), c.cram[0].begin() + 127), coef);
  EXPECT_EQ(c.cram[1][0], 0) << "the other line untouched";

  Words b_ring = words_be(t + 304, 9), ring = c.line[0].stored.at(SLX_CMD_RING_CFG);
  EXPECT_EQ(ring[0], static_cast<uint16_t>((0xFFFF & ~0x3F00) | (b_ring[0] & 0x3F00))) << "bits 13-8 from the table";
  EXPECT_EQ(Words(ring.begin() + 1, ring.begin() + 8), Words(b_ring.begin() + 1, b_ring.begin() + 8));
  EXPECT_EQ(ring[8], 0xFFFF) << "word 8 as read";

  Words b_dc = words_be(t + 330, 12), dc = c.line[0].stored.at(SLX_CMD_BASIC_CFG);
  // The low four bits stay at the seeded ones.
  EXPECT_EQ(dc[0], static_cast<uint16_t>((b_dc[0] & ~0xF) | 0xF));
  EXPECT_EQ(dc[1], static_cast<uint16_t>((b_dc[1] & ~0x17) | 0x17));
  // Bits 2 and 1 are zero although ones were seeded, because this word is not merged with the
  // value read.
  EXPECT_EQ(dc[2], static_cast<uint16_t>(b_dc[2] & ~0x6));
  EXPECT_EQ(Words(dc.begin() + 3, dc.end()), Words(b_dc.begin() + 3, b_dc.end()));
  EXPECT_EQ(d->pChannel[0].bGfPowerDown, 1u);
  EXPECT_EQ(d->bIdleExt, 1u);

  EXPECT_EQ(c.line[0].stored.at(SLX_CMD_MWI), words_be(t + 366, 4));
  EXPECT_EQ(c.line[0].stored.at(SLX_CMD_DCDC), words_be(t + 386, 4));
  EXPECT_EQ(d->pChannel[0].nDcDcType, 3u) << "buck-boost";
  // Type 3 is not a combined type, so the command is not repeated for the second line.
  EXPECT_EQ(d->pChannel[1].nDcDcType, 0u);
  ASSERT_NE(d->pDcDcGpio, nullptr);
  EXPECT_EQ(d->pDcDcGpio->nPins, 0xC0);
  EXPECT_EQ(c.dev.at({2, 0}), Words{0x803F}) << "pins 6 and 7 cleared, GPIO module on";

  EXPECT_EQ(g_usCramCoefSize, 127);
  // The copy holds the coefficients without the address words of the five commands.
  EXPECT_EQ(Words(g_usCramCoef, g_usCramCoef + 127), coef);
  EXPECT_EQ(g_usRingCfgSize, 9);
  // All nine words are copied, including word 8, which came from the chip.
  EXPECT_EQ(Words(g_usRingCfg, g_usRingCfg + 9), ring);
  EXPECT_EQ(g_usBasicCfgSize, 12);
  // The copy differs from the chip in bits 7-4 of this word, which are masked out before it is
  // kept.
  EXPECT_EQ(g_usBasicCfg[2], static_cast<uint16_t>(dc[2] & ~0xF0));
  // Four payload words each from the message-waiting and the converter command; their header words
  // are not kept.
  EXPECT_EQ(g_usWhiteListedCmdSize, 8);
  EXPECT_EQ(slx_test::out(), "") << "nothing to report";

  // With the flag set, the download to the other line must neither empty nor extend the copies.
  // Appending would give 254 coefficients.
  g_firstBBDDwld = 1;
  ASSERT_EQ(SLX_BBD_Download(&d->pChannel[1], &desc, BBD_SLX_ALL), 0);
  EXPECT_EQ(g_usCramCoefSize, 127) << "copies are kept of the first download only";
}

// Four bytes of a block are not coefficients, so lengths 2, 4 and 5 leave none and fail, 6 leaves
// one word, 62 fills one command and 64 spills one word into a second.
TEST_F(SlxBbd, CoefficientRamBlockSizes) {
  struct Case {
    uint32_t len;
    int result;
    std::vector<unsigned> per_cmd;
  } cases[] = {{4, SLX_statusBbdBlockErr, {}}, {5, SLX_statusBbdBlockErr, {}}, {2, SLX_statusBbdBlockErr, {}},
               {6, 0, {1}},                   {62, 0, {29}},                 {64, 0, {29, 1}}};
  SLX_DEVICE* d = started(1);
  for (const auto& c : cases) {
    slx_test::out().clear();
    sim::slx::clear_log(1);
    std::vector<uint8_t> data(c.len, 0x11);
    // The first word of the block is the start address; the 0x11 bytes behind it are the
    // coefficients.
    data[0] = 0x00, data[1] = 0x40;  // start address 0x40
    Bbd b;
    b.hdr().raw(BBD_SLX_BLOCK_CRAM, 1, c.len, data).end();
    SLX_BBD_DESC desc = b.desc();
    // The download reports the general block error, since the handler's own code is folded on the
    // way up.
    EXPECT_EQ(SLX_BBD_Download(&d->pChannel[1], &desc, BBD_SLX_BLOCK_CRAM), c.result) << c.len;
    EXPECT_EQ(printed("errmsg : Download of CRAM BBD block failed"), c.result != 0) << c.len;
    EXPECT_TRUE(printed("SLX_BBD_Download : bbd_slx_block.tag = 0x1001\n")) << c.len;
    auto cram = cmds(1, SLX_CMD_CRAM);
    ASSERT_EQ(cram.size(), c.per_cmd.size()) << c.len;
    for (size_t i = 0; i < cram.size(); i++) {
      EXPECT_EQ(cram[i].payload[0] & 0x1F, c.per_cmd[i]);
      // The second command starts at 0x40 + 29 = 0x5D.
      EXPECT_EQ(cram[i].payload[0] >> 5, 0x40u + 29 * i) << "address advances";
      EXPECT_EQ(cram[i].channel, 1);
    }
  }
}

// The handlers are called directly, because their own codes are lost once the block handler has
// returned. The short blocks are one word below the minimum: 14 of 16 bytes for the ring, 22 of 24
// for basic DC.
TEST_F(SlxBbd, BlockDownloadsByTypeGiveTheirOwnCodes) {
  // Each handler alone, to line 0 of chip 1: its result (the block handler
  // turns every failure into 0x700B) and the group-1 commands it wrote.
  using Handler = int (*)(SLX_CHANNEL*, const SLX_BBD_BLOCK*);
  // The length of 8 bytes needs exactly the four words behind the header, so removing the last
  // word makes the payload run past the block.
  const Words mwi = {0x0105, 0x0608, 0x1111, 0x2222, 0x3333, 0x4444};  // channel 5, group 1, number 6, 8 bytes
  struct Case {
    const char* what;
    Handler handler;
    uint16_t version;
    Words data;
    int result;
    int number;           // command written
    // Includes the address word of a coefficient command: 30 coefficients give 1 + 29 and 1 + 1
    // words.
    std::vector<unsigned> writes;  // payload words per write
  } cases[] = {
      {"CRAM of 30 words", slx_bbd_DwldCram, 1, Words(32, 0x0102), 0, SLX_CMD_CRAM, {30, 2}},
      {"CRAM without words", slx_bbd_DwldCram, 1, Words(2, 0x0102), SLX_statusCramDwldErr, SLX_CMD_CRAM, {}},
      {"ring", slx_bbd_RingCfg, 1, Words(9, 0x2A2A), 0, SLX_CMD_RING_CFG, {9}},
      {"ring too short", slx_bbd_RingCfg, 1, Words(7, 0x2A2A), SLX_statusRingCfgDwldErr, SLX_CMD_RING_CFG, {}},
      {"basic DC", slx_bbd_DcBasicCfg, 3, Words(12, 0xFFFF), 0, SLX_CMD_BASIC_CFG, {12}},
      {"basic DC too short", slx_bbd_DcBasicCfg, 3, Words(11, 0xFFFF), SLX_statusBasicCfgDwldErr, SLX_CMD_BASIC_CFG,
       {}},
      {"white-listed", slx_bbd_WhiteListedCmdWr, 1, mwi, 0, SLX_CMD_MWI, {4}},
      {"white-listed payload past the block", slx_bbd_WhiteListedCmdWr, 1, Words(mwi.begin(), mwi.end() - 1),
       SLX_statusBbdBlockErr, SLX_CMD_MWI, {}},
  };
  SLX_DEVICE* d = started(1);
  for (const auto& c : cases) {
    sim::slx::clear_log(1);
    slx_test::out().clear();
    std::vector<uint8_t> bytes;
    for (uint16_t w : c.data) bytes.push_back(static_cast<uint8_t>(w >> 8)), bytes.push_back(static_cast<uint8_t>(w));
    // Tag and index stay 0 since the handlers do not look at them; only the version, data and size
    // matter here.
    SLX_BBD_BLOCK blk{SLX_BBD_FAMILY, 0, 0, c.version, bytes.data(), static_cast<uint32_t>(bytes.size())};
    EXPECT_EQ(c.handler(&d->pChannel[0], &blk), c.result) << c.what;
    // Only writes are counted. The reads that come before the ring and basic writes are left out.
    auto written = cmds(1, c.number);
    ASSERT_EQ(written.size(), c.writes.size()) << c.what;
    for (size_t i = 0; i < written.size(); i++) {
      EXPECT_EQ(written[i].length, 2 * c.writes[i]) << c.what;
      // The white-listed block names channel 5, so a 0 here proves that the channel was replaced.
      EXPECT_EQ(written[i].channel, 0) << c.what << ": the line's own channel";
    }
    if (c.handler == slx_bbd_DwldCram) {
      EXPECT_EQ(printed("errmsg : Download of CRAM BBD block failed"), c.result != 0) << c.what;
    }
  }
  // The refused case that ran last wrote nothing, so the payload of the good one is still stored.
  EXPECT_EQ(sim::slx::chip(1).line[0].stored.at(SLX_CMD_MWI), Words(mwi.begin() + 2, mwi.end()));
}

// The table contains every kind of block, so any command other than the ring pair would show that
// the tag filter leaks.
TEST_F(SlxBbd, SingleTagTouchesOnlyItsBlock) {
  SLX_DEVICE* d = started(0);
  SLX_BBD_DESC desc = desc_of(slx_bbd_data_8_KOR);
  ASSERT_EQ(SLX_BBD_Download(&d->pChannel[1], &desc, BBD_SLX_BLOCK_RING), 0);
  EXPECT_TRUE(printed("SLX_BBD_Download : bbd_slx_block.tag = 0x1003\n"));
  // The whole log and not only group-1 writes, so that no other command can go unnoticed.
  auto all = sim::slx::commands(0);
  ASSERT_EQ(all.size(), 2u) << "read and write of the ring configuration";
  EXPECT_TRUE(all[0].read);
  EXPECT_FALSE(all[1].read);
  for (const auto& c : all) {
    EXPECT_EQ(c.number, SLX_CMD_RING_CFG);
    EXPECT_EQ(c.channel, 1);
  }
  // The converter command is in the same table, and its type would be recorded here had it been
  // handled.
  EXPECT_EQ(d->pChannel[1].nDcDcType, 0u);
}

// The type bits are added to 0x1200: 0x1240 decodes to type 3, 0x1200 to 1 and 0x1210 to 7. A
// combined command is first checked as type 7 and only then loses its combined bit, so it ends as
// type 1 where the chip cannot run it.
TEST_F(SlxBbd, DcDcConverterCheck) {
  struct Case {
    const char* what;
    uint32_t allowed;
    // The cases differ in two bits: without bit 8 buck-or-boost is refused, and without bit 6 the
    // combined mode is ignored.
    uint16_t caps;    // of the chip
    uint16_t device;  // device id
    uint8_t dcdc;     // type bits of the command
    int result;
    const char* message;
    // A refused command leaves both types at 0. Only a combined converter sets the type of the
    // second line as well.
    uint32_t type0, type1;  // channel DC/DC types after the download of line 1
    size_t dcdc_writes;
  } cases[] = {
      {"board allows IBB, table is buck-boost", 1, 0x1BF, 3203, 0x40, SLX_statusBbdBlockErr,
       "SLX INFO: errmsg: nNewDcDcType=3, nAllowedDcDcType=1 >>>>> DC/DC converter type", 0, 0, 0},
      {"buck-boost without its capability", 3, 0x0BF, 3203, 0x40, SLX_statusBbdBlockErr,
       "SLX INFO: errmsg: Desired buck-or-boost DC/DC operation not supported by FW", 0, 0, 0},
      {"IBB", 1, 0x1BF, 3203, 0x00, 0, nullptr, 1, 0, 1},
      {"combined on a chip that has it", 7, 0x1FF, 3203, 0x10, 0, nullptr, 7, 7, 2},
      {"combined without the capability", 7, 0x1BF, 3203, 0x10, 0,
       "SLX INFO: Ignoring combined DC/DC because FW does not support this mode", 1, 0, 1},
      {"combined on a one-line chip", 7, 0x1FF, 3103, 0x10, 0, "SLX INFO: Ignoring combined DC/DC on 1 channel device",
       1, 0, 1},
  };
  unsigned n = 0;
  for (const auto& c : cases) {
    slx_test::out().clear();
    // Each case takes the next of the four chips, so the six cases run on 1, 2, 3, 0, 1 and 2.
    n = (n + 1) % 4;
    // The identity has to be in place before started(), which reads the revision from the chip.
    sim::slx::set_identity(n, 3, 0x010, c.device, c.caps);
    SLX_DEVICE* d = started(n);
    nAllowedDcDcType = c.allowed;
    Bbd b;
    // Header for channel 0, group 1, number 0x0C and 8 bytes, followed by four payload words. The
    // first of them carries the type bits.
    b.hdr().blk(BBD_SLX_BLOCK_WHITELIST, 1, {0x0100, 0x0C08, static_cast<uint16_t>(0x1200 | c.dcdc), 1, 2, 3}).end();
    SLX_BBD_DESC desc = b.desc();
    EXPECT_EQ(SLX_BBD_Download(&d->pChannel[0], &desc, BBD_SLX_ALL), c.result) << c.what;
    if (c.message) {
      EXPECT_TRUE(printed(c.message)) << c.what << "\n" << slx_test::out();
    }
    EXPECT_EQ(d->pChannel[0].nDcDcType, c.type0) << c.what;
    EXPECT_EQ(d->pChannel[1].nDcDcType, c.type1) << c.what;
    // Counts the writes to both channels, so the repeated command of a combined converter is
    // included.
    size_t writes = 0;
    for (const auto& cmd : sim::slx::commands(n))
      if (cmd.group == 1 && cmd.number == SLX_CMD_DCDC && !cmd.read) writes++;
    EXPECT_EQ(writes, c.dcdc_writes) << c.what;
    // The flag follows the combined bit as it was sent, so it stays 0 where the bit was dropped.
    EXPECT_EQ(d->bCombDcDcActive, c.type1 == 7 ? 1u : 0u) << c.what;
  }
}

// Once a line has a converter type, the command is left out while all other blocks are written
// again.
TEST_F(SlxBbd, SecondDownloadSkipsTheConverterCommandOnly) {
  SLX_DEVICE* d = started(2);
  SLX_BBD_DESC desc = desc_of(slx_bbd_data_8_NZ);
  ASSERT_EQ(SLX_BBD_Download(&d->pChannel[0], &desc, BBD_SLX_ALL), 0);
  ASSERT_EQ(SLX_BBD_Download(&d->pChannel[0], &desc, BBD_SLX_ALL), 0) << "the skip counts as success";
  EXPECT_TRUE(printed("SLX INFO: Skipping SDD DC/DC reconfiguration\n"));
  // One write from the first download and none from the second.
  EXPECT_EQ(cmds(2, SLX_CMD_DCDC).size(), 1u);
  EXPECT_EQ(cmds(2, SLX_CMD_MWI).size(), 2u);
  // Five coefficient commands per download, so nothing but the converter command was skipped.
  EXPECT_EQ(cmds(2, SLX_CMD_CRAM).size(), 10u);
}

// Passing the device record instead of a channel sends each block to both lines.
TEST_F(SlxBbd, BroadcastLoadsBothLines) {
  SLX_DEVICE* d = started(3);
  SLX_BBD_DESC desc = desc_of(slx_bbd_data_8_TBR21);
  ASSERT_EQ(SLX_BBD_Download(d, &desc, BBD_SLX_ALL), 0);
  EXPECT_TRUE(printed("\n\nThe BBD download >>>> bBroadcast!!!!!!!!!!!11\r\n"));
  sim::slx::Chip c = sim::slx::chip(3);
  EXPECT_EQ(Words(c.cram[0].begin(), c.cram[0].begin() + 127), Words(c.cram[1].begin(), c.cram[1].begin() + 127));
  // Guards the comparison above, which two empty memories would pass too.
  EXPECT_NE(c.cram[1][5], 0);
  EXPECT_EQ(d->pChannel[0].nDcDcType, 3u);
  EXPECT_EQ(d->pChannel[1].nDcDcType, 3u);
}

// The refusal must come before the first command, so that a bad table cannot leave a line half
// configured.
TEST_F(SlxBbd, CorruptOrMissingTableWritesNothing) {
  SLX_DEVICE* d = started(0);
  Bbd two;
  // A second header of the same family makes the container ambiguous, although each of its blocks
  // is whole.
  two.hdr().blk(0x1003, 1, Words(9, 1)).hdr().end();
  SLX_BBD_DESC bad = two.desc();
  EXPECT_EQ(SLX_BBD_Download(&d->pChannel[0], &bad, BBD_SLX_ALL), SLX_statusBbdCorrupt);
  EXPECT_TRUE(printed("The BBD download buffer is corrupt!!!!!!!!!!!\r"));
  // The size is not zero, yet the missing buffer is caught before the integrity check and reported
  // as an argument error instead of a corrupt table.
  SLX_BBD_DESC none{nullptr, 402};
  EXPECT_EQ(SLX_BBD_Download(&d->pChannel[0], &none, BBD_SLX_ALL), SLX_statusInvalidArg);
  EXPECT_EQ(SLX_BBD_Download(&d->pChannel[0], nullptr, BBD_SLX_ALL), SLX_statusInvalidArg);
  // Covers all three refused downloads above.
  EXPECT_TRUE(sim::slx::commands(0).empty());
}

// The block is all ones, so the zeros in the result are the bits the code clears. For word 1,
// version 1 gives 0xFFDF and then 0xFFC8 after the merge, version 3 gives 0xFFE8, and an unknown
// version gives 0xFFD7 and then 0xFFC0.
TEST_F(SlxBbd, BasicConfigurationBlockVersions) {
  struct Case {
    uint16_t version;
    uint16_t w1, w2;
    bool gf_warning;
    uint32_t idle_ext;
    const char* message;
  } cases[] = {
      {1, 0xFFC8, 0x0FF0, true, 1, "SLX BBD Dwld: Basic Cfg block v1, setting defaults for new parameters\n"},
      {3, 0xFFE8, 0xFFF9, false, 1, nullptr},
      {2, 0xFFC0, 0x0FF0, true, 0, "SLX BBD Dwld: unknown Basic Cfg block version\n"},
  };
  SLX_DEVICE* d = started(1);
  for (const auto& c : cases) {
    slx_test::out().clear();
    // Zeros on the chip, renewed for each case, make the kept bits appear as zeros in the result.
    seed(d, 0, SLX_CMD_BASIC_CFG, 24, 0x0000);
    Bbd b;
    b.hdr().blk(BBD_SLX_BLOCK_BASIC, c.version, Words(12, 0xFFFF)).end();
    SLX_BBD_DESC desc = b.desc();
    ASSERT_EQ(SLX_BBD_Download(&d->pChannel[0], &desc, BBD_SLX_BLOCK_BASIC), 0) << c.version;
    Words dc = sim::slx::chip(1).line[0].stored.at(SLX_CMD_BASIC_CFG);
    // Bits 3-0 come from the chip in every version.
    EXPECT_EQ(dc[0], 0xFFF0) << c.version;
    EXPECT_EQ(dc[1], c.w1) << c.version;
    // Bits 2 and 1 are always cleared. Version 3 keeps the rest and gives 0xFFF9, while the others
    // also lose bits 15-12, 3 and 0 and give 0x0FF0.
    EXPECT_EQ(dc[2], c.w2) << c.version;
    // The warning follows bit 3 of word 2, which survives only in version 3.
    EXPECT_EQ(printed("Automatic line power down in HW upon ground fault is disabled"), c.gf_warning) << c.version;
    // Bit 3 of word 1. The unknown version runs last, so it has to take the flag from 1 back to 0.
    EXPECT_EQ(d->bIdleExt, c.idle_ext) << c.version;
    if (c.message) {
      EXPECT_TRUE(printed(c.message)) << c.version;
    }
  }
}

// Names with and without a suffix share a type. Lower case, an empty name and a longer name that
// merely begins with a known one give 0.
TEST_F(SlxBbd, DcDcTypeNames) {
  struct {
    const char* name;
    uint32_t type;
  } names[] = {{"EVAL", 128}, {"IBB", 1}, {"IBB12", 1}, {"IB", 2},    {"BB48", 3}, {"BB", 3},       {"IFB3", 4},
               {"IBGD", 5},   {"IBVD3", 6}, {"CIBB", 7}, {"ibb", 0}, {"", 0},     {"IBB1212", 0}};
  for (const auto& n : names) EXPECT_EQ(SLX_BBD_DcDcStringTranslate(n.name), n.type) << n.name;
  EXPECT_EQ(SLX_DeviceDriverStart(), 0);
  // After the driver start the allowed type is 1, the code that the IBB names translate to.
  EXPECT_EQ(nAllowedDcDcType, 1u);
}

}  // namespace
