// The library's default tables byte for byte: the configuration, the VoIP
// and FoIP channel records, the conference defaults, the device
// configuration rows and the country table (84 tones, caller-ID sending and
// detection records). Expected bytes are laid out here from the tables.
#include "dsp/vmp_defaults.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian image builder with explicit offsets.
struct Img {
  // The image starts as all zeros, so every offset a test leaves unwritten, padding included, is
  // expected to be zero. Writes go through at(), so an offset past the constructed size throws
  // instead of growing the image.
  Bytes b;
  explicit Img(size_t n) : b(n, 0) {}
  void u8(size_t at, uint8_t v) { b.at(at) = v; }
  // The low byte goes first whatever the host's order: 500 (0x01F4) at offset 46 gives F4 at 46
  // and 01 at 47.
  void u16(size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
  }
  void u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  }
};

// Copies the object's raw storage, padding included, so stray padding bytes fail a comparison even
// when the fields are equal.
Bytes bytes_of(const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  return Bytes(c, c + n);
}

// First differing offset, for a readable failure.
std::string diff(const Bytes& got, const Bytes& want) {
  // Only the length of want is walked, so got must be at least that long. A longer got with the
  // same beginning yields an empty string, although the vectors still compare unequal.
  for (size_t i = 0; i < want.size(); i++)
    if (got[i] != want[i])
      return "offset " + std::to_string(i) + ": got " + std::to_string(got[i]) + " want " + std::to_string(want[i]);
  return "";
}

// stVceOpt at base: B0..B19, W20, B22, B23.
void vce(Img& m, size_t base, uint8_t b9) {
  // B9 is the one byte that differs between the two channel records: 1 for VoIP, 0 for FoIP. B22
  // and B23 are not written and so must be zero.
  const uint8_t b[20] = {20, 0, 1, 1, 1, 0, 0, 1, 0, b9, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 20; i++) m.u8(base + i, b[i]);
  m.u16(base + 20, 4);
}
// Offsets are relative to base and follow VmpIpHdr's alignment: ucTos at 4 leaves a padding byte
// at 5, so usTotalLen starts at 6. The lengths, identification and checksums are expected to be
// zero.
void iphdr(Img& m, size_t base) {
  m.u8(base + 0, 1);   // header flag
  m.u8(base + 2, 4);   // version
  m.u8(base + 3, 5);   // header length
  // The flags are two stored bytes, not a 16-bit number, so 0x40 belongs at the lower offset on a
  // host of either byte order.
  m.u8(base + 10, 0x40);  // don't fragment
  m.u8(base + 12, 17);    // protocol
  m.u8(base + 13, 128);   // TTL
}
// ucF0 at 0 is followed by three padding bytes, because uF4 needs 4-byte alignment.
void faxopt(Img& m, size_t base) {
  m.u32(base + 4, 1);  // F4
  m.u8(base + 9, 3);   // F9
}

