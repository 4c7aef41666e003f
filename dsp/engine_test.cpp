// The request engine against the simulated media processor: synchronous and
// asynchronous requests, queueing, the sequence index, time-outs and late
// replies, channel close, the handler lock, direct-command replies, and the
// response checks. Requests here use small handlers of the test that follow
// the handler protocol.
#include "dsp/vmc_engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "board/abi/mce.h"
#include "board/sim/mp.h"
#include "board/testing/test_board.h"
#include "dsp/dmgr.h"
#include "dsp/gtl.h"
#include "dsp/testing/collected.h"
#include "dsp/testing/driven_clock.h"
#include "dsp/testing/mp_raw.h"
#include "dsp/teth.h"
#include "dsp/ut_osw.h"
#include "dsp/ut_timer.h"
#include "dsp/vmp_api.h"
#include "platform/log.h"

namespace {

// What a test handler saw, owned by the test.
struct Seen {
  std::atomic<bool> step1_done{false};
  std::atomic<bool> step2_saw_step1_done{false};
  std::atomic<int> steps{0};
};

// One command, its reply checked; the reply FIFO becomes the response data.
struct OneCmd {
  uint8_t cls, type;
  uint16_t fcode;
  std::vector<uint16_t> params;
  int sleep_after_send_ms = 0;
  bool wait_event = false;  // after the reply, wait for event 0x803D
  Seen* seen = nullptr;
  int32_t fail_step1 = 0;  // step 1 refuses with this before sending
};

OneCmd* cmd_of(VmcRequest* r) { return *static_cast<OneCmd**>(r->pvParams); }

int32_t finish(VmcChnl* ch, VmcRequest* r, int32_t st) { return VMC_CompleteRequest(ch, r, st); }

int32_t OneCmdHdlr(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "OneCmdHdlr");
  if (!r) return VMP_ERR_FAILED;
  OneCmd* p = cmd_of(r);
  if (p->seen) p->seen->steps++;
  if (r->usState == 1) {
    if (p->fail_step1) return finish(ch, r, p->fail_step1);
    GtlMsg* m = VMC_AllocMsg(64);
    uint16_t len = static_cast<uint16_t>(8 + 2 * p->params.size());
    VMC_SetupCmdMsg(m, ch->usMspChnl, p->cls, p->type, p->fcode, len);
    bytes::Writer w(reinterpret_cast<uint8_t*>(m->fifo) + 6, 2 + 2 * p->params.size());
    w.le16(0);
    for (uint16_t x : p->params) w.le16(x);
    r->pstWorkMsg = m;
    if (p->type == VMC_TYPE_IND) return finish(ch, r, VMC_SendIndToMsp(ch, m));
    int32_t rc = VMC_SendMSPReq(ch, m);
    if (p->sleep_after_send_ms) std::this_thread::sleep_for(std::chrono::milliseconds(p->sleep_after_send_ms));
    if (p->seen) p->seen->step1_done = true;
    return rc ? finish(ch, r, rc) : 0;
  }
  if (r->usState == 2) {
    if (p->seen) p->seen->step2_saw_step1_done = p->seen->step1_done.load();
    uint8_t rtype = p->type == 0 ? uint8_t{VMC_TYPE_RESP} : uint8_t{VMC_TYPE_QRESP};
    if (p->cls == 1 || p->cls == 5) rtype = p->type;
    int32_t st = VMC_CheckStatus(msg, ch->usMspChnl, p->cls, rtype, p->fcode);
    if (st == 0 && msg->fifo && msg->fifo_len) {
      r->pvRespData = std::malloc(msg->fifo_len);
      std::memcpy(r->pvRespData, msg->fifo, msg->fifo_len);
      r->uiRespLen = msg->fifo_len;
    }
    if (st == 0 && p->wait_event) return 0;
    return finish(ch, r, st);
  }
  return finish(ch, r, VMC_CheckStatus(msg, ch->usMspChnl, VMC_CLASS_CHNL, VMC_TYPE_EVENT, 0x803D));
}

VmcRequest* make(uint32_t id, OneCmd* c, uint8_t level = 1) {
  auto** pp = static_cast<OneCmd**>(std::calloc(1, sizeof(OneCmd*)));
  *pp = c;
  return VMP_NewRequest(id, level, OneCmdHdlr, pp);
}

struct Done {
  uint32_t id;
  uint8_t level;
  int32_t status;
  std::vector<uint8_t> data;
  uint32_t req_id;
  bool on_receive_thread;
};
dsp_testing::Collected<Done> g_done;

void on_done(uint32_t id, uint8_t level, int32_t status, void* data, uint32_t len, uint32_t req_id) {
  Done d{id, level, status, {}, req_id, UT_ThreadIsSelf(pstCbThread_g)};
  if (data) d.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  g_done.push(std::move(d));
}

