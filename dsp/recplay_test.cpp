// Recording and playing through the host against the simulated media
// processor: the data commands a playback sends for its frames, the data
// events a recording assembles into frames (its callback or the caller's
// buffer), the acknowledgements, the stop requests and the time limit.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "dsp/testing/collected.h"
#include "dsp/testing/conn_fixture.h"
#include "dsp/testing/driven_clock.h"
#include "dsp/ut_osw.h"
#include "dsp/ut_timer.h"
#include "dsp/vmc_media.h"
#include "dsp/vmc_recplay.h"

namespace {

using dsp_testing::params;

struct Done {
  int32_t status;
};
dsp_testing::Collected<Done> g_done;
void on_done(uint32_t, uint8_t, int32_t status, void*, uint32_t, uint32_t) { g_done.push({status}); }
const VmpRequestInfo kAsync{1, on_done};

dsp_testing::Collected<std::vector<uint8_t>> g_frames;
void on_frame(uint32_t, uint8_t, int32_t, uint8_t* f, uint32_t n, uint32_t) { g_frames.push({f, f + n}); }

// The test's hook at a time limit's locks: it holds the terminator there
// until the other side has stopped or deleted its timer.
dsp_testing::Collected<int> g_at_lock;
void hold_until_cancelled(VmcChnl*) {
  g_at_lock.push(1);
  for (int i = 0; i < 20000 && !UT_TimerCancelled(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A stored frame: 8-byte header with the payload length at byte 6, the
// payload bytes counting from seed.
std::vector<uint8_t> frame(uint16_t payload, uint8_t seed) {
  std::vector<uint8_t> f(8 + payload);
  f[0] = 0xF0;
  f[6] = static_cast<uint8_t>(payload);
  f[7] = static_cast<uint8_t>(payload >> 8);
  for (size_t i = 8; i < f.size(); i++) f[i] = static_cast<uint8_t>(seed + i);
  return f;
}

// The bytes of a received data command after its first w4/w5 (first
// chunks) or from w4.
std::vector<uint8_t> data_of(const sim::MpRecord& r, bool first) {
  std::vector<uint8_t> b;
  for (uint16_t w : params(r)) {
    b.push_back(static_cast<uint8_t>(w));
    b.push_back(static_cast<uint8_t>(w >> 8));
  }
  b.resize(r.length - 8u);
  if (first) b.erase(b.begin(), b.begin() + 4);
  return b;
}

// A data event's words (w4...) carrying bytes; first chunks start with two
// 0 words.
std::vector<uint16_t> event_words(const uint8_t* p, size_t n, bool first) {
  std::vector<uint16_t> w;
  if (first) w = {0, 0};
  for (size_t i = 0; i < n; i += 2) w.push_back(static_cast<uint16_t>(p[i] | (i + 1 < n ? p[i + 1] << 8 : 0)));
  return w;
}

class RecPlay : public dsp_testing::ConnTest {
 protected:
  void SetUp() override {
    g_done.clear();
    g_frames.clear();
    g_at_lock.clear();
    ConnTest::SetUp();
    bring_up();
    create(4, 4);
    ch_ = conn(4)->usMspChnl;
    sim::mp_log_clear();
  }
  // One frame as the processor sends it: SyncDat chunks of 240 then 244
  // bytes, the rest as SyncEof.
  void send_frame(const std::vector<uint8_t>& f) {
    size_t at = 0;
    bool first = true;
    while (true) {
      size_t room = first ? 240 : 244;
      size_t n = f.size() - at;
      bool last = n <= room;
      if (!last) n = room;
      ASSERT_EQ(sim::mp_event(ch_, last ? 0x9403 : 0x9402, event_words(f.data() + at, n, first)), 0);
      at += n;
      first = false;
      if (last) return;
    }
  }
  // The indications (type 5) the library sent, by function code.
  std::vector<uint16_t> acks() {
    std::vector<uint16_t> a;
    for (auto& r : cmds())
      if (r.type == 5) a.push_back(r.fcode);
    return a;
  }
  void TearDown() override {
    VMC_SetTimerLockHook(nullptr);
    ConnTest::TearDown();
  }
  // Waits until the recording (1) or playback (2) is under way (its mode is
  // set once the 0x9400 reply was handled on the receive thread).
  bool recording(uint32_t conn_id = 4, uint32_t mode = 1) {
    for (int i = 0; i < 300; i++) {
      VmcChnl* c = conn(conn_id);
      UT_SemWait(c->pstRecPlaySem, UT_WAIT_FOREVER);
      uint32_t m = c->uiRecPlayMode;
      UT_SemPost(c->pstRecPlaySem);
      if (m == mode) return true;
      g_done.wait(100, 10);
    }
    return false;
  }
  uint16_t ch_ = 0;
};

using RecPlayConcurrency = RecPlay;

TEST_F(RecPlay, PlayChunksEachFrameAndEndsAtTheEmptyFrame) {
  auto a = frame(100, 1), b = frame(600, 7);
  std::vector<uint8_t> buf = a;
  buf.insert(buf.end(), b.begin(), b.end());
  buf.resize(buf.size() + 8);  // the empty frame ends the buffer
  ASSERT_EQ(VMP_StartPlaying(4, 0, 0, 1, 30, buf.data(), static_cast<uint32_t>(buf.size()), nullptr), 0);
  auto c = cmds();
  struct Want {
    uint16_t fcode;
    uint8_t len;
  } want[] = {{0x9400, 12}, {0x9403, 120}, {0x9402, 252}, {0x9402, 252}, {0x9403, 132}, {0x9400, 12}};
  ASSERT_EQ(c.size(), std::size(want));
  for (size_t i = 0; i < c.size(); i++) {
    EXPECT_EQ(c[i].fcode, want[i].fcode) << i;
    EXPECT_EQ(c[i].length, want[i].len) << i;
  }
  EXPECT_EQ(c[0].w(4) & 0xFF, 2) << "play mode";
  EXPECT_EQ(c[5].w(4) & 0xFF, 0) << "stop";
  EXPECT_EQ(data_of(c[1], true), a);
  auto sent = data_of(c[2], true);
  for (int i : {3, 4}) {
    auto more = data_of(c[i], false);
    sent.insert(sent.end(), more.begin(), more.end());
  }
  EXPECT_EQ(sent, b);
  EXPECT_EQ(conn(4)->uiRecPlayMode, 0u);
  EXPECT_EQ(conn(4)->auiRecPlayCnt[2], 0u);
  // A buffer shorter than its first frame plays nothing.
  sim::mp_log_clear();
  ASSERT_EQ(VMP_StartPlaying(4, 0, 0, 1, 30, a.data(), 50, nullptr), 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x9400, 0x9400}));
}

TEST_F(RecPlay, CallsRefuseWhatTheyCannotDo) {
  uint8_t buf[64] = {};
  EXPECT_EQ(VMP_StopRecording(4), -68032);
  EXPECT_EQ(VMP_StopPlaying(4), -68033);
  EXPECT_EQ(VMP_StopPlaying(9), -68002);
  EXPECT_EQ(VMP_StartRecording(4, 0, 0, 1, 30, nullptr, 0, nullptr, nullptr), -68004);
  EXPECT_EQ(VMP_StartRecording(4, 2, 0, 1, 30, buf, 64, nullptr, nullptr), -68004);
  EXPECT_EQ(VMP_StartRecording(4, 0, 0, 4, 30, buf, 64, nullptr, nullptr), -68004);
  EXPECT_EQ(VMP_StartRecording(4, 0, 32, 1, 30, buf, 64, nullptr, nullptr), -68004);
  EXPECT_EQ(VMP_StartPlaying(4, 0, 3, 1, 30, buf, 64, nullptr), -68004) << "codec 3 on device type 0";
  EXPECT_EQ(VMP_StartPlaying(4, 0, 0, 1, 30, nullptr, 64, nullptr), -68004);
  EXPECT_EQ(VMP_StartPlaying(9, 0, 0, 1, 30, buf, 64, nullptr), -68002);
  EXPECT_TRUE(cmds().empty());
}

TEST_F(RecPlayConcurrency, RecordHandsFramesToTheCallbackUntilStopped) {
  ASSERT_EQ(VMP_StartRecording(4, 1, 0, 1, 30, nullptr, 0, on_frame, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x9404, 0x9400}));
  EXPECT_EQ(cmds()[1].w(4) & 0xFF, 1) << "record mode";
  ASSERT_TRUE(recording());
  auto f1 = frame(300, 3), f2 = frame(20, 9);
  send_frame(f1);
  send_frame(f2);
  ASSERT_TRUE(g_frames.wait(2));
  EXPECT_EQ(g_frames.all()[0], f1);
  EXPECT_EQ(g_frames.all()[1], f2);
  EXPECT_EQ(VMP_StopRecording(4), 0);
  EXPECT_EQ(VMP_StopRecording(4), -68032) << "one stop per start";
  // The next message ends it.
  send_frame(frame(4, 1));
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, 0);
  EXPECT_EQ(acks(), (std::vector<uint16_t>{0x9402, 0x9403, 0x9403, 0x9403}));
  EXPECT_EQ(fcodes().back(), 0x9400);
  EXPECT_EQ(conn(4)->uiRecPlayMode, 0u);
  EXPECT_EQ(conn(4)->auiRecPlayCnt[0], 0u);
  EXPECT_EQ(conn(4)->auiRecPlayCnt[1], 0u);
}