TEST(VmpDefaults, ConfigurationAndChannelRecords) {
  VmpConfig cfg{};
  DMGR_SetVMPDefaults(&cfg);
  EXPECT_EQ(cfg.ulRespTimeout, 30u);
  EXPECT_EQ(cfg.ulMaxDevices, 20u);
  EXPECT_EQ(cfg.ulCountries, 2u);
  // Addresses are compared, not contents: the configuration has to refer to the library's global
  // tables themselves, not to copies of them.
  EXPECT_EQ(cfg.pstCountries, astCountryInfoList_g);
  EXPECT_EQ(cfg.pstConfParams, &stConfParams_g);
  EXPECT_EQ(cfg.pstVoipDefaults, &stVoipDefaultParams_g);
  EXPECT_EQ(cfg.pstFoipDefaults, &stFoipDefaultParams_g);

  // The offsets below are sums of the member sizes in VmpVoipParams plus padding: 36 bytes of
  // stVopena, 12 of stJbopt, 6 of stDtmfOpt, then two padding bytes so that the gains start at 56.
  Img v(324);
  const uint32_t vopena[9] = {1, 2, 0, 0, 0, 0, 0x12345678u, 0, 0};
  for (int i = 0; i < 9; i++) v.u32(4 * i, vopena[i]);
  const uint16_t jb[6] = {0, 200, 0, 10000, 0, 500};
  for (int i = 0; i < 6; i++) v.u16(36 + 2 * i, jb[i]);
  v.u8(48, 1);
  v.u8(49, 1);  // DTMF options D0, D1; gains 0 at 56 and 60
  // Eleven bytes from 64 end at 74; the padding byte at 75 brings the next record to 76.
  const uint8_t ecan[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 15};
  for (int i = 0; i < 11; i++) v.u8(64 + i, ecan[i]);
  vce(v, 76, 1);
  // 255 marks a codec index without a payload type. It has to be spelled out, because zero is a
  // real payload type, as index 0 shows. Index 18 holds 18 and lands at 100 + 4 * 18 = 172.
  const uint32_t pt[32] = {0,   19,  2,   255, 4,   96,  97,  255, 8,   98,  255, 255, 255, 255, 255, 15,
                           255, 255, 18,  255, 255, 255, 13,  255, 255, 100, 255, 3,   255, 255, 255, 255};
  for (int i = 0; i < 32; i++) v.u32(100 + 4 * i, pt[i]);
  v.u32(232 + 4 * 7, 1);  // tone control T7; current codec 0 at 228; tone relay 0 at 264
  iphdr(v, 276);
  faxopt(v, 296);
  v.u8(312, 10);         // fax level
  v.u32(316, 0);         // no automatic fax switch
  v.u16(320, 3);         // switch mask
  Bytes got = bytes_of(&stVoipDefaultParams_g, 324);
  EXPECT_EQ(got, v.b) << diff(got, v.b);

  // The first 36 bytes stay zero. The fax options come before the IP header here, the reverse of
  // the VoIP record: 60 to 75, then 76 to 95. The level at 96 is followed by three padding bytes.
  Img f(100);
  vce(f, 36, 0);
  faxopt(f, 60);
  iphdr(f, 76);
  f.u8(96, 10);
  got = bytes_of(&stFoipDefaultParams_g, 100);
  EXPECT_EQ(got, f.b) << diff(got, f.b);

  // Null records are ignored.
  DMGR_SetVoIPDefaults(nullptr);
  // Nothing is asserted for the null calls; returning without a crash is the pass condition.
  DMGR_SetFoIPDefaults(nullptr);
}

TEST(VmpDefaults, ConferenceDefaults) {
  Img c(52);
  c.u32(0, 1);
  // Negative values are stored as two's complement in the unsigned array: -440 becomes 65096
  // (0xFE48), so offset 10 holds 48 and offset 11 holds FE.
  const int16_t dts[12] = {0, 0, 60, -440, -320, 1000, 2, 0, 2, 100, 2, 200};
  for (int i = 0; i < 12; i++) c.u16(4 + 2 * i, static_cast<uint16_t>(dts[i]));
  // Offsets 28 to 35, the two AGC words, are skipped and therefore expected to be zero.
  c.u8(36, 2);
  c.u8(37, 2);
  c.u16(38, 176);
  c.u16(40, 176);
  c.u16(42, 80);
  c.u16(44, static_cast<uint16_t>(-80));
  c.u16(46, 80);
  c.u16(48, static_cast<uint16_t>(-80));
  Bytes got = bytes_of(&stConfParams_g, 52);
  EXPECT_EQ(got, c.b) << diff(got, c.b);
}

// supported, coding, ranges as "max/min" pairs (0 none).
struct Codec {
  uint8_t sup = 0;
  uint16_t coding = 0;
  uint8_t max1 = 0, min1 = 0, max2 = 0, min2 = 0;
};

