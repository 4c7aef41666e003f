// Tests: the board kernel's private requests against its model.
#include "platform/kpriv.h"

#include <cerrno>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

// A fresh board root and a kernel just booted: no tags, offsets or names.
class KprivTest : public testing_board::BoardTest {
 protected:
  // ASSERT ends the test if the reset fails, since leftover tags or names would change the
  // listings and counts checked below.
  void SetUp() override { ASSERT_EQ(sim::run_ctl("kpriv reset"), "ok\n"); }
};

std::vector<std::string> records_with(const std::string& prefix) {
  std::vector<std::string> out;
  // rfind from position 0 can match only at the start, so this keeps the records that begin with
  // prefix, in their recorded order.
  for (auto& r : sim::records())
    if (r.rfind(prefix, 0) == 0) out.push_back(r);
  return out;
}

TEST_F(KprivTest, VlanTagRoundTripAndByteOrders) {
  // Both outputs start at 9, a value none of the later checks expects, so a read that filled
  // nothing would show.
  uint8_t prio = 9;
  uint16_t vid = 9;
  EXPECT_EQ(getvlantag(0, &prio, &vid), -3) << "untagged read is refused";
  EXPECT_EQ(setvlantag(0, 5, 100), 0);
  // 5 << 13 is 0xa000, and VLAN 100 adds 0x64.
  EXPECT_EQ(records_with("kpriv vlan set"), std::vector<std::string>{"kpriv vlan set eth0 word 0x0000a064"});
  EXPECT_EQ(getvlantag(0, &prio, &vid), 0);
  EXPECT_EQ(prio, 5);
  EXPECT_EQ(vid, 100);
  EXPECT_EQ(getvlantag(0, nullptr, nullptr), 0);
  EXPECT_EQ(getvlantag(1, &prio, &vid), -3) << "wan0 keeps its own tag";
  // The largest values that fit the three priority bits and the twelve id bits.
  EXPECT_EQ(setvlantag(1, 7, 4095), 0);
  EXPECT_EQ(getvlantag(1, &prio, &vid), 0);
  EXPECT_EQ(prio, 7);
  EXPECT_EQ(vid, 4095);
  EXPECT_EQ(resetvlantag(0), 0);
  EXPECT_EQ(getvlantag(0, &prio, &vid), -3);
  // Resetting eth0 must leave the tag of wan0 in place.
  EXPECT_EQ(getvlantag(1, &prio, &vid), 0);
  // The calls run while the array is filled; each names an interface that vlan_if does not know.
  struct Case {
    int got;
  } other[] = {{getvlantag(2, &prio, &vid)}, {setvlantag(2, 1, 1)}, {resetvlantag(-1)}};
  for (auto& c : other) EXPECT_EQ(c.got, -1);
}

TEST_F(KprivTest, ClockOffsetIsKeptBigEndian) {
  // A negative offset travels as two's complement: 2^32 - 3600 is 0xfffff1f0.
  EXPECT_EQ(settimedifference(-3600), 0);
  EXPECT_EQ(settimedifference(7), 0);
  EXPECT_EQ(records_with("kpriv clock"),
            (std::vector<std::string>{"kpriv clock offset -3600 bytes ff ff f1 f0",
                                      "kpriv clock offset 7 bytes 00 00 00 07"}));
  // The model adds the offsets up, -3600 + 7 = -3593, and keeps the latest one apart.
  EXPECT_NE(sim::run_ctl("kpriv").find("clock offset last 7 total -3593"), std::string::npos);
}