TEST_F(RecPlayConcurrency, RecordFillsTheBufferAndRefusesAnOversizeChunk) {
  std::vector<uint8_t> buf(2 * 28, 0xEE);
  ASSERT_EQ(VMP_StartRecording(4, 0, 0, 1, 30, buf.data(), static_cast<uint32_t>(buf.size()), nullptr, &kAsync),
            -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  ASSERT_TRUE(recording());
  auto f = frame(18, 5);  // 26 bytes, stored in 28
  send_frame(f);
  send_frame(f);
  ASSERT_TRUE(g_done.wait(1)) << "full after two frames";
  EXPECT_EQ(g_done.all()[0].status, 0);
  auto stored = f;
  stored.resize(28);
  stored[6] = 20;  // the padded length less the header
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 28), stored);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 28, buf.end()), stored);

  // A chunk beyond the size its frame announced ends the request.
  g_done.clear();
  sim::mp_log_clear();
  ASSERT_EQ(VMP_StartRecording(4, 0, 0, 1, 30, nullptr, 0, on_frame, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  ASSERT_TRUE(recording());
  auto small = frame(300, 1);
  small[6] = 10;
  small[7] = 0;  // announces 10 bytes, carries 300
  send_frame(small);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, -68004);
  EXPECT_TRUE(g_frames.all().empty());
}