bool wait_done(size_t n, int ms = 8000) { return g_done.wait(n, ms); }
std::vector<Done> done() { return g_done.all(); }

// A 3 s response time-out: whole seconds on a 1 s scan, so it fires 2 to
// 4 s after the send. Replies delayed by 1 s come in time, 6 s too late.
int short_timeout(VmpConfig* c) {
  c->ulRespTimeout = 3;
  return 0;
}

class VmcConcurrency : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    sim::mp_reset();
    g_done.clear();
    pfnUsrQueryVmpDefaultsEnumerate = short_timeout;
    ASSERT_EQ(VMP_Init(), 0);
    ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
    dev_ = DMGR_GetDevice(0);
    ASSERT_NE(dev_, nullptr);
    dch_ = &dev_->stDevChnl;
    sim::mp_log_clear();
  }
  void TearDown() override {
    VMP_Close();
    pfnUsrQueryVmpDefaultsEnumerate = nullptr;
    VMC_SetGtlReadHook(nullptr);
    VMC_SetTimerLockHook(nullptr);
    VMC_SetSubmitHook(nullptr);
    for (auto& t : aucSeverity_g) t = 6;
    sim::mp_reset();
  }
  // A connection channel on media-processor channel n.
  VmcChnl* channel(uint16_t n, uint32_t conn) {
    VmcChnl t{};
    t.uiConnId = conn;
    t.usConnType = VMC_CONN_VOIP;
    return VMC_InitChannel(dev_, n, &t);
  }
  std::vector<sim::MpRecord> sent() { return sim::mp_commands(); }

  VmpDevice* dev_ = nullptr;
  VmcChnl* dch_ = nullptr;
};

TEST_F(VmcConcurrency, SynchronousCallBlocksUntilTheReplyAndGetsItsData) {
  OneCmd c{6, 0, 0x0010, {2, 4}};
  VmcRequest* kept = nullptr;
  ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &c), nullptr, &kept), 0);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->uiRespLen, 12u);
  bytes::Reader rd(kept->pvRespData, kept->uiRespLen);
  rd.skip(8);
  EXPECT_EQ(rd.le16(), 0);  // status
  EXPECT_EQ(rd.le16(), 0);  // the new channel number
  VMP_FreeRequest(kept);
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].fcode, 0x0010);
  EXPECT_EQ(s[0].index, 1);
  EXPECT_EQ(VMC_ReadStat(kStatQueued), 0u);
  EXPECT_EQ(VMC_ReadStat(kStatCompleted), 1u);
  EXPECT_EQ(VMC_ReadStat(kStatSent), 1u);
  EXPECT_EQ(VMC_ReadStat(kStatReceived), 1u);

  // A refusal comes back negated.
  sim::mp_refuse(0x0101, 0x0042);
  OneCmd r{6, 0, 0x0101, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &r), nullptr), -0x42);
}

TEST_F(VmcConcurrency, RequestsQueueBehindTheOutstandingOne) {
  sim::mp_delay(0x0101, 1000, 1);  // long enough for the queueing below on a loaded machine
  OneCmd a{6, 0, 0x0101, {}}, b{6, 0, 0x0102, {}}, c{6, 0, 0x0103, {}};
  VmpRequestInfo ia{11, on_done}, ic{13, on_done};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &a), &ia), VMP_ERR_PENDING);
  std::atomic<int> b_rc{1};
  std::thread tb([&] { b_rc = VMP_SubmitRequest(dch_, make(0, &b), nullptr); });
  while (VMC_ReadStat(kStatQueued) < 2) std::this_thread::yield();
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &c), &ic), VMP_ERR_PENDING);  // queued
  // Only the first command is out while its reply is delayed.
  ASSERT_TRUE(sim::mp_wait_commands(1, 3000));
  EXPECT_EQ(sent().size(), 1u);
  ASSERT_TRUE(wait_done(2));
  tb.join();
  EXPECT_EQ(b_rc, 0);
  auto d = done();
  EXPECT_EQ(d[0].req_id, 11u);
  EXPECT_EQ(d[1].req_id, 13u);
  for (auto& x : d) {
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.level, 1);
    EXPECT_TRUE(x.on_receive_thread);  // callbacks run on the receive thread
  }
  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].fcode, 0x0101);
  EXPECT_EQ(s[1].fcode, 0x0102);
  EXPECT_EQ(s[2].fcode, 0x0103);
  EXPECT_EQ((std::vector<int>{s[0].index, s[1].index, s[2].index}), (std::vector<int>{1, 2, 3}));
}

TEST_F(VmcConcurrency, IndicationCompletesAtStepOneWithoutACallback) {
  OneCmd c{6, VMC_TYPE_IND, 0x0200, {1}};
  VmpRequestInfo info{5, on_done};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &c), &info), 0);
  OneCmd s{6, 0, 0x0201, {}};
  ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &s), nullptr), 0);  // the channel goes on
  EXPECT_TRUE(done().empty());
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].index, 0);  // an indication carries no index
}