TEST_F(KprivTest, ThreadNameRegistry) {
  ASSERT_EQ(setthreadname("main"), 0);
  // The command block: buffer word and length most significant byte first.
  auto blocks = records_with("kpriv block");
  ASSERT_EQ(blocks.size(), 1u);
  unsigned cmd, b[8];
  // One command byte and the eight bytes behind it, so b[0] to b[3] are the buffer word and b[4]
  // to b[7] the length.
  ASSERT_EQ(std::sscanf(blocks[0].c_str(), "kpriv block %x %x %x %x %x %x %x %x %x", &cmd, &b[0], &b[1],
                        &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]),
            9);
  EXPECT_EQ(cmd, 0u);
  // Four characters of "main" plus eight bytes of ids.
  EXPECT_EQ(b[4] << 24 | b[5] << 16 | b[6] << 8 | b[7], 12u) << "length = 4 + 8";
  EXPECT_NE(b[0], 0u) << "buffer word in the high byte first";

  // Two more threads alive at once (an ended thread's id may come back).
  std::promise<void> done;
  // A shared future lets both threads wait for the one signal given near the end of the test.
  std::shared_future<void> go = done.get_future().share();
  std::promise<uint32_t> tx_id, tcp_id;
  std::thread tx([&] {
    setthreadname("ptPktRxThread");
    setthreadname("ptPktTxThread");  // same thread again: renamed
    tx_id.set_value(kpriv_self());
    go.wait();
  });
  // Waits until tx has registered before tcp is started, which fixes the order of the listing
  // checked below.
  uint32_t tx_tid = tx_id.get_future().get();
  std::thread tcp([&] {
    setthreadname("TcpLine_Task");
    tcp_id.set_value(kpriv_self());
    go.wait();
  });
  uint32_t other_tid = tcp_id.get_future().get();
  EXPECT_NE(tx_tid, other_tid);

  // The console's listing: ~index until the first refusal.
  std::vector<std::string> listed;
  for (uint32_t i = 0;; i++) {
    // Index 0 is asked for as 0xFFFFFFFF. The call overwrites key with the process id and len with
    // the name's length, so both are set anew in each round.
    uint32_t key = ~i, len = 256;
    char name[256];
    if (getthreadname(&key, name, &len) != 0) break;
    EXPECT_EQ(key, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(len, std::string(name).size());
    listed.push_back(name);
  }
  // A second registration by the same thread replaces its name and adds no entry.
  EXPECT_EQ(listed, (std::vector<std::string>{"main", "ptPktTxThread", "TcpLine_Task"}));

  // A small room: the copy stays inside it, the length is the name's.
  uint32_t key = ~1u, len = 4;
  char small[4];
  EXPECT_EQ(getthreadname(&key, small, &len), 0);
  EXPECT_STREQ(small, "ptP");
  EXPECT_EQ(len, 4u) << "the length the kernel wrote back";

  EXPECT_EQ(delthreadname(other_tid), 0) << "by thread id";
  EXPECT_EQ(delthreadname(0), 0) << "own entry";
  EXPECT_EQ(delthreadname(0), -2) << "already gone";
  // The refused second delete is recorded as well, hence two.
  EXPECT_EQ(records_with("delthreadname 0 pid=").size(), 2u);
  EXPECT_EQ(records_with("delthreadname " + std::to_string(other_tid)).size(), 1u);
  EXPECT_EQ(records_with("setthreadname main pid=" + std::to_string(getpid())).size(), 1u);
  // With the other two entries gone, the thread still waiting has moved up to index 0.
  key = ~0u;
  len = 256;
  char name[256];
  EXPECT_EQ(getthreadname(&key, name, &len), 0);
  EXPECT_STREQ(name, "ptPktTxThread");
  key = ~1u;
  EXPECT_EQ(getthreadname(&key, name, &len), -3);
  // The null name is turned down before any request is made.
  EXPECT_EQ(getthreadname(&key, nullptr, &len), -1);

  std::string longname(300, 'n');
  EXPECT_EQ(setthreadname(longname.c_str()), 0);
  // The main thread was deleted above, so its new entry comes after the one left, at index 1.
  key = ~1u;
  len = 256;
  EXPECT_EQ(getthreadname(&key, name, &len), 0);
  EXPECT_EQ(len, 255u) << "names are cut to 255 characters";
  // Both threads block in go.wait(), so the signal has to come before the joins or they would
  // never return.
  done.set_value();
  tx.join();
  tcp.join();
}

TEST_F(KprivTest, RevisionAndDspMemoryAreas) {
  board_.write_conf({{"msp_notused_base", "0x0c000000"}, {"msp_notused_size", "0x200000"}});
  EXPECT_EQ(setrevision("DAXL8-6.1Ga"), 0);
  EXPECT_NE(sim::run_ctl("kpriv").find("revision DAXL8-6.1Ga"), std::string::npos);
  uint32_t a = 0, s = 0;
  EXPECT_EQ(getmemorymspnotused(&a, &s), 0);
  EXPECT_EQ(a, 0x0c000000u);
  EXPECT_EQ(s, 0x200000u);
  // Only the unused area was configured above, so the values expected for this one are the model's
  // own. Either output may be null without affecting the other.
  EXPECT_EQ(getmemorymspsmi(&a, nullptr), 0);
  EXPECT_EQ(a, 0x08000000u);
  EXPECT_EQ(getmemorymspsmi(nullptr, &s), 0);
  EXPECT_EQ(s, 0x10000u);
}

// The gateway request is the board kernel's: an interface without a default
// route (here one that does not exist) is refused, never answered by the
// host kernel's bridge request of the same number.
TEST_F(KprivTest, GatewayRequestWithoutDefaultRouteIsRefused) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  ifreq r{};
  std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", "nosuch0");
  // Cleared first so that ENOENT can only come from this request.
  errno = 0;
  EXPECT_EQ(bsp::sock_ioctl(s, KPRIV_GET_GATEWAY, &r), -1);
  EXPECT_EQ(errno, ENOENT);
  ::close(s);
}

}  // namespace