// Lays out one VmpDeviceConfig: 32 codecs of 16 bytes, then 36 bytes of memory map (the area
// count, four starts, four sizes), 548 in all.
Bytes device_row(const Codec (&c)[32], uint32_t areas, const uint32_t (&start)[4], const uint32_t (&size)[4]) {
  Img r(32 * 16 + 36);
  for (int i = 0; i < 32; i++) {
    size_t b = 16 * i;
    r.u32(b, c[i].sup);
    r.u16(b + 4, c[i].coding);
    // The range count is derived from the maxima, so a range with a zero maximum counts as absent.
    // {1, 6, 30, 30, 60, 60} gives 2, {1, 4, 30, 20} gives 1, and {1, 0} gives 0, meaning any
    // interval.
    r.u8(b + 6, c[i].max2 ? 2 : c[i].max1 ? 1 : 0);
    r.u8(b + 8, c[i].max1);
    r.u8(b + 9, c[i].min1);
    r.u8(b + 12, c[i].max2);
    r.u8(b + 13, c[i].min2);
  }
  r.u32(512, areas);
  for (int i = 0; i < 4; i++) {
    r.u32(516 + 4 * i, start[i]);
    r.u32(532 + 4 * i, size[i]);
  }
  return r.b;
}

TEST(VmpDefaults, DeviceConfigurationRows) {
  // The position in the list is the codec index and the second number is its coding value; the two
  // are independent. Unsupported entries may still carry a coding, such as {0, 19} at index 3, and
  // it is compared too.
  const Codec row0[32] = {
      {1, 4, 30, 20},  {1, 0},          {1, 9, 30, 20},  {0, 19},         {1, 6, 30, 30, 60, 60}, {1, 1},
      {1, 2},          {1, 12, 30, 20}, {1, 5, 30, 20},  {1, 3},          {1, 13, 30, 20},        {1, 14, 30, 20},
      {1, 15, 30, 20}, {1, 16, 30, 20}, {1, 17, 30, 20}, {1, 7, 30, 5},   {0, 20},                {1, 21},
      {1, 8, 80, 10},  {0, 22},         {0, 23},         {0, 24},         {1, 25},                {1, 26},
      {0, 27},         {1, 28},         {1, 30},         {0, 0},          {0, 0},                 {0, 0},
      {0, 0},          {0, 0},
  };
  const Codec row1[32] = {
      {1, 4, 30, 5},   {1, 0},          {1, 9, 30, 5},   {1, 19, 30, 20}, {1, 6, 30, 30, 60, 60}, {1, 1},
      {1, 2},          {1, 12, 30, 5},  {1, 5, 30, 5},   {1, 3},          {1, 13, 30, 5},         {1, 14, 30, 5},
      {1, 15, 30, 5},  {1, 16, 30, 5},  {1, 17, 30, 5},  {1, 7, 30, 5},   {1, 20, 30, 20},        {1, 21},
      {1, 8, 30, 10},  {1, 22, 30, 20}, {1, 23, 30, 20}, {1, 24, 30, 20}, {0, 0},                 {0, 0},
      {1, 26, 30, 10}, {1, 27},         {0, 0},          {1, 11},         {1, 25},                {1, 28},
      {1, 29},         {1, 30},
  };
  // Row 2 equals row 1 up to index 21; from 22 on, each entry is replaced. An array cannot be
  // assigned, hence the memcpy.
  Codec row2[32];
  std::memcpy(row2, row1, sizeof row1);
  row2[22] = {1, 25};
  row2[23] = {1, 26};
  row2[24] = {1, 27, 30, 10};
  row2[25] = {1, 28};
  row2[26] = {1, 30};
  row2[27] = {0, 11};
  for (int i = 28; i < 32; i++) row2[i] = {0, 0};
  // The unused fourth area of a three-area row must be zero in both arrays. Rows 0 and 2 share
  // this map; row 1 uses all four areas.
  const uint32_t s0[4] = {0, 150994944u, 134217728u, 0}, z0[4] = {16777216u, 8192, 1048576u, 0};
  const uint32_t s1[4] = {0, 150994944u, 134217728u, 10485760u}, z1[4] = {16777216u, 139264u, 1572864u, 131072u};
  const Bytes want[3] = {device_row(row0, 3, s0, z0), device_row(row1, 4, s1, z1), device_row(row2, 3, s0, z0)};
  VmpDeviceConfig rows[3];
  // A zero fill would hide a field that the setter forgets, since many expected bytes are zero.
  std::memset(static_cast<void*>(rows), 0xAA, sizeof rows);  // every byte is written
  DMGR_SetVMPDeviceConfig(rows);
  for (int r = 0; r < 3; r++) {
    Bytes got = bytes_of(&rows[r], sizeof rows[r]);
    EXPECT_EQ(got, want[r]) << "row " << r << " " << diff(got, want[r]);
  }
}

