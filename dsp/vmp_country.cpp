// The library's country table and its defaults.
#include "dsp/vmp_country.h"

#include <cstring>
#include <initializer_list>

namespace {

// Short form of a VmpToneSegment for the tables below, with the members in the same order:
// frequency and level twice, then on and off time.
struct Seg {
  uint16_t f1, l1, f2, l2, on, off;
};

// Replaces one tone definition completely. The id is used as an index as it stands, so it must be
// below kVmpToneDefs.
void tone(CountryInfo& c, int id, uint8_t rep, uint8_t flag, std::initializer_list<Seg> segs) {
  VmpToneDef& t = c.astToneDefs[id];
  // Cleared first, so redefining a tone with fewer segments leaves nothing of the old one behind.
  t = VmpToneDef{};
  t.ucRepetition = rep;
  t.ucFlag = flag;
  int n = 0;
  for (const Seg& s : segs) {
    // Segments past the fourth are dropped without notice, and ucSegments counts just those
    // stored.
    if (n == kVmpToneSegments) break;
    t.astSegment[n++] = {s.f1, s.l1, s.f2, s.l2, s.on, s.off};
  }
  t.ucSegments = static_cast<uint8_t>(n);
}

// Both country rows get the same caller-ID values, whatever their tones are.
void caller_id_defaults(CountryInfo& c) {
  VmpCallerIdParams& p = c.stCallerIdParams;
  p = VmpCallerIdParams{};
  p.ucMsgKind = 0;
  p.ucFlag = 1;
  // The length has to match the text: one byte is stored in aucMsg.
  p.ucMsgLen = 1;
  p.aucMsg[0] = 'a';
  p.ucParam260 = 182;
  p.ucParam261 = 0;
  p.ucParam262 = 1;
  p.usParam264 = 300;
  p.ucParam266 = 0;
  // In member order: usMarkBits 180, usParam1 0, usParam2 212, ucParam3 1, ucParam4 0, usParam5
  // 100.
  p.stOnhookParam = {180, 0, 212, 1, 0, 100};
  p.usAlertFreq1 = 2130;
  p.usAlertFreq2 = 2750;
  p.usParam282 = 80;
  p.usParam284 = 212;
  p.usParam286 = 212;
  p.ucParam288 = 97;
  p.ucParam289 = 100;
  p.usParam290 = 40;
  p.usParam292 = 200;
  p.ucParam294 = 0;
  p.ucParam295 = 1;
  p.usParam296 = 300;
  p.ulAlertTone = 0;
  p.ulParam304 = 40;
  p.pstAlertTone = nullptr;

  VmpCidDetParams& d = c.stCidDetParams;
  d = VmpCidDetParams{};
  d.aulParam[0] = 2;
  d.usParam12 = 192;
  d.usParam14 = 96;
  d.ulParam16 = 24;
  d.aucParam20[0] = 13;
  d.aucParam20[1] = 20;
  d.aucParam20[2] = 60;
  d.ulParam24 = 112;
  d.ucEnable = 2;
}

// The twelve DTMF pairs of tones 49-60 and 65-76; 77-80 add the A-D column.
constexpr uint16_t kDtmf[16][2] = {{697, 1209}, {697, 1336}, {697, 1477}, {770, 1209},
                                   {770, 1336}, {770, 1477}, {852, 1209}, {852, 1336},
                                   {852, 1477}, {941, 1336}, {941, 1209}, {941, 1477},
                                   {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}};

// Defines all 84 tones, 0 to 83. R repeats a tone until it is stopped.
void row0(CountryInfo& c) {
  constexpr uint8_t R = 0xFF;
  // The single all-zero segment still counts, so tone 0 is a defined but silent tone. An empty
  // list would make it undefined.
  tone(c, 0, R, 0, {{0, 0, 0, 0, 0, 0}});
  tone(c, 1, R, 0, {{480, 232, 620, 232, 500, 500}});
  tone(c, 2, R, 0, {{480, 232, 620, 232, 250, 250}});
  // Two bursts of 200 ms with 200 ms gaps, then a third followed by 700 ms of silence: a cycle of
  // 1700 ms.
  tone(c, 3, R, 0, {{620, 232, 0, 0, 200, 200}, {620, 232, 0, 0, 200, 200}, {620, 232, 0, 0, 200, 700}});
  tone(c, 4, 2, 0, {{1000, 232, 1020, 232, 500, 500}});
  tone(c, 5, R, 0, {{440, 232, 480, 232, 1000, 3000}});
  tone(c, 6, 0, 0, {{950, 232, 0, 0, 1000, 0}});
  tone(c, 7, 1, 0, {{950, 232, 0, 0, 400, 100}});
  tone(c, 8, 2, 0, {{950, 232, 0, 0, 200, 200}});
  tone(c, 9, 0, 0, {{1400, 232, 0, 0, 1200, 0}});
  tone(c, 10, 5, 0, {{1400, 232, 0, 0, 200, 200}});
  tone(c, 11, R, 0, {{350, 232, 440, 232, 1000, 0}});
  tone(c, 12, R, 0, {{425, 232, 0, 0, 320, 30}});
  tone(c, 13, 2, 0, {{620, 232, 0, 0, 200, 200}});
  tone(c, 14, 1, 0, {{950, 232, 0, 0, 100, 200}});
  tone(c, 15, R, 0, {{425, 232, 0, 0, 200, 200}, {425, 232, 0, 0, 200, 3400}});
  tone(c, 16, R, 0, {{620, 232, 0, 0, 100, 100}});
  tone(c, 17, R, 0, {{440, 232, 480, 232, 1000, 4000}});
  tone(c, 18, 2, 0, {{1400, 232, 0, 0, 200, 200}});
  tone(c, 19, R, 0, {{350, 232, 440, 232, 1000, 0}});
  tone(c, 20, R, 0, {{425, 232, 0, 0, 200, 200}});
  tone(c, 21, 0, 0, {{425, 232, 0, 0, 200, 200}, {425, 232, 0, 0, 200, 1400}});
  for (int id : {22, 32})
    tone(c, id, R, 0, {{1000, 232, 1020, 232, 400, 400}, {1000, 232, 1020, 232, 400, 2000}});
  for (int id : {23, 28}) tone(c, id, R, 0, {{1000, 232, 1020, 232, 800, 2400}});
  tone(c, 24, R, 0, {{1000, 232, 1020, 232, 200, 200}});
  tone(c, 25, 0, 0, {{1000, 232, 1020, 232, 400, 2000}});
  tone(c, 26, R, 0, {{1000, 232, 1020, 232, 200, 600}});
  tone(c, 27, 0, 0, {{1000, 232, 1020, 232, 1000, 0}});
  tone(c, 29, R, 0, {{890, 232, 910, 232, 800, 2400}});
  tone(c, 30, R, 0, {{1260, 232, 1280, 232, 800, 2400}});
  tone(c, 31, R, 0, {{800, 232, 820, 232, 800, 2400}});
  tone(c, 33, R, 0, {{890, 232, 910, 232, 400, 400}, {890, 232, 910, 232, 400, 2000}});
  tone(c, 34, R, 0, {{1260, 232, 1280, 232, 400, 400}, {1260, 232, 1280, 232, 400, 2000}});
  tone(c, 35, R, 0, {{800, 232, 820, 232, 400, 400}, {800, 232, 820, 232, 400, 2000}});
  tone(c, 36, R, 0, {{1260, 232, 1633, 232, 200, 200}});
  tone(c, 37, R, 0, {{350, 232, 440, 232, 1000, 0}});
  for (int id = 38; id <= 48; id++) tone(c, id, 0, 1, {{440, 212, 0, 0, 300, 300}});
  // The pairs follow the keypad as 1 to 9, 0, * and #, so tone 49 is digit 1, tone 58 is 0, tone
  // 59 is * and tone 60 is #. With no off time and R, these sound without a gap until stopped.
  for (int i = 0; i < 12; i++) tone(c, 49 + i, R, 0, {{kDtmf[i][0], 220, kDtmf[i][1], 200, 100, 0}});
  // Three rising notes of 330 ms each, then a second of silence, giving a cycle of 1990 ms.
  for (int id = 61; id <= 64; id++)
    tone(c, id, R, 0, {{950, 232, 0, 0, 330, 0}, {1400, 232, 0, 0, 330, 0}, {1800, 232, 0, 0, 330, 1000}});
  // The same pairs with a 100 ms pause, and all sixteen of them: index 13 gives tone 78, which is
  // 770 and 1633 Hz, the letter B.
  for (int i = 0; i < 16; i++) tone(c, 65 + i, 0, 1, {{kDtmf[i][0], 220, kDtmf[i][1], 200, 100, 100}});
  tone(c, 81, R, 1, {{1100, 220, 0, 0, 500, 3000}});
  tone(c, 82, 0, 1, {{2100, 220, 0, 0, 3000, 0}});
  tone(c, 83, 0, 0, {{941, 100, 1336, 100, 100, 0}});
}

// Defines tones 0 to 9 only. The rest keep the zeroed state from DMGR_CountryDefaults, with no
// segments, and so are undefined.
void row1(CountryInfo& c) {
  constexpr uint8_t R = 0xFF;
  tone(c, 0, 1, 0, {{0, 0, 0, 0, 0, 0}});
  tone(c, 1, R, 0, {{480, 100, 620, 100, 250, 250}});
  tone(c, 2, 1, 0, {{440, 100, 0, 0, 1500, 8000}, {440, 100, 0, 0, 500, 8000}});
  tone(c, 3, 1, 0, {{440, 100, 0, 0, 300, 10000}});
  // Uses all four segments: two of 100 ms sound without a pause, then two of 100 ms silence, which
  // makes 200 ms on and 200 ms off.
  tone(c, 4, 1, 0,
       {{350, 100, 440, 100, 100, 0}, {350, 100, 440, 100, 100, 0}, {350, 100, 440, 100, 0, 100},
        {350, 100, 440, 100, 0, 100}});
  tone(c, 5, R, 0, {{350, 100, 0, 0, 0, 0}});
  tone(c, 6, R, 0, {{400, 100, 0, 0, 600, 600}});
  tone(c, 7, R, 0, {{400, 100, 25, 100, 400, 200}, {400, 100, 25, 100, 400, 260}});
  tone(c, 8, 1, 0, {{950, 100, 0, 0, 330, 0}, {1400, 100, 0, 0, 330, 0}, {1800, 100, 0, 0, 330, 0}});
  tone(c, 9, 0, 1, {{440, 212, 0, 0, 300, 300}});
}

}  // namespace

// Builds a fresh row by value and leaves the live table alone; a caller restores a row by
// assigning the result to it. A row number other than 0 or 1 gives caller-ID values but no tones.
CountryInfo DMGR_CountryDefaults(int row) {
  CountryInfo c{};
  if (row == 0)
    row0(c);
  else if (row == 1)
    row1(c);
  caller_id_defaults(c);
  return c;
}

// Filled during static initialization, so initializers of globals in other source files must not
// count on it being ready.
CountryInfo astCountryInfoList_g[kVmpCountries] = {DMGR_CountryDefaults(0), DMGR_CountryDefaults(1)};