TEST_F(VmcConcurrency, AFirstStepThatFailsGivesItsErrorToTheSubmitter) {
  struct Case {
    const char* what;
    bool async;
  } cases[] = {{"synchronous", false}, {"asynchronous", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    OneCmd bad{6, 0, 0x0101, {}};
    bad.fail_step1 = VMP_ERR_INVALID_ARG;
    VmpRequestInfo info{21, on_done};
    EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &bad), k.async ? &info : nullptr), VMP_ERR_INVALID_ARG);
    // Nothing went out, nothing is left queued, and the channel goes on.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(VMC_ReadStat(kStatQueued), 0u);
    OneCmd ok{6, 0, 0x0102, {}};
    EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &ok), nullptr), 0);
    sim::mp_log_clear();
  }
  EXPECT_TRUE(done().empty());  // the submitter had the result: no callback
}

TEST_F(VmcConcurrency, ChannelSetUpAndTearDown) {
  VmcChnl t{};
  t.uiConnId = 90;
  EXPECT_EQ(VMC_InitChannel(nullptr, 9, &t), nullptr);
  EXPECT_EQ(VMC_InitChannel(dev_, 9, nullptr), nullptr);  // only the device channel needs no template
  t.usConnType = VMC_CONN_FOIP;
  t.usTimeSlot = 12;
  t.pvParams = std::calloc(1, 100);
  VmcChnl* ch = VMC_InitChannel(dev_, 9, &t);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(DMGR_GetConnection(90), ch);
  EXPECT_EQ(ch->usMspChnl, 9);
  EXPECT_EQ(ch->pstDev, dev_);
  EXPECT_EQ(ch->usConnType, VMC_CONN_FOIP);
  EXPECT_EQ(ch->usTimeSlot, 12);
  EXPECT_EQ(ch->ucSeqIndex, 1);
  EXPECT_EQ(ch->uiPartSide, uint32_t{VMC_PART_NONE});
  t.uiConnId = 91;
  EXPECT_EQ(VMC_InitChannel(dev_, 9, &t), nullptr);  // the number is taken
  EXPECT_EQ(DMGR_GetConnection(91), nullptr);
  // A participant's close clears its conference's slot (and frees its parameters).
  VmcConf* conf = DMGR_AddConf(dev_, 2, 500);
  ASSERT_NE(conf, nullptr);
  conf->apstPart[9] = ch;
  ch->pstConf = conf;
  ch->uiPartSide = VMC_PART_IP;
  VMC_CloseChnl(ch);
  EXPECT_EQ(conf->apstPart[9], nullptr);
  EXPECT_EQ(DMGR_GetConnection(90), nullptr);
  EXPECT_EQ(DMGR_GetChannel(0, 9), nullptr);
  // The number and the id can be had again.
  t.uiConnId = 90;
  t.pvParams = nullptr;
  ch = VMC_InitChannel(dev_, 9, &t);
  ASSERT_NE(ch, nullptr);
  OneCmd c{2, 0, 0x8001, {}};
  VMP_SubmitRequest(ch, make(90, &c, 0), nullptr);  // answered (the model has no channel 9: refused)
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].index, 1);  // a new channel starts its index at 1
  DMGR_RemoveConf(dev_, 2);
}

TEST_F(VmcConcurrency, SequenceIndexWrapsFrom255To1AndIndexZeroIsAccepted) {
  for (int i = 0; i < 300; i++) {
    OneCmd c{6, 0, 0x0101, {}};
    ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &c), nullptr), 0) << i;
  }
  auto s = sent();
  ASSERT_EQ(s.size(), 300u);
  for (int i = 0; i < 300; i++) EXPECT_EQ(s[i].index, i % 255 + 1) << i;
  sim::mp_misindex(0x0102, 0);
  OneCmd z{6, 0, 0x0102, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &z), nullptr), 0);
}

TEST_F(VmcConcurrency, WithheldReplyTimesOutAndTheLateOneIsDropped) {
  sim::mp_delay(0x0101, 6000, 1);  // after the time-out
  for (auto& t : aucSeverity_g) t = 4;
  testing::internal::CaptureStdout();
  OneCmd a{6, 0, 0x0101, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &a), nullptr), VMP_ERR_TIMEOUT);
  // The time-out moved the index on: the next request is answered normally,
  // and the late reply, arriving after it, is taken for a retransmission.
  OneCmd b{6, 0, 0x0102, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &b), nullptr), 0);
  ASSERT_TRUE(sim::mp_wait(
      [](const auto& l) {
        for (auto& f : l)
          if (!f.rx && !f.recs.empty() && f.recs[0].fcode == 0x0101) return true;
        return false;
      },
      10000));
  OneCmd c{6, 0, 0x0103, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &c), nullptr), 0);
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("TIMEOUT: Request on Conn 0 Chnl 65535\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Exit VMC_ProcessResposne Retransmitted response 3 1 for Chnl 65535\n"), std::string::npos)
      << out;
  auto s = sent();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].index, 1);
  EXPECT_EQ(s[1].index, 2);  // the time-out moved the expected index from 1 to 2
}

