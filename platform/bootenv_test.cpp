// Tests: the boot environment and flash access against the simulated device.
#include "platform/bootenv.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/bsp.h"
#include "board/sim/board.h"
#include "board/testing/test_board.h"

namespace {

// Drives the boot environment calls against a simulated board whose flash is an image file. Each
// test builds its own board from this configuration and clears the shared descriptor, so the first
// call opens the new device. Tests that must prove something was stored call restart() before
// reading, which makes the driver load the flash again. Raw ioctls cover the network, MAC and
// server records, which share their data with the variables.
const std::map<std::string, std::string> kConf = {
    {"ipaddr", "198.18.0.2"}, {"gatewayip", "198.18.0.1"}, {"netmask", "255.255.255.0"},
    {"mac", "02:da:00:00:00:02"}, {"board_version", "ARMBOOT 1.1.0 (rev 3)"}};

class BootEnvTest : public ::testing::Test {
 protected:
  // The board is built first, then the descriptor is forgotten; one kept from an earlier test
  // would bypass this board.
  BootEnvTest() : board_(kConf) { g_fdEnvMan = -1; }
  // A start of the program on the same board: the driver reads the flash again.
  void restart() {
    board_.write_conf(kConf);
    g_fdEnvMan = -1;
  }
  std::string get(const char* name) {
    char n[kBootEnvText] = {}, v[kBootEnvText] = {};
    std::snprintf(n, sizeof n, "%s", name);
    // The marker keeps a refused read apart from a variable that reads as empty text.
    return getbootenv(n, v, -1) == 0 ? v : "<none>";
  }
  // The request 0 record as dotted texts.
  std::vector<std::string> net() {
    uint32_t w[3] = {};
    // An unreadable record gives an empty list, which the network test compares against.
    if (bsp::dev_ioctl(env_getEnvFd(), BOOTENV_GET_NET, w) != 0) return {};
    std::vector<std::string> out;
    for (uint32_t h : w) {
      in_addr a{htonl(h)};
      // inet_ntoa reuses one static buffer, so each text is copied into the vector before the next
      // call overwrites it.
      out.push_back(inet_ntoa(a));
    }
    return out;
  }
  testing_board::BoardRoot board_;
};

TEST_F(BootEnvTest, ByNameAndByIndex) {
  char n[kBootEnvText] = "board_version", v[kBootEnvText] = "junk";
  EXPECT_EQ(getbootenv(n, v, -1), 0);
  EXPECT_STREQ(v, "ARMBOOT 1.1.0 (rev 3)");

  std::strcpy(n, "nosuchvar");
  std::strcpy(v, "junk");
  EXPECT_EQ(getbootenv(n, v, -1), -3);
  EXPECT_STREQ(v, "") << "a refused read leaves the value empty";

  // Walk by index: every variable once, then a refusal past the last.
  std::vector<std::string> names;
  for (int i = 0;; i++) {
    // Cleared each round, so a name left from the round before cannot be taken for a new one.
    n[0] = '\0';
    if (getbootenv(n, v, i) != 0) break;
    names.push_back(n);
    EXPECT_EQ(get(n), v) << "index " << i << " and name read alike";
  }
  // The configured mac shows up under the name ethaddr.
  EXPECT_EQ(names, (std::vector<std::string>{"ipaddr", "gatewayip", "netmask", "ethaddr",
                                            "board_version"}));
  // Five names were found, so this asks for index 10: well past the end is refused just like the
  // first index past it.
  EXPECT_EQ(getbootenv(n, v, static_cast<int>(names.size()) + 5), -3);
}

TEST_F(BootEnvTest, ResultCodes) {
  EXPECT_EQ(setbootenv("", "1"), -1);
  EXPECT_EQ(g_fdEnvMan, -1) << "refused before the device is opened";
  char n[kBootEnvText] = "ipaddr", v[kBootEnvText];
  std::string longer(300, 'x');
  struct Case {
    const char* what;
    // The calls run in order while the array is built; the loop below only compares the results.
    int got, want;
  } cases[] = {
      {"get without name buffer", getbootenv(nullptr, v, -1), -1},
      {"get without value buffer", getbootenv(n, nullptr, -1), -1},
      {"set without name", setbootenv(nullptr, "1"), -1},
      {"set empty name", setbootenv("", "1"), -1},
      {"set without value", setbootenv("x", nullptr), -1},
      {"set too long a value", setbootenv("x", longer.c_str()), -1},
      {"set a name with '='", setbootenv("a=b", "1"), -3},
      {"emac without buffer", getemacreg(nullptr), -1},
      {"emac refused by the driver", getemacreg(v), -3},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(get("x"), "<none>") << "a refused write stores nothing";

  EXPECT_EQ(setbootenv("bootcmd", "bootmsp i"), 0);
  EXPECT_EQ(get("bootcmd"), "bootmsp i");
  EXPECT_EQ(setbootenv("bootcmd", ""), 0) << "an empty value removes the variable";
  EXPECT_EQ(get("bootcmd"), "<none>");
}

TEST_F(BootEnvTest, MissingDeviceThenRetry) {
  // Hides the device, so every call must report its own no-device code: -2 for variables and the
  // EMAC request, -1 for flash.
  board_.write_conf({{"absent", "/dev/bootenv"}});
  char n[kBootEnvText] = "ipaddr", v[kBootEnvText];
  uint8_t buf[16];
  EXPECT_EQ(env_getEnvFd(), -1);
  EXPECT_EQ(getbootenv(n, v, -1), -2);
  EXPECT_EQ(setbootenv("a", "b"), -2);
  EXPECT_EQ(getflashsectorsize(0), -1);
  EXPECT_EQ(getflashsectorenv(), -1);
  EXPECT_EQ(getflashsectordata(0, sizeof buf, buf), -1);
  EXPECT_EQ(setflashsectordata(0, sizeof buf, buf), -1);
  EXPECT_EQ(getemacreg(buf), -2);
  // The device appears: the next call opens it.
  board_.write_conf(kConf);
  EXPECT_EQ(getbootenv(n, v, -1), 0);
  EXPECT_STREQ(v, "198.18.0.2");
  EXPECT_GE(g_fdEnvMan, 0);
}

TEST_F(BootEnvTest, FlashGeometry) {
  struct Case {
    uint32_t offset;
    // The offsets sit on the edges: 0x1FFF ends the first 8 KB sector, 0x10000 starts the 64 KB
    // ones, 0x1FFFFF is the last byte of the 2 MB flash and 0x200000 the first beyond it.
    int size;
  } cases[] = {{0, 0x2000},        {0x1FFF, 0x2000},   {0xE000, 0x2000}, {0x10000, 0x10000},
               {0x1FFFFF, 0x10000}, {0x200000, -2},     {0xFFFFFFFF, -2}};
  for (auto& c : cases) EXPECT_EQ(getflashsectorsize(c.offset), c.size) << std::hex << c.offset;
  int env = getflashsectorenv();
  EXPECT_EQ(env, 0x20000);
  EXPECT_GT(getflashsectorsize(static_cast<uint32_t>(env)), 0);
}

TEST_F(BootEnvTest, FlashDataThroughTheImage) {
  // A heap buffer: its 64-bit address cannot ride in the 32-bit word itself.
  std::vector<uint8_t> out(5000), in(5000);
  // The pattern repeats only after 256 bytes, so data shifted by a few bytes would not compare
  // equal.
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_EQ(setflashsectordata(0x40000, 5000, out.data()), 5000);
  EXPECT_EQ(getflashsectordata(0x40000, 5000, in.data()), 5000);
  EXPECT_EQ(in, out);
  // The bytes are in the image file where the driver says.
  std::string img = testing_board::slurp(board_.host("/flash.img"));
  ASSERT_EQ(img.size(), 0x200000u);
  EXPECT_EQ(std::memcmp(img.data() + 0x40000, out.data(), out.size()), 0);
  // Erased flash reads 0xFF; a read at the end is cut to the flash.
  EXPECT_EQ(getflashsectordata(0x1FFFF0, 64, in.data()), 16);
  EXPECT_EQ(in[0], 0xFF);
  EXPECT_EQ(getflashsectordata(0x200000, 4, in.data()), -2);
  EXPECT_EQ(setflashsectordata(0x200000, 4, out.data()), -1) << "the refused ioctl's result";
}

TEST_F(BootEnvTest, NetworkRecordAndVariablesAreOne) {
  EXPECT_EQ(net(), (std::vector<std::string>{"198.18.0.2", "198.18.0.1", "255.255.255.0"}));
  // Request 1 writes; the variables read it back at the next start.
  in_addr a{}, g{}, m{};
  inet_aton("198.18.0.77", &a);
  inet_aton("198.18.0.254", &g);
  inet_aton("255.255.0.0", &m);
  // The record holds host-order words, while inet_aton stores network order.
  uint32_t w[3] = {ntohl(a.s_addr), ntohl(g.s_addr), ntohl(m.s_addr)};
  ASSERT_EQ(bsp::dev_ioctl(env_getEnvFd(), BOOTENV_SET_NET, w), 0);
  restart();
  EXPECT_EQ(get("ipaddr"), "198.18.0.77");
  EXPECT_EQ(get("gatewayip"), "198.18.0.254");
  EXPECT_EQ(get("netmask"), "255.255.0.0");
  // And the other way: a variable written is what request 0 reads next time.
  ASSERT_EQ(setbootenv("ipaddr", "198.18.0.9"), 0);
  restart();
  EXPECT_EQ(net(), (std::vector<std::string>{"198.18.0.9", "198.18.0.254", "255.255.0.0"}));
  // A variable that is not an address makes the record unreadable.
  ASSERT_EQ(setbootenv("netmask", "none"), 0);
  // No restart comes between: the bad netmask makes request 0 fail at once.
  EXPECT_EQ(net(), std::vector<std::string>{});
}

TEST_F(BootEnvTest, MacAndServerRecords) {
  uint8_t mac[8] = {};
  ASSERT_EQ(bsp::dev_ioctl(env_getEnvFd(), BOOTENV_GET_MAC, mac), 0);
  // The record is eight bytes long: six of MAC, then two zero bytes.
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 8), (std::vector<uint8_t>{2, 0xda, 0, 0, 0, 2, 0, 0}));
  uint8_t nm[8] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
  ASSERT_EQ(bsp::dev_ioctl(env_getEnvFd(), BOOTENV_SET_MAC, nm), 0);
  EXPECT_EQ(get("ethaddr"), "00:1a:2b:3c:4d:5e");