// One tone: repetition, flag, segments {f1, l1, f2, l2, on, off}.
struct Seg {
  uint16_t v[6];
};
// The header takes 16 bytes and each segment 12, so four segments fill the 64 bytes exactly and a
// fifth would throw in at(). The off time of a third segment sits at 16 + 24 + 10 = 50.
Bytes tone(uint8_t rep, uint8_t flag, std::vector<Seg> segs) {
  Img t(64);
  t.u8(13, flag);
  t.u8(14, rep);
  t.u8(15, static_cast<uint8_t>(segs.size()));
  for (size_t s = 0; s < segs.size(); s++)
    for (int k = 0; k < 6; k++) t.u16(16 + 12 * s + 2 * k, segs[s].v[k]);
  return t.b;
}

// Builds the 308 caller-ID bytes and the 36 detection bytes back to back, in the order row_bytes
// appends them. Both country rows are held against this same image.
Bytes caller_id_and_detection() {
  Img c(308 + 36);
  c.u8(1, 1);
  c.u8(2, 1);
  c.u8(3, 'a');
  c.u8(260, 182);
  c.u8(262, 1);
  c.u16(264, 300);
  const uint16_t onhook[3] = {180, 0, 212};
  for (int i = 0; i < 3; i++) c.u16(268 + 2 * i, onhook[i]);
  c.u8(274, 1);
  c.u16(276, 100);
  c.u16(278, 2130);
  c.u16(280, 2750);
  c.u16(282, 80);
  c.u16(284, 212);
  c.u16(286, 212);
  c.u8(288, 97);
  c.u8(289, 100);
  c.u16(290, 40);
  c.u16(292, 200);
  c.u8(295, 1);
  c.u16(296, 300);
  c.u32(304, 40);
  // Detection: u32 2, 0, 0; u16 192, 96; u32 24; u8 13, 20, 60, 0; u32 112, 0; enable 2.
  size_t d = 308;
  c.u32(d + 0, 2);
  c.u16(d + 12, 192);
  c.u16(d + 14, 96);
  c.u32(d + 16, 24);
  c.u8(d + 20, 13);
  c.u8(d + 21, 20);
  c.u8(d + 22, 60);
  c.u32(d + 24, 112);
  c.u8(d + 32, 2);
  return c.b;
}

// Joins the compared parts of a row: 84 tones of 64 bytes, then caller ID from 5376 and detection
// from 5684. A reported offset below 5376 divided by 64 gives the tone index; offset 200, for
// instance, lies in tone 3.
Bytes row_bytes(const CountryInfo& c) {
  Bytes b = bytes_of(c.astToneDefs, sizeof c.astToneDefs);
  // The pointer that follows is left out, since an address is not a fixed byte pattern; the row 0
  // test checks it separately.
  Bytes cid = bytes_of(&c.stCallerIdParams, 308);  // up to the per-call tone pointer
  Bytes det = bytes_of(&c.stCidDetParams, sizeof c.stCidDetParams);
  b.insert(b.end(), cid.begin(), cid.end());
  b.insert(b.end(), det.begin(), det.end());
  return b;
}

