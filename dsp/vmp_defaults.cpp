// The library's configuration and default tables.
#include "dsp/vmp_defaults.h"

#include <cstring>
#include <initializer_list>

// The voice and fax defaults get their values from DMGR_SetVMPDefaults, which must run before they
// are used. The device rows are filled by DMGR_SetVMPDeviceConfig, through the pointer it is
// given.
VmpConfig stVMPConfig_g;
VmpVoipParams stVoipDefaultParams_g;
VmpFoipParams stFoipDefaultParams_g;
VmpDeviceConfig astDeviceConfig_g[kVmpDeviceTypes];

// Ready from the start, unlike the tables above. The casts store negative values in unsigned
// 16-bit fields: -440 is kept as 65096 and -320 as 65216, and a reader has to convert them back to
// signed.
VmpConfDefaults stConfParams_g = {
    1,
    {0, 0, 60, static_cast<uint16_t>(-440), static_cast<uint16_t>(-320), 1000, 2, 0, 2, 100, 2, 200},
    0, 0, 2, 2, 176, 176, 80, -80, 80, -80, 0,
};

namespace {

// The first 20 bytes are laid over the structure as a block, so the array depends on the member
// order of VmpVceOpt. Byte 9 is the one value that differs: 1 for voice connections, 0 for fax.
void vce_defaults(VmpVceOpt& v, uint8_t b9) {
  const uint8_t b[20] = {20, 0, 1, 1, 1, 0, 0, 1, 0, b9, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(&v, b, sizeof b);
  v.usW20 = 4;
  v.ucB22 = v.ucB23 = 0;
}

// Records are zeroed with memset and filled field by field, so their
// padding bytes are zero as well (the tables are compared byte for byte).
void zero(void* p, size_t n) { std::memset(p, 0, n); }

void fax_defaults(VmpFaxOpt& f) {
  zero(&f, sizeof f);
  f.ucF0 = 0;
  f.uF4 = 1;
  f.ucF8 = 0;
  f.ucF9 = 3;
}

void iphdr_defaults(VmpIpHdr& h) {
  zero(&h, sizeof h);
  h.ucHdrFlag = 1;
  h.ucVersion = 4;
  // Counted in 32-bit words: 5 words are 20 bytes, an IPv4 header without options.
  h.ucHdrLen = 5;
  h.aucFlags[0] = 0x40;  // don't fragment
  // 17 is UDP. The addresses are not set here and stay zero.
  h.ucProtocol = 17;
  h.ucTtl = 128;
}

// Codec index: supported, coding value, ranges (largest, smallest ms).
struct CodecRow {
  // The initializers let a row stop early: {1, 0, 0} is a supported codec with coding 0 and no
  // ranges, which VMP_SetPacketInterval takes as no limit of its own.
  uint8_t supported = 0;
  uint16_t coding = 0;
  uint8_t ranges = 0;
  uint8_t max1 = 0, min1 = 0, max2 = 0, min2 = 0;
};

// The largest value comes before the smallest, so {1, 4, 1, 30, 20} allows 20 to 30 ms.
void set_codec(VmpCodecCaps& c, const CodecRow& r) {
  zero(&c, sizeof c);
  c.ulSupported = r.supported;
  c.usCoding = r.coding;
  c.ucRanges = r.ranges;
  c.astRange[0].ucMax = r.max1;
  c.astRange[0].ucMin = r.min1;
  c.astRange[1].ucMax = r.max2;
  c.astRange[1].ucMin = r.min2;
}

// The position is the codec index, so entries cannot be moved or removed without renumbering the
// codecs. An unsupported entry may still carry its coding value, as index 3 does with 19.
const CodecRow kRow0[kVmpCodecs] = {
    {1, 4, 1, 30, 20},  {1, 0, 0},          {1, 9, 1, 30, 20},  {0, 19, 0},         {1, 6, 2, 30, 30, 60, 60},
    {1, 1, 0},          {1, 2, 0},          {1, 12, 1, 30, 20}, {1, 5, 1, 30, 20},  {1, 3, 0},
    {1, 13, 1, 30, 20}, {1, 14, 1, 30, 20}, {1, 15, 1, 30, 20}, {1, 16, 1, 30, 20}, {1, 17, 1, 30, 20},
    {1, 7, 1, 30, 5},   {0, 20, 0},         {1, 21, 0},         {1, 8, 1, 80, 10},  {0, 22, 0},
    {0, 23, 0},         {0, 24, 0},         {1, 25, 0},         {1, 26, 0},         {0, 27, 0},
    {1, 28, 0},         {1, 30, 0},         {0, 0, 0},          {0, 0, 0},          {0, 0, 0},
    {0, 0, 0},          {0, 0, 0},
};

}  // namespace

void DMGR_SetVoIPDefaults(VmpVoipParams* p) {
  if (!p) return;
  zero(p, sizeof *p);
  VmpVopena& o = p->stVopena;
  o.uVoiceOperation = 1;
  o.uRtpHeaderV = 2;
  // Each voice connection starts with a copy of this same value; VMP_SetRtpSsrcHeader is the
  // operation for giving it another.
  o.uSSRC = 0x12345678u;
  const uint16_t jb[6] = {0, 200, 0, 10000, 0, 500};
  std::memcpy(p->stJbopt.ausJ, jb, sizeof jb);
  p->stDtmfOpt.aucD[0] = 1;
  p->stDtmfOpt.aucD[1] = 1;
  const uint8_t ecan[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 15};
  std::memcpy(p->stEcan.aucE, ecan, sizeof ecan);
  vce_defaults(p->stVceOpt, 1);
  // Indexed by codec: codec 5 gets payload type 96 and codec 8 gets 8. RTP payload types end at
  // 127, so 255 cannot be a real one.
  const uint32_t pt[32] = {0,   19,  2,   255, 4,   96,  97,  255, 8,   98,  255, 255, 255, 255, 255, 15,
                           255, 255, 18,  255, 255, 255, 13,  255, 255, 100, 255, 3,   255, 255, 255, 255};
  std::memcpy(p->astPayloadType, pt, sizeof pt);
  p->stToneCtrl.auT[7] = 1;
  iphdr_defaults(p->stIpHdr);
  fax_defaults(p->stFaxOpt);
  p->ucFaxLevel = 10;
  p->uAutoFaxSwitch = 0;
  p->usFaxSwitchMask = 3;
}

void DMGR_SetFoIPDefaults(VmpFoipParams* p) {
  if (!p) return;
  zero(p, sizeof *p);
  vce_defaults(p->stVceOpt, 0);
  fax_defaults(p->stFaxOpt);
  iphdr_defaults(p->stIpHdr);
  p->ucFaxLevel = 10;
}

// Sets the named fields without clearing cfg first, so other fields keep what they held.
void DMGR_SetVMPDefaults(VmpConfig* cfg) {
  if (!cfg) return;
  cfg->ulRespTimeout = 30;
  cfg->ulMaxDevices = 20;
  cfg->ulCountries = kVmpCountries;
  // The configuration points at the global tables and holds no copies, so a later change to a
  // table is seen through cfg as well.
  cfg->pstCountries = astCountryInfoList_g;
  cfg->pstConfParams = &stConfParams_g;
  cfg->pstVoipDefaults = &stVoipDefaultParams_g;
  cfg->pstFoipDefaults = &stFoipDefaultParams_g;
  std::memset(static_cast<void*>(&stVoipDefaultParams_g), 0, sizeof stVoipDefaultParams_g);
  std::memset(static_cast<void*>(&stFoipDefaultParams_g), 0, sizeof stFoipDefaultParams_g);
  // This refills the shared defaults, so calling the function again discards changes made to them
  // since.
  DMGR_SetVoIPDefaults(&stVoipDefaultParams_g);
  DMGR_SetFoIPDefaults(&stFoipDefaultParams_g);
}

// The pointer must lead to kVmpDeviceTypes complete rows, because all of them are cleared. The
// order below matters too: row 1 starts from row 0, and row 2 from the finished row 1.
void DMGR_SetVMPDeviceConfig(VmpDeviceConfig* rows) {
  if (!rows) return;
  std::memset(static_cast<void*>(rows), 0, sizeof(VmpDeviceConfig) * kVmpDeviceTypes);
  // Row 0: the gateway's media processor.
  VmpDeviceConfig& r0 = rows[0];
  for (int c = 0; c < kVmpCodecs; c++) set_codec(r0.astCodec[c], kRow0[c]);
  r0.ulMemAreas = 3;
  // Start and size are matched by position, and ulMemAreas says how many of the four slots count.
  // Here those are 16 MiB at 0, 8 KiB at 0x09000000 and 1 MiB at 0x08000000.
  const uint32_t start0[4] = {0, 150994944u, 134217728u, 0}, size0[4] = {16777216u, 8192, 1048576u, 0};
  std::memcpy(r0.aulMemStart, start0, sizeof start0);
  std::memcpy(r0.aulMemSize, size0, sizeof size0);

  // Row 1: row 0 with these differences.
  VmpDeviceConfig& r1 = rows[1];
  r1 = r0;
  // These codecs keep their coding value from row 0, but their smallest interval drops from 20 to
  // 5 ms.
  for (int c : {0, 2, 7, 8, 10, 11, 12, 13, 14}) set_codec(r1.astCodec[c], {1, r0.astCodec[c].usCoding, 1, 30, 5});
  set_codec(r1.astCodec[3], {1, 19, 1, 30, 20});
  set_codec(r1.astCodec[16], {1, 20, 1, 30, 20});
  set_codec(r1.astCodec[18], {1, 8, 1, 30, 10});
  set_codec(r1.astCodec[19], {1, 22, 1, 30, 20});
  set_codec(r1.astCodec[20], {1, 23, 1, 30, 20});
  set_codec(r1.astCodec[21], {1, 24, 1, 30, 20});
  set_codec(r1.astCodec[22], {0, 0, 0});
  set_codec(r1.astCodec[23], {0, 0, 0});
  set_codec(r1.astCodec[24], {1, 26, 1, 30, 10});
  set_codec(r1.astCodec[25], {1, 27, 0});
  set_codec(r1.astCodec[26], {0, 0, 0});
  set_codec(r1.astCodec[27], {1, 11, 0});
  // An index does not mean the same coding on each device type: coding 25 is at index 22 in rows 0
  // and 2 but at 28 here. Look the coding up in the row of the device.
  set_codec(r1.astCodec[28], {1, 25, 0});
  set_codec(r1.astCodec[29], {1, 28, 0});
  set_codec(r1.astCodec[30], {1, 29, 0});
  set_codec(r1.astCodec[31], {1, 30, 0});
  r1.ulMemAreas = 4;
  // The fourth area, 128 KiB at 10 MiB, lies inside the first one, which covers 0 to 16 MiB.
  const uint32_t start1[4] = {0, 150994944u, 134217728u, 10485760u}, size1[4] = {16777216u, 139264u, 1572864u, 131072u};
  std::memcpy(r1.aulMemStart, start1, sizeof start1);
  std::memcpy(r1.aulMemSize, size1, sizeof size1);

  // Row 2: row 1's codecs 0-21, then its own; row 0's memory.
  VmpDeviceConfig& r2 = rows[2];
  r2 = r1;
  set_codec(r2.astCodec[22], {1, 25, 0});
  set_codec(r2.astCodec[23], {1, 26, 0});
  set_codec(r2.astCodec[24], {1, 27, 1, 30, 10});
  set_codec(r2.astCodec[25], {1, 28, 0});
  set_codec(r2.astCodec[26], {1, 30, 0});
  set_codec(r2.astCodec[27], {0, 11, 0});
  for (int c = 28; c < 32; c++) set_codec(r2.astCodec[c], {0, 0, 0});
  // The copy of row 1 brought its four areas along, so the count, starts and sizes are all set
  // back to those of row 0.
  r2.ulMemAreas = r0.ulMemAreas;
  std::memcpy(r2.aulMemStart, r0.aulMemStart, sizeof r0.aulMemStart);
  std::memcpy(r2.aulMemSize, r0.aulMemSize, sizeof r0.aulMemSize);
}