TEST_F(VmcConcurrency, MisindexedAndDroppedRepliesTimeOut) {
  // A synchronous caller gets the time-out as its result; an asynchronous
  // one hears of it from the timer thread.
  struct Case {
    const char* what;
    void (*fault)();
    bool async;
  } cases[] = {
      {"mis-indexed", [] { sim::mp_misindex(0x0101, -1); }, false},
      {"dropped, asynchronous", [] { sim::mp_drop(0x0101); }, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.fault();
    OneCmd a{6, 0, 0x0101, {}};
    VmpRequestInfo info{31, on_done};
    if (!k.async) {
      EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &a), nullptr), VMP_ERR_TIMEOUT);
      continue;
    }
    ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &a), &info), VMP_ERR_PENDING);
    ASSERT_TRUE(wait_done(1, 8000));
    EXPECT_EQ(done()[0].status, VMP_ERR_TIMEOUT);
    EXPECT_EQ(done()[0].req_id, 31u);
    EXPECT_FALSE(done()[0].on_receive_thread);
  }
  EXPECT_EQ(VMC_ReadStat(kStatQueued), 0u);
  OneCmd ok{6, 0, 0x0101, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &ok), nullptr), 0);
}

TEST_F(VmcConcurrency, ClosingAChannelCompletesItsQueueWithClosing) {
  VmcChnl* ch = channel(7, 70);
  ASSERT_NE(ch, nullptr);
  sim::mp_drop(0x0301);
  OneCmd a{6, 0, 0x0301, {}}, b{6, 0, 0x0302, {}}, c{6, 0, 0x0303, {}};
  VmpRequestInfo ia{1, on_done}, ic{3, on_done};
  EXPECT_EQ(VMP_SubmitRequest(ch, make(70, &a, 0), &ia), VMP_ERR_PENDING);
  std::atomic<int> b_rc{1};
  std::thread tb([&] { b_rc = VMP_SubmitRequest(ch, make(70, &b, 0), nullptr); });
  while (VMC_ReadStat(kStatQueued) < 2) std::this_thread::yield();
  EXPECT_EQ(VMP_SubmitRequest(ch, make(70, &c, 0), &ic), VMP_ERR_PENDING);
  VMC_CloseChnl(ch);
  tb.join();  // the synchronous caller is released
  EXPECT_EQ(b_rc, VMP_ERR_CLOSING);
  ASSERT_TRUE(wait_done(2));
  auto d = done();
  EXPECT_EQ(d[0].req_id, 1u);
  EXPECT_EQ(d[1].req_id, 3u);
  EXPECT_EQ(d[0].status, VMP_ERR_CLOSING);
  EXPECT_EQ(d[1].status, VMP_ERR_CLOSING);
  EXPECT_EQ(d[0].id, 70u);
  EXPECT_EQ(DMGR_GetConnection(70), nullptr);
  EXPECT_EQ(DMGR_GetChannel(0, 7), nullptr);
  EXPECT_EQ(VMC_ReadStat(kStatQueued), 0u);
}

TEST_F(VmcConcurrency, ClosingTheDeviceCompletesTheQueuesOfAllItsChannels) {
  VmcChnl* ch = channel(4, 40);
  ASSERT_NE(ch, nullptr);
  sim::mp_drop(sim::kMpAny, -1);
  OneCmd a{2, 0, 0x8001, {}}, b{6, 0, 0x0101, {}};
  VmpRequestInfo ia{1, on_done}, ib{2, on_done};
  ASSERT_EQ(VMP_SubmitRequest(ch, make(40, &a, 0), &ia), VMP_ERR_PENDING);
  ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &b), &ib), VMP_ERR_PENDING);
  ASSERT_TRUE(sim::mp_wait_commands(2, 3000));
  EXPECT_EQ(VMP_CloseDevice(0, 0), 0);
  ASSERT_TRUE(wait_done(2));
  for (const auto& d : done()) EXPECT_EQ(d.status, VMP_ERR_CLOSING) << d.req_id;
  EXPECT_EQ(DMGR_GetDevice(0), nullptr);
  EXPECT_EQ(DMGR_GetConnection(40), nullptr);
  EXPECT_EQ(VMC_ReadStat(kStatQueued), 0u);
  sim::mp_faults_clear();
  // The device opens again with a fresh channel.
  ASSERT_EQ(VMP_OpenDevice(0, nullptr), 0);
  dev_ = DMGR_GetDevice(0);
  dch_ = &dev_->stDevChnl;
  OneCmd c{6, 0, 0x0102, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &c), nullptr), 0);
}