  uint32_t s = 0;
  EXPECT_NE(bsp::dev_ioctl(env_getEnvFd(), BOOTENV_GET_SERVER, &s), 0) << "no server stored yet";
  s = 0xC6120001;  // 198.18.0.1 in host order
  ASSERT_EQ(bsp::dev_ioctl(env_getEnvFd(), BOOTENV_SET_SERVER, &s), 0);
  restart();
  EXPECT_EQ(get("serverip"), "198.18.0.1");
  // Starts at zero, so the match below can only come from the driver.
  uint32_t r = 0;
  ASSERT_EQ(bsp::dev_ioctl(env_getEnvFd(), BOOTENV_GET_SERVER, &r), 0);
  EXPECT_EQ(r, 0xC6120001u);
}

TEST_F(BootEnvTest, CorruptEnvironmentSectorFallsBackToDefaults) {
  ASSERT_EQ(setbootenv("ipaddr", "198.18.0.50"), 0);
  uint8_t junk[4] = {1, 2, 3, 4};
  // Four bytes written over the start of the sector are enough to break its CRC.
  ASSERT_EQ(setflashsectordata(static_cast<uint32_t>(getflashsectorenv()), 4, junk), 4);
  EXPECT_EQ(get("ipaddr"), "198.18.0.2") << "a bad CRC gives the built-in environment";
  EXPECT_EQ(setbootenv("ipaddr", "198.18.0.51"), 0);
  // Reading after a restart shows that the repaired sector is in the flash, not just in the
  // driver's memory.
  restart();
  EXPECT_EQ(get("ipaddr"), "198.18.0.51") << "a write repairs the sector";
}

}  // namespace