TEST_F(RecPlayConcurrency, TheTimeLimitEndsARecording) {
  ASSERT_EQ(VMP_StartRecording(4, 0, 0, 1, 1, nullptr, 0, on_frame, &kAsync), -68012);
  ASSERT_TRUE(g_done.wait(1, 5000));
  EXPECT_EQ(g_done.all()[0].status, 0);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x9404, 0x9400, 0x9400}));
}

// The device closed under a recording and a playback: both end with
// -68027, and their time limits go with their channels; the clock passing
// the limits afterwards reaches nothing freed, and nothing is left over.
TEST_F(RecPlayConcurrency, AChannelClosedUnderARecordingOrPlaybackTakesItsTimeLimitAlong) {
  dsp_testing::DrivenClock clock;
  create(5, 5);
  ASSERT_EQ(VMP_StartRecording(4, 0, 0, 1, 5, nullptr, 0, on_frame, &kAsync), -68012);
  ASSERT_TRUE(recording(4, 1));
  sim::mp_drop(0x9403);  // the playback waits for its first chunk's reply
  std::vector<uint8_t> buf = frame(100, 1);
  buf.resize(buf.size() + 8);
  ASSERT_EQ(VMP_StartPlaying(5, 0, 0, 1, 5, buf.data(), static_cast<uint32_t>(buf.size()), &kAsync), -68012);
  ASSERT_TRUE(recording(5, 2));
  tdm_bus();  // the receive thread is done with the chunk's step
  ASSERT_EQ(VMP_CloseDevice(0, 0), 0);
  ASSERT_TRUE(g_done.wait(2));
  for (const Done& d : g_done.all()) EXPECT_EQ(d.status, -68027);
  dsp_testing::ProbeTimer after_limits(7);
  clock.advance(10);
  EXPECT_TRUE(after_limits.fired());
  EXPECT_EQ(g_done.all().size(), 2u);
}