TEST_F(VmcConcurrency, AClosingChannelTakesOnlyItsDestroyRequest) {
  VmcChnl* ch = channel(8, 80);
  ch->uiState = VMC_CHNL_CLOSING;
  OneCmd a{6, 0, 0x0301, {}};
  VmpRequestInfo info{1, on_done};
  EXPECT_EQ(VMP_SubmitRequest(ch, make(80, &a, 0), &info), VMP_ERR_CLOSING);
  EXPECT_EQ(VMP_SubmitRequest(ch, make(80, &a, 0), nullptr), VMP_ERR_CLOSING);
  VmcRequest* d = VMP_NewRequest(80, 0, VMC_DestroyConnection, nullptr);
  EXPECT_NE(VMP_SubmitRequest(ch, d, nullptr), VMP_ERR_CLOSING);
  EXPECT_EQ(VMC_ProcessRequest(nullptr, nullptr), VMP_ERR_INVALID_ARG);
  EXPECT_EQ(VMC_ProcessRequest(ch, nullptr), VMP_ERR_INVALID_ARG);  // nothing to launch
  EXPECT_TRUE(sent().empty());
}

// The test's hook at a submission: the channel it names closes there,
// before the submission goes on (here) or meeting it (in a thread of its
// own). Set and read on the submitting thread only.
VmcChnl* g_close_at_submit = nullptr;
bool g_close_here = false;
std::thread g_closer;
void close_at_submit(VmcChnl* ch) {
  if (ch != g_close_at_submit) return;
  g_close_at_submit = nullptr;
  if (g_close_here) {
    VMC_CloseChnl(ch);
    return;
  }
  // The submission goes on as the close starts.
  std::atomic<bool> started{false};
  g_closer = std::thread([ch, &started] {
    started = true;
    VMC_CloseChnl(ch);
  });
  while (!started) std::this_thread::yield();
}

// A request submitted as its channel closes never touches what the close
// freed: the submitter gets closing, at once or as the close discards the
// request (the processor answers nothing, so nothing else completes it).
TEST_F(VmcConcurrency, ARequestMeetingItsChannelsCloseGetsClosing) {
  sim::mp_drop(sim::kMpAny, -1);
  VMC_SetSubmitHook(close_at_submit);
  struct Case {
    const char* what;
    bool here, sync;
    int rounds;
  } cases[] = {
      {"closed first, synchronous", true, true, 1},
      {"closed first, asynchronous", true, false, 1},
      {"meeting, synchronous", false, true, 40},
      {"meeting, asynchronous", false, false, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.rounds; i++) {
      g_done.clear();
      VmcChnl* ch = channel(5, 50);
      ASSERT_NE(ch, nullptr);
      g_close_here = c.here;
      g_close_at_submit = ch;
      OneCmd a{6, 0, 0x0301, {}};
      VmpRequestInfo info{7, on_done};
      int32_t rc = VMP_SubmitRequest(ch, make(50, &a, 0), c.sync ? nullptr : &info);
      if (g_closer.joinable()) g_closer.join();
      if (rc == VMP_ERR_CLOSING) {
        EXPECT_TRUE(done().empty()) << "refused: no callback";
      } else {
        EXPECT_FALSE(c.sync) << rc;
        EXPECT_EQ(rc, VMP_ERR_PENDING);
        ASSERT_TRUE(wait_done(1));
        EXPECT_EQ(done()[0].status, VMP_ERR_CLOSING);
      }
      EXPECT_EQ(DMGR_GetConnection(50), nullptr);
      EXPECT_EQ(VMC_ReadStat(kStatQueued), 0u);
    }
  }
  VMC_SetSubmitHook(nullptr);
}

TEST_F(VmcConcurrency, AFastReplyWaitsForStepOneToEnd) {
  Seen seen;
  OneCmd c{6, 0, 0x0101, {}};
  c.sleep_after_send_ms = 200;
  c.seen = &seen;
  ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &c), nullptr), 0);
  EXPECT_EQ(seen.steps, 2);
  EXPECT_TRUE(seen.step2_saw_step1_done);
}