TEST(VmpDefaults, CountryTableRowZero) {
  const uint8_t R = 0xFF;
  std::vector<Bytes> t(84, tone(0, 0, {}));
  // One segment of zeros is not an empty entry: the segment count at byte 15 is 1 here and 0 in a
  // blank tone.
  t[0] = tone(R, 0, {{0, 0, 0, 0, 0, 0}});
  t[1] = tone(R, 0, {{480, 232, 620, 232, 500, 500}});
  t[2] = tone(R, 0, {{480, 232, 620, 232, 250, 250}});
  t[3] = tone(R, 0, {{620, 232, 0, 0, 200, 200}, {620, 232, 0, 0, 200, 200}, {620, 232, 0, 0, 200, 700}});
  t[4] = tone(2, 0, {{1000, 232, 1020, 232, 500, 500}});
  t[5] = tone(R, 0, {{440, 232, 480, 232, 1000, 3000}});
  t[6] = tone(0, 0, {{950, 232, 0, 0, 1000, 0}});
  t[7] = tone(1, 0, {{950, 232, 0, 0, 400, 100}});
  t[8] = tone(2, 0, {{950, 232, 0, 0, 200, 200}});
  t[9] = tone(0, 0, {{1400, 232, 0, 0, 1200, 0}});
  t[10] = tone(5, 0, {{1400, 232, 0, 0, 200, 200}});
  t[11] = tone(R, 0, {{350, 232, 440, 232, 1000, 0}});
  t[12] = tone(R, 0, {{425, 232, 0, 0, 320, 30}});
  t[13] = tone(2, 0, {{620, 232, 0, 0, 200, 200}});
  t[14] = tone(1, 0, {{950, 232, 0, 0, 100, 200}});
  t[15] = tone(R, 0, {{425, 232, 0, 0, 200, 200}, {425, 232, 0, 0, 200, 3400}});
  t[16] = tone(R, 0, {{620, 232, 0, 0, 100, 100}});
  t[17] = tone(R, 0, {{440, 232, 480, 232, 1000, 4000}});
  t[18] = tone(2, 0, {{1400, 232, 0, 0, 200, 200}});
  t[19] = tone(R, 0, {{350, 232, 440, 232, 1000, 0}});
  t[20] = tone(R, 0, {{425, 232, 0, 0, 200, 200}});
  t[21] = tone(0, 0, {{425, 232, 0, 0, 200, 200}, {425, 232, 0, 0, 200, 1400}});
  t[22] = t[32] = tone(R, 0, {{1000, 232, 1020, 232, 400, 400}, {1000, 232, 1020, 232, 400, 2000}});
  t[23] = t[28] = tone(R, 0, {{1000, 232, 1020, 232, 800, 2400}});
  t[24] = tone(R, 0, {{1000, 232, 1020, 232, 200, 200}});
  t[25] = tone(0, 0, {{1000, 232, 1020, 232, 400, 2000}});
  t[26] = tone(R, 0, {{1000, 232, 1020, 232, 200, 600}});
  t[27] = tone(0, 0, {{1000, 232, 1020, 232, 1000, 0}});
  t[29] = tone(R, 0, {{890, 232, 910, 232, 800, 2400}});
  t[30] = tone(R, 0, {{1260, 232, 1280, 232, 800, 2400}});
  t[31] = tone(R, 0, {{800, 232, 820, 232, 800, 2400}});
  t[33] = tone(R, 0, {{890, 232, 910, 232, 400, 400}, {890, 232, 910, 232, 400, 2000}});
  t[34] = tone(R, 0, {{1260, 232, 1280, 232, 400, 400}, {1260, 232, 1280, 232, 400, 2000}});
  t[35] = tone(R, 0, {{800, 232, 820, 232, 400, 400}, {800, 232, 820, 232, 400, 2000}});
  t[36] = tone(R, 0, {{1260, 232, 1633, 232, 200, 200}});
  t[37] = tone(R, 0, {{350, 232, 440, 232, 1000, 0}});
  for (int i = 38; i <= 48; i++) t[i] = tone(0, 1, {{440, 212, 0, 0, 300, 300}});
  // The pairs are the standard DTMF frequencies in the order 1 to 9, 0, *, #, then A to D. Both
  // loops below index this array, so reordering it shifts two blocks of tones.
  const uint16_t dtmf[16][2] = {{697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336}, {770, 1477},
                                {852, 1209}, {852, 1336}, {852, 1477}, {941, 1336}, {941, 1209}, {941, 1477},
                                {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}};
  // Only the first twelve keys appear in this block, at 49 to 60, with an off time of 0. The later
  // block at 65 to 80 has all sixteen with 100. Key 0 (i = 9) is therefore tone 58 here and tone
  // 74 there.
  for (int i = 0; i < 12; i++) t[49 + i] = tone(R, 0, {{dtmf[i][0], 220, dtmf[i][1], 200, 100, 0}});
  for (int i = 61; i <= 64; i++)
    t[i] = tone(R, 0, {{950, 232, 0, 0, 330, 0}, {1400, 232, 0, 0, 330, 0}, {1800, 232, 0, 0, 330, 1000}});
  for (int i = 0; i < 16; i++) t[65 + i] = tone(0, 1, {{dtmf[i][0], 220, dtmf[i][1], 200, 100, 100}});
  t[81] = tone(R, 1, {{1100, 220, 0, 0, 500, 3000}});
  t[82] = tone(0, 1, {{2100, 220, 0, 0, 3000, 0}});
  t[83] = tone(0, 0, {{941, 100, 1336, 100, 100, 0}});
  Bytes want;
  for (auto& x : t) want.insert(want.end(), x.begin(), x.end());
  Bytes cid = caller_id_and_detection();
  want.insert(want.end(), cid.begin(), cid.end());
  CountryInfo row = DMGR_CountryDefaults(0);
  Bytes got = row_bytes(row);
  EXPECT_EQ(got, want) << diff(got, want);
  EXPECT_EQ(row.stCallerIdParams.pstAlertTone, nullptr);
  // The installed table must match a freshly built row, so this also fails if the table was not
  // filled or was changed before the test.
  EXPECT_EQ(row_bytes(astCountryInfoList_g[0]), row_bytes(row));
}