// Starts refused on a closing channel keep nothing: the time limit's timer
// and the playback's copy of the buffer go with the refused request.
TEST_F(RecPlay, StartsRefusedOnAClosingChannelLeaveNothingBehind) {
  std::vector<uint8_t> buf = frame(20, 1);
  conn(4)->uiState = VMC_CHNL_CLOSING;
  for (const VmpRequestInfo* info : {static_cast<const VmpRequestInfo*>(nullptr), &kAsync}) {
    EXPECT_EQ(VMP_StartRecording(4, 0, 0, 1, 30, nullptr, 0, on_frame, info), -68027);
    EXPECT_EQ(VMP_StartPlaying(4, 0, 0, 1, 30, buf.data(), static_cast<uint32_t>(buf.size()), info), -68027);
    EXPECT_EQ(VMP_ConvertHostSpeechData(4, buf.data(), static_cast<uint32_t>(buf.size()), 5, 0, 28, 6, info), -68027);
  }
  conn(4)->uiState = 0;
  EXPECT_TRUE(cmds().empty());
  EXPECT_EQ(pstTimerLinklist_g->ulCount, 0u);
  EXPECT_FALSE(g_done.wait(1, 100));
}

// The time limit fires as the recording ends another way, and the two meet
// at the channel's locks: the test's hook holds the terminator there until
// the ending side deletes its timer (holding the channel's step lock and
// waiting for the terminator). The terminator gives way: the recording
// ends once, as the other side ended it, and no thread hangs.
TEST_F(RecPlayConcurrency, ATimeLimitMeetingTheRecordingsEndGivesWay) {
  dsp_testing::DrivenClock clock;
  VMC_SetTimerLockHook(hold_until_cancelled);
  struct Way {
    const char* what;
    std::function<void()> end;
    int32_t status;
  } ways[] = {
      {"a chunk beyond its frame, on the receive thread",
       [this] {
         auto f = frame(300, 1);
         f[6] = 10;  // announces 10 bytes
         f[7] = 0;
         send_frame(f);
       },
       -68004},
      {"the device closed", [] { EXPECT_EQ(VMP_CloseDevice(0, 0), 0); }, -68027},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    g_done.clear();
    g_at_lock.clear();
    ASSERT_EQ(VMP_StartRecording(4, 0, 0, 1, 2, nullptr, 0, on_frame, &kAsync), -68012);
    ASSERT_TRUE(recording());
    uint8_t index = conn(4)->ucSeqIndex;
    clock.advance(4);
    ASSERT_TRUE(g_at_lock.wait(1, 10000)) << "the time limit did not fire";
    w.end();
    ASSERT_TRUE(g_done.wait(1, 20000)) << "hung";
    EXPECT_EQ(g_done.all()[0].status, w.status);
    EXPECT_FALSE(g_done.wait(2, 100)) << "ended twice";
    if (DMGR_GetConnection(4)) {
      EXPECT_EQ(conn(4)->ucSeqIndex, index) << "the terminator that gave way moved the index";
      EXPECT_EQ(VMP_StopTone(4, 0, nullptr), 0) << "the channel goes on";
    }
  }
}

TEST_F(RecPlayConcurrency, ConvertWritesTheReturnedFramesBackIntoTheBuffer) {
  auto in = frame(20, 1), out = frame(20, 50);  // 28 bytes each
  std::vector<uint8_t> buf = in;
  buf.resize(36);  // and the empty frame
  sim::mp_delay(0x9403, 300, 1);  // the converted frame comes before the reply
  ASSERT_EQ(VMP_ConvertHostSpeechData(4, buf.data(), 36, 5, 0, 36, 6, &kAsync), -68012);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  EXPECT_EQ(cmds()[0].w(4), 2 | 5 << 8) << "play mode, the caller's coding";
  EXPECT_EQ(cmds()[0].w(5), 6 << 8) << "the caller's device codec";
  send_frame(out);
  ASSERT_TRUE(g_done.wait(1));
  EXPECT_EQ(g_done.all()[0].status, 0);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 28), out);
  EXPECT_EQ(fcodes(), (std::vector<uint16_t>{0x9400, 0x9403, 0x9403, 0x9400}));  // the third: its acknowledgement
}

}  // namespace