// The test's hook at a time-out's locks: it holds the time-out there until
// its timer has been stopped (by the reply that came meanwhile).
dsp_testing::Collected<int> g_at_lock;
void hold_until_cancelled(VmcChnl*) {
  g_at_lock.push(1);
  for (int i = 0; i < 20000 && !UT_TimerCancelled(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A time-out that fires as its reply comes, the two meeting at the
// channel's locks, loses to the reply: it has no effect. The next request,
// outstanding by then, completes with its own (slow) reply, neither with a
// time-out nor with its reply taken for a retransmission.
TEST_F(VmcConcurrency, ATimeOutThatLosesToItsReplyHasNoEffect) {
  dsp_testing::DrivenClock clock;
  g_at_lock.clear();
  VMC_SetTimerLockHook(hold_until_cancelled);
  sim::mp_drop(0x0101);
  sim::mp_delay(0x0102, 300, 1);
  OneCmd a{6, 0, 0x0101, {}}, b{6, 0, 0x0102, {}};
  VmpRequestInfo ia{1, on_done}, ib{2, on_done};
  ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &a), &ia), VMP_ERR_PENDING);
  ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &b), &ib), VMP_ERR_PENDING);
  ASSERT_TRUE(sim::mp_wait_commands(1, 3000));
  uint8_t index = sent()[0].index;
  clock.advance(5);  // past the 3 s time-out
  ASSERT_TRUE(g_at_lock.wait(1, 10000)) << "no time-out";
  ASSERT_EQ(dsp_testing::send_record(1, kVmcDevChannel, index, VMC_CLASS_DEV, VMC_TYPE_RESP, 0x0101, 0), 0);
  ASSERT_TRUE(wait_done(2));
  EXPECT_EQ(done()[0].req_id, 1u);
  EXPECT_EQ(done()[0].status, 0);
  EXPECT_EQ(done()[1].req_id, 2u);
  EXPECT_EQ(done()[1].status, 0);
  EXPECT_EQ(g_at_lock.all().size(), 1u);
}

// A step that closes its own channel (holding its step lock, deleting its
// response timer) as the time-out waits at the channel's locks: the
// time-out gives way and the close goes through; the request ends once.
int32_t CloseOnReplyHdlr(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "CloseOnReplyHdlr");
  if (!r) return VMP_ERR_FAILED;
  if (r->usState == 1) {
    GtlMsg* m = VMC_AllocMsg(16);
    VMC_SetupCmdMsg(m, ch->usMspChnl, VMC_CLASS_CHNL, VMC_TYPE_CMD, 0x8001, 10);
    r->pstWorkMsg = m;
    int32_t rc = VMC_SendMSPReq(ch, m);
    return rc ? finish(ch, r, rc) : 0;
  }
  if (VMC_IsTimeoutMessage(msg)) return finish(ch, r, VMP_ERR_TIMEOUT);
  VMC_CloseChnl(ch);  // the request goes with it
  return 0;
}

TEST_F(VmcConcurrency, AStepClosingItsChannelAsItsTimeOutWaitsGoesThrough) {
  dsp_testing::DrivenClock clock;
  g_at_lock.clear();
  VMC_SetTimerLockHook(hold_until_cancelled);
  VmcChnl* ch = channel(5, 50);
  ASSERT_NE(ch, nullptr);
  sim::mp_drop(0x8001);
  VmpRequestInfo info{7, on_done};
  ASSERT_EQ(VMP_SubmitRequest(ch, VMP_NewRequest(50, 0, CloseOnReplyHdlr, nullptr), &info), VMP_ERR_PENDING);
  ASSERT_TRUE(sim::mp_wait_commands(1, 3000));
  uint8_t index = sent()[0].index;
  clock.advance(5);
  ASSERT_TRUE(g_at_lock.wait(1, 10000)) << "no time-out";
  ASSERT_EQ(dsp_testing::send_record(1, 5, index, VMC_CLASS_CHNL, VMC_TYPE_RESP, 0x8001, 0), 0);
  ASSERT_TRUE(wait_done(1, 20000)) << "hung";
  EXPECT_EQ(done()[0].status, VMP_ERR_CLOSING);
  EXPECT_FALSE(wait_done(2, 100));
  // A reply handled on the receive thread after the close's step.
  OneCmd after{6, 0, 0x0101, {}};
  EXPECT_EQ(VMP_SubmitRequest(dch_, make(0, &after), nullptr), 0);
  EXPECT_EQ(DMGR_GetChannel(0, 5), nullptr);
}

int claim_version_replies(uint32_t, GtlMsg* m) { return VMC_CmdFcode(m) == 0x0022; }

TEST_F(VmcConcurrency, ADirectCommandReplyTakenByItsWaiterIsNoResponse) {
  VMC_SetGtlReadHook(claim_version_replies);
  uint8_t expected = dch_->ucSeqIndex;
  sim::mp_delay(0x0101, 1000, 1);
  OneCmd c{6, 0, 0x0101, {}};
  VmpRequestInfo info{9, on_done};
  ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &c), &info), VMP_ERR_PENDING);
  // The application's own query on the device with the same index.
  uint16_t fifo[8] = {};
  GtlMsg q{};
  q.fifo = fifo;
  VMC_SetupCmdMsg(&q, kVmcDevChannel, VMC_CLASS_DEV, VMC_TYPE_QUERY, 0x0022, 8);
  VMC_SetCmdIndex(&q, expected);
  q.msg_id = 0x000B;
  ASSERT_EQ(GTL_Write(0, &q), 0);
  ASSERT_TRUE(wait_done(1));
  EXPECT_EQ(done()[0].status, 0);  // completed by its own reply, not by the query's
  EXPECT_EQ(done()[0].data.size(), 12u);
}