TEST(VmpDefaults, CountryTableRowOne) {
  // Row 1 defines tones 0 to 9 only; the other 74 entries must remain entirely zero.
  std::vector<Bytes> t(84, tone(0, 0, {}));
  t[0] = tone(1, 0, {{0, 0, 0, 0, 0, 0}});
  t[1] = tone(0xFF, 0, {{480, 100, 620, 100, 250, 250}});
  t[2] = tone(1, 0, {{440, 100, 0, 0, 1500, 8000}, {440, 100, 0, 0, 500, 8000}});
  t[3] = tone(1, 0, {{440, 100, 0, 0, 300, 10000}});
  // Four segments, the most a tone record holds: two with only an on time, then two with only an
  // off time.
  t[4] = tone(1, 0,
              {{350, 100, 440, 100, 100, 0}, {350, 100, 440, 100, 100, 0}, {350, 100, 440, 100, 0, 100},
               {350, 100, 440, 100, 0, 100}});
  t[5] = tone(0xFF, 0, {{350, 100, 0, 0, 0, 0}});
  t[6] = tone(0xFF, 0, {{400, 100, 0, 0, 600, 600}});
  t[7] = tone(0xFF, 0, {{400, 100, 25, 100, 400, 200}, {400, 100, 25, 100, 400, 260}});
  t[8] = tone(1, 0, {{950, 100, 0, 0, 330, 0}, {1400, 100, 0, 0, 330, 0}, {1800, 100, 0, 0, 330, 0}});
  t[9] = tone(0, 1, {{440, 212, 0, 0, 300, 300}});
  Bytes want;
  for (auto& x : t) want.insert(want.end(), x.begin(), x.end());
  Bytes cid = caller_id_and_detection();
  want.insert(want.end(), cid.begin(), cid.end());
  Bytes got = row_bytes(DMGR_CountryDefaults(1));
  EXPECT_EQ(got, want) << diff(got, want);
  EXPECT_EQ(DMGR_CountryDefaults(1).astToneDefs[10].ucSegments, 0);  // no segment
}

}  // namespace