TEST_F(VmcConcurrency, CallerIdRequestTakesTheCompleteEvent) {
  VmcChnl* ch = channel(3, 30);
  OneCmd c{2, 0, 0x8039, {1}};
  c.wait_event = true;
  VmpRequestInfo info{4, on_done};
  // Channel commands need the channel in the media processor.
  OneCmd mk{6, 0, 0x0010, {2, 3}};
  for (int i = 0; i < 4; i++) ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &mk), nullptr), 0);
  ASSERT_EQ(VMP_SubmitRequest(ch, make(30, &c, 0), &info), VMP_ERR_PENDING);
  ASSERT_TRUE(sim::mp_wait_commands(5, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(done().empty());  // waits for the event
  ASSERT_EQ(sim::mp_cid_done(3, 0), 0);
  ASSERT_TRUE(wait_done(1));
  EXPECT_EQ(done()[0].status, 0);
  EXPECT_EQ(done()[0].id, 30u);
}

TEST_F(VmcConcurrency, ReplyOnChannelZeroReachesTheDeviceOnlyWhileItIsNotUp) {
  // A boot-ROM style reply names channel 0, not the device channel 0xFFFF.
  auto reply_on_zero = [&] {
    return dsp_testing::send_record(1, 0, dch_->ucSeqIndex, VMC_CLASS_DEV, VMC_TYPE_RESP, 0x0101, 0);
  };
  struct Case {
    uint32_t state;
    int32_t want;  // the request's completion
  } cases[] = {{VMP_DEV_BOOTING, VMP_ERR_UNEXPECTED_RESP}, {VMP_DEV_UP, VMP_ERR_TIMEOUT}};
  size_t n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.state);
    dev_->ulState = k.state;
    sim::mp_drop(0x0101);
    OneCmd c{6, 0, 0x0101, {}};
    VmpRequestInfo info{k.state, on_done};
    ASSERT_EQ(VMP_SubmitRequest(dch_, make(0, &c), &info), VMP_ERR_PENDING);
    ASSERT_TRUE(sim::mp_wait_commands(++n, 2000));
    ASSERT_EQ(reply_on_zero(), 0);
    ASSERT_TRUE(wait_done(n, 8000));
    EXPECT_EQ(done().back().status, k.want);  // reached the request (its channel differs), or was dropped
  }
}

// A record/play-like request: its parameter block begins with its time
// limit's timer, which ends it with the terminator pseudo-message.
struct Timed {
  UT_Timer* limit;
};
int32_t TimedHdlr(VmcChnl* ch, GtlMsg* msg) {
  VmcRequest* r = VMC_NextStep(ch, "TimedHdlr");
  if (!r) return VMP_ERR_FAILED;
  auto* p = static_cast<Timed*>(r->pvParams);
  if (r->usState == 1) {
    UT_StartTimer(p->limit, 0, VMC_RecPlayTerminator, ch);
    return 0;
  }
  UT_DeleteTimer(p->limit);
  return finish(ch, r, VMC_CheckStatus(msg, ch->usMspChnl, 2, 2, 0x9402));
}

TEST_F(VmcConcurrency, TheRecordPlayTimeLimitEndsItsRequest) {
  auto* p = static_cast<Timed*>(std::calloc(1, sizeof(Timed)));
  p->limit = UT_CreateTimer();
  uint8_t before = dch_->ucSeqIndex;
  EXPECT_EQ(VMP_SubmitRequest(dch_, VMP_NewRequest(0, 1, TimedHdlr, p), nullptr), 0xEEEE);
  EXPECT_EQ(dch_->ucSeqIndex, before + 1);  // the terminator moves the index on
}

// ---- response checks on built messages ----

struct Reply {
  uint8_t cls, type;
  uint16_t fcode, status;
};

GtlMsg fifo_of(std::vector<uint16_t>& buf, const std::vector<Reply>& rs, uint16_t ch, bool terminator) {
  buf.assign(64, 0);
  bytes::Writer w(buf.data(), buf.size() * 2);
  for (size_t i = 0; i < rs.size(); i++)
    w.le16(10 | (i == 0 ? 1 << 8 : 0)).le16(static_cast<uint16_t>(rs[i].cls << 8 | rs[i].type)).le16(rs[i].fcode)
        .le16(0).le16(rs[i].status).le16(0);
  uint32_t n = static_cast<uint32_t>(12 * rs.size() + (terminator ? 4 : 0));
  return GtlMsg{3, static_cast<uint16_t>(n), ch, 0, n, buf.data()};
}

TEST(VmcCheck, StatusOfOneReply) {
  std::vector<uint16_t> b;
  GtlMsg ok = fifo_of(b, {{6, 2, 0x0010, 0}}, 0xFFFF, false);
  EXPECT_EQ(VMC_CheckStatus(&ok, 0xFFFF, 6, 2, 0x0010), 0);
  EXPECT_EQ(VMC_CheckStatus(&ok, 5, 6, 2, 0x0010), VMP_ERR_UNEXPECTED_RESP);
  EXPECT_EQ(VMC_CheckStatus(&ok, 0xFFFF, 2, 2, 0x0010), VMP_ERR_UNEXPECTED_RESP);
  EXPECT_EQ(VMC_CheckStatus(&ok, 0xFFFF, 6, 4, 0x0010), VMP_ERR_UNEXPECTED_RESP);
  EXPECT_EQ(VMC_CheckStatus(&ok, 0xFFFF, 6, 2, 0x0011), VMP_ERR_UNEXPECTED_RESP);
  std::vector<uint16_t> b2;
  GtlMsg refused = fifo_of(b2, {{2, 2, 0x8001, 7}}, 3, false);
  EXPECT_EQ(VMC_CheckStatus(&refused, 3, 2, 2, 0x8001), -7);
  GtlMsg q = fifo_of(b2, {{6, 4, 0x0022, 7}}, 3, false);
  EXPECT_EQ(VMC_CheckStatus(&q, 3, 6, 4, 0x0022), 0);  // a query reply has no status word
  GtlMsg timeout{kGtlMsgTimeout, 0xFFFF, 3, 0xFFFF, 0, nullptr};
  GtlMsg term{kGtlMsgTerminator, 0xFFFF, 3, kGtlMsgTerminator, 0, nullptr};
  EXPECT_EQ(VMC_CheckStatus(&timeout, 3, 2, 2, 0x8001), VMP_ERR_TIMEOUT);
  EXPECT_EQ(VMC_CheckStatus(&term, 3, 2, 2, 0x8001), 0xEEEE);
  EXPECT_EQ(VMC_CheckStatus(nullptr, 3, 2, 2, 0x8001), -1);
}

TEST(VmcCheck, EveryCommandOfAMultiCommandMessage) {
  VmcChnl dev{};
  dev.usMspChnl = 0xFFFF;
  VmcChnl ch{};
  ch.usMspChnl = 4;
  struct Case {
    const char* what;
    VmcChnl* ch;
    std::vector<Reply> sent, got;
    int32_t want;
  } cases[] = {
      {"all good", &ch, {{2, 0, 0x8001, 0}, {2, 1, 0x8002, 0}, {5, 0, 0x0000, 0}},
       {{2, 2, 0x8001, 0}, {2, 4, 0x8002, 0}, {5, 0, 0x0000, 0}}, 0},
      {"third refused", &ch, {{2, 0, 0x8001, 0}, {2, 0, 0x8002, 0}, {2, 0, 0x8003, 0}},
       {{2, 2, 0x8001, 0}, {2, 2, 0x8002, 0}, {2, 2, 0x8003, 9}}, -9},
      {"on the device, second refused", &dev, {{6, 0, 0x0101, 0}, {6, 0, 0x0102, 0}},
       {{6, 2, 0x0101, 0}, {6, 2, 0x0102, 3}}, -3},
      {"a reply missing", &ch, {{2, 0, 0x8001, 0}, {2, 0, 0x8002, 0}}, {{2, 2, 0x8001, 0}}, VMP_ERR_UNEXPECTED_RESP},
      {"another command answered", &ch, {{2, 0, 0x8001, 0}, {2, 0, 0x8002, 0}},
       {{2, 2, 0x8001, 0}, {2, 2, 0x8005, 0}}, VMP_ERR_UNEXPECTED_RESP},
      {"classes not examined", &ch, {{2, 0, 0x8001, 0}, {9, 0, 0x7777, 0}}, {{2, 2, 0x8001, 0}, {9, 9, 0x1, 5}}, 0},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint16_t> sb, gb;
    GtlMsg s = fifo_of(sb, k.sent, k.ch->usMspChnl, true);
    GtlMsg g = fifo_of(gb, k.got, k.ch->usMspChnl, k.got.size() > 1);
    EXPECT_EQ(VMC_CheckStatusMulti(k.ch, &s, &g), k.want);
  }
  GtlMsg timeout{kGtlMsgTimeout, 0xFFFF, 4, 0xFFFF, 0, nullptr};
  std::vector<uint16_t> sb;
  GtlMsg s = fifo_of(sb, {{2, 0, 0x8001, 0}}, 4, true);
  EXPECT_EQ(VMC_CheckStatusMulti(&ch, &s, &timeout), VMP_ERR_TIMEOUT);
}

}  // namespace
