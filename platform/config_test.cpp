// Parameter store against real files in a fresh board root. Images are
// checked byte for byte against images built here, with a bitwise
// CRC-16/KERMIT of our own, never the store's.
#include "platform/config.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/testing/test_board.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Records = std::vector<std::pair<std::string, std::string>>;

// CRC-16/KERMIT, bit by bit: reflected polynomial 0x8408, start 0, no final XOR.
uint16_t kermit(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int b = 0; b < 8; b++) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

TEST(ConfigCrc, IndependentCrcMatchesTheStandardCheckValue) {
  const char* s = "123456789";
  EXPECT_EQ(kermit(reinterpret_cast<const uint8_t*>(s), 9), 0x2189);
  EXPECT_EQ(EccCrc16(0, s, 9), 0x2189);
  EXPECT_EQ(EccCrc16(EccCrc16(0, s, 4), s + 4, 5), 0x2189);  // chained blocks
}

// The image the store must write: records, end header, 0xFF, generation, CRC.
Bytes image(uint16_t generation, const Records& recs) {
  Bytes img(8192, 0xFF);
  img[2] = generation & 0xFF;
  img[3] = generation >> 8;
  size_t p = 4;
  for (auto& [n, v] : recs) {
    img[p] = static_cast<uint8_t>(n.size() + 1);
    img[p + 1] = static_cast<uint8_t>(v.size() + 1);
    img[p + 2] = img[p + 3] = 0;
    std::memcpy(&img[p + 4], n.c_str(), n.size() + 1);
    std::memcpy(&img[p + 4 + n.size() + 1], v.c_str(), v.size() + 1);
    p += 4 + n.size() + v.size() + 2;
  }
  size_t zeros = recs.empty() ? 2 : 4;
  std::memset(&img[p], 0, zeros);
  uint16_t crc = kermit(img.data() + 2, 8190);
  img[0] = crc & 0xFF;
  img[1] = crc >> 8;
  return img;
}

void reseal(Bytes& img) {
  uint16_t crc = kermit(img.data() + 2, img.size() - 2);
  img[0] = crc & 0xFF;
  img[1] = crc >> 8;
}

class ConfigStore : public testing_board::BoardTest {
 protected:
  void SetUp() override {
    config_testing::forget();
    config_testing::cut_writes(-1);
    config_testing::fail_allocs(0);
  }
  void TearDown() override {
    config_testing::cut_writes(-1);
    config_testing::fail_allocs(0);
    config_testing::forget();
  }
  std::string host(int which) const { return board_.host(which == 2 ? "/home/config2" : "/home/config1"); }
  Bytes file(int which) const {
    std::string s = testing_board::slurp(host(which));
    return Bytes(s.begin(), s.end());
  }
  void put(int which, const Bytes& b) const {
    std::ofstream(host(which), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  std::string get(const char* name) const {
    char buf[128];
    int rc = ConfigGetParam(name, buf, sizeof buf);
    return rc == CONFIG_OK ? std::string(buf) : "<" + std::to_string(rc) + ">";
  }
  // Restart: the RAM copy goes, the files are loaded as at start-up.
  void restart() const {
    config_testing::forget();
    ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  }
};

TEST_F(ConfigStore, FirstStartCreatesBothFilesAsEmptyImagesOfGeneration4) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  EXPECT_EQ(file(1), image(4, {}));
  EXPECT_EQ(file(2), image(4, {}));
  for (int which : {1, 2}) {
    struct stat st;
    ASSERT_EQ(::lstat(host(which).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
  }
  EXPECT_EQ(get("IPMODE"), "<2>");
  int total = 0, used = -1;
  EXPECT_EQ(ConfigGetInfo(&total, &used), CONFIG_OK);
  EXPECT_EQ(total, 8192);
  EXPECT_EQ(used, 0);
}

TEST_F(ConfigStore, CommitsAlternateBetweenTheFilesWithTheGenerationOneHigher) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  ASSERT_EQ(ConfigSetParam("IPMODE", "LOCAL"), CONFIG_OK);
  ASSERT_EQ(ConfigSetParam("HUBPIPADDRESS", "10.10.10.2"), CONFIG_OK);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(file(2), image(5, {{"IPMODE", "LOCAL"}, {"HUBPIPADDRESS", "10.10.10.2"}}));
  EXPECT_EQ(file(1), image(4, {}));

  // A replaced value moves to the end of the list; the next commit goes to file 1.
  ASSERT_EQ(ConfigSetParam("IPMODE", "REMOTE"), CONFIG_OK);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(file(1), image(6, {{"HUBPIPADDRESS", "10.10.10.2"}, {"IPMODE", "REMOTE"}}));
  EXPECT_EQ(file(2), image(5, {{"IPMODE", "LOCAL"}, {"HUBPIPADDRESS", "10.10.10.2"}}));

  restart();
  EXPECT_EQ(get("IPMODE"), "REMOTE");
  EXPECT_EQ(get("HUBPIPADDRESS"), "10.10.10.2");
}

TEST_F(ConfigStore, AnUnchangedValueWritesNothing) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  ASSERT_EQ(ConfigSetParam("IMPEDANCE", "0000"), CONFIG_OK);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  Bytes f1 = file(1), f2 = file(2);
  unsigned long writes = config_testing::image_writes();
  ASSERT_EQ(ConfigSetParam("IMPEDANCE", "0000"), CONFIG_OK);
  EXPECT_FALSE(config_testing::uncommitted());
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(config_testing::image_writes(), writes);
  EXPECT_EQ(file(1), f1);
  EXPECT_EQ(file(2), f2);
  // A changed value waits in RAM until the commit.
  ASSERT_EQ(ConfigSetParam("IMPEDANCE", "0001"), CONFIG_OK);
  EXPECT_TRUE(config_testing::uncommitted());
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_FALSE(config_testing::uncommitted());
}

// Which of two good files loads, by generation, and what the next commit writes.
TEST_F(ConfigStore, GenerationsChooseTheFileAndWrapAfter65278) {
  struct Case {
    uint16_t g1, g2;
    int loaded;
  } cases[] = {
      {65278, 4, 2}, {4, 65278, 1}, {7, 7, 1}, {5, 6, 2}, {6, 5, 1}, {65277, 65278, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.g1 << " / " << c.g2);
    put(1, image(c.g1, {{"K", "one"}}));
    put(2, image(c.g2, {{"K", "two"}}));
    restart();
    EXPECT_EQ(get("K"), c.loaded == 1 ? "one" : "two");
  }
  // Loaded: file 2 at 65278. The commit writes file 1 as generation 4, and
  // generation 4 then wins over 65278.
  ASSERT_EQ(ConfigSetParam("K", "three"), CONFIG_OK);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(file(1), image(4, {{"K", "three"}}));
  EXPECT_EQ(file(2), image(65278, {{"K", "two"}}));
  restart();
  EXPECT_EQ(get("K"), "three");
}

// A damaged or missing file beside a good one: the good one loads and is
// copied over the other.
TEST_F(ConfigStore, ADamagedFileIsRepairedFromTheGoodOne) {
  const Bytes good = image(9, {{"HUBPIPADDRESS", "198.18.0.1"}, {"IMPEDANCE", "1000"}});
  Bytes bad_crc = good;
  bad_crc[0] ^= 0x01;
  Bytes bad_body = good;
  bad_body[20] ^= 0x40;
  Bytes gen_low = image(3, {{"HUBPIPADDRESS", "1.1.1.1"}});
  Bytes gen_high = image(65279, {{"HUBPIPADDRESS", "1.1.1.1"}});
  // A newer image with a valid CRC whose records run past byte 8191.
  Bytes runs_over(8192, 0x00);
  runs_over[2] = 10;
  for (size_t p = 4; p + 4 <= 8192; p += 200) {
    runs_over[p] = 100;
    runs_over[p + 1] = 96;
  }
  reseal(runs_over);
  Bytes marker = {'n', 'e', 'w', '_', 'c', 'o', 'n', 'f', 'i', 'g', '\n'};
  Bytes too_long = good;
  too_long.resize(9000, 0xFF);

  struct Case {
    const char* what;
    Bytes damaged;
    bool missing;
  } cases[] = {
      {"crc", bad_crc, false},          {"body", bad_body, false},     {"generation 3", gen_low, false},
      {"generation 65279", gen_high, false}, {"list past the end", runs_over, false},
      {"new file marker", marker, false}, {"9000 bytes", too_long, false}, {"missing", {}, true},
  };
  for (const Case& c : cases) {
    for (int bad : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.what << " in file " << bad);
      put(3 - bad, good);
      if (c.missing)
        ::unlink(host(bad).c_str());
      else
        put(bad, c.damaged);
      restart();
      EXPECT_EQ(get("HUBPIPADDRESS"), "198.18.0.1");
      EXPECT_EQ(get("IMPEDANCE"), "1000");
      EXPECT_EQ(file(bad), good);
      EXPECT_EQ(file(3 - bad), good);
    }
  }
}

TEST_F(ConfigStore, BothFilesDamagedAreClearedToEmptyImages) {
  put(1, {1, 2, 3});
  Bytes b = image(9, {{"K", "v"}});
  b[100] ^= 1;
  put(2, b);
  restart();
  EXPECT_EQ(get("K"), "<2>");
  EXPECT_EQ(file(1), image(4, {}));
  EXPECT_EQ(file(2), image(4, {}));
}

TEST_F(ConfigStore, ALinkInPlaceOfAFileIsNeverFollowed) {
  const std::string target = board_.host("/etc/precious");
  std::ofstream(target) << "keep me";
  ASSERT_EQ(::symlink(target.c_str(), host(1).c_str()), 0);
  put(2, image(5, {{"K", "v"}}));
  restart();
  EXPECT_EQ(get("K"), "v");
  EXPECT_EQ(testing_board::slurp(target), "keep me");
  struct stat st;
  ASSERT_EQ(::lstat(host(1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(file(1), image(5, {{"K", "v"}}));
}

TEST_F(ConfigStore, NameAndValueLimits) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  const std::string n99(99, 'N'), n100(100, 'N'), v99(99, 'v'), v100(100, 'v');
  struct Case {
    std::string name, value;
    int rc;
  } cases[] = {
      {n99, "x", CONFIG_OK}, {n100, "x", CONFIG_TOO_LONG}, {"V", v99, CONFIG_OK},
      {"W", v100, CONFIG_TOO_LONG}, {"", "x", CONFIG_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size() * 1000 + c.value.size());
    EXPECT_EQ(ConfigSetParam(c.name.c_str(), c.value.c_str()), c.rc);
  }
  EXPECT_EQ(ConfigSetParam(nullptr, "x"), CONFIG_TOO_LONG);
  EXPECT_EQ(get("W"), "<2>");

  // Buffers: the value and its NUL must take fewer than size bytes.
  struct Get {
    size_t size;
    int rc;
  } gets[] = {{101, CONFIG_OK}, {100, CONFIG_BUF_SMALL}, {1, CONFIG_BUF_SMALL}, {0, CONFIG_BUF_SMALL}};
  for (const Get& g : gets) {
    SCOPED_TRACE(g.size);
    std::string buf(128, '#');
    EXPECT_EQ(ConfigGetParam("V", buf.data(), g.size), g.rc);
    if (g.rc == CONFIG_OK)
      EXPECT_EQ(std::string(buf.c_str()), v99);
    else
      EXPECT_EQ(buf, std::string(128, '#'));  // left alone
  }
  std::string buf(128, '#');
  EXPECT_EQ(ConfigGetParamName(1, buf.data(), 100), CONFIG_BUF_SMALL);
  EXPECT_EQ(ConfigGetParamName(1, buf.data(), 101), CONFIG_OK);
  EXPECT_EQ(std::string(buf.c_str()), n99);
  EXPECT_EQ(ConfigGetParamName(2, buf.data(), 101), CONFIG_OK);
  EXPECT_EQ(std::string(buf.c_str()), "V");
  EXPECT_EQ(ConfigGetParamName(3, buf.data(), 101), CONFIG_NOT_FOUND);
  EXPECT_EQ(ConfigGetParamName(0, buf.data(), 101), CONFIG_NOT_FOUND);

  // A 99-character value is replaced and deleted; an empty value deletes.
  EXPECT_EQ(ConfigSetParam("V", "short"), CONFIG_OK);
  EXPECT_EQ(get("V"), "short");
  EXPECT_EQ(ConfigSetParam("V", v99.c_str()), CONFIG_OK);
  EXPECT_EQ(ConfigSetParam("V", ""), CONFIG_OK);
  EXPECT_EQ(get("V"), "<2>");
  EXPECT_EQ(ConfigSetParam(n99.c_str(), nullptr), CONFIG_OK);
  EXPECT_EQ(get(n99.c_str()), "<2>");
  EXPECT_EQ(ConfigSetParam("GONE", ""), CONFIG_OK);
  // Names compare exactly.
  ASSERT_EQ(ConfigSetParam("IPMODE", "LOCAL"), CONFIG_OK);
  EXPECT_EQ(get("ipmode"), "<2>");
  EXPECT_EQ(get("IPMOD"), "<2>");
}

TEST_F(ConfigStore, AFullStoreRefusesAndKeepsEveryValue) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  // Records of 4 + 9 + 90 = 103 bytes: a record fits while the list, the
  // record and the end header stay below 8192 bytes, so 79 fit (end at 8141).
  Records recs;
  int rc = CONFIG_OK;
  for (int i = 0; rc == CONFIG_OK; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "KEY%05d", i);
    std::string value(89, static_cast<char>('a' + i % 26));
    rc = ConfigSetParam(name, value.c_str());
    if (rc == CONFIG_OK) recs.push_back({name, value});
  }
  EXPECT_EQ(rc, CONFIG_FULL);
  ASSERT_EQ(recs.size(), 79u);
  int used = 0;
  ASSERT_EQ(ConfigGetInfo(nullptr, &used), CONFIG_OK);
  EXPECT_EQ(used, 79 * 103);
  // 8141 + 1 + 40 + 10 reaches 8192: refused; one character less fits.
  EXPECT_EQ(ConfigSetParam("X", std::string(40, 'x').c_str()), CONFIG_FULL);
  EXPECT_EQ(ConfigSetParam("X", std::string(39, 'x').c_str()), CONFIG_OK);
  recs.push_back({"X", std::string(39, 'x')});
  EXPECT_EQ(ConfigSetParam("Y", "y"), CONFIG_FULL);
  // A longer replacement that does not fit keeps the old value in place.
  EXPECT_EQ(ConfigSetParam("KEY00000", std::string(99, 'z').c_str()), CONFIG_FULL);
  EXPECT_EQ(get("KEY00000"), recs[0].second);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(file(2), image(5, recs));
  restart();
  for (auto& [n, v] : recs) EXPECT_EQ(get(n.c_str()), v);
  EXPECT_EQ(ConfigGetInfo(nullptr, &used), CONFIG_OK);
  EXPECT_EQ(used, 8187 - 4);
}

// A commit whose write fails or is cut returns an error; the loaded file is
// untouched and the store holds the last committed values.
TEST_F(ConfigStore, AddAppendsARecordWithoutLookingForItsName) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  const std::string c99(99, 'c'), c100(100, 'c');
  struct Case {
    const char* name;
    std::string value;
    int rc;
  } cases[] = {
      {"A", "1", CONFIG_OK},          {"A", "2", CONFIG_OK},  // a second record of the same name
      {c99.c_str(), c99, CONFIG_OK},  {c100.c_str(), "x", CONFIG_TOO_LONG},
      {"B", c100, CONFIG_TOO_LONG},   {"B", "", CONFIG_TOO_LONG},
      {"", "x", CONFIG_TOO_LONG},     {nullptr, "x", CONFIG_TOO_LONG},
  };
  Records recs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(_ConfigAddParam(c.name, c.value.c_str()), c.rc);
    if (c.rc == CONFIG_OK) recs.push_back({c.name, c.value});
  }
  EXPECT_EQ(_ConfigAddParam("B", nullptr), CONFIG_TOO_LONG);
  EXPECT_TRUE(config_testing::uncommitted());
  EXPECT_EQ(get("A"), "1") << "the first record of a name is the one read";
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(file(2), image(5, recs));

  // Filled to the list end 8141 (79 records of 103 bytes): the end plus the
  // record's characters plus 10 must stay below 8192.
  config_testing::forget();
  ASSERT_EQ(ConfigClearAll(), CONFIG_OK);
  recs.clear();
  for (int i = 0; i < 79; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "KEY%05d", i);
    recs.push_back({name, std::string(89, 'v')});
    ASSERT_EQ(_ConfigAddParam(name, recs.back().second.c_str()), CONFIG_OK) << i;
  }
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  restart();
  EXPECT_EQ(_ConfigAddParam("X", std::string(40, 'x').c_str()), CONFIG_FULL);
  EXPECT_FALSE(config_testing::uncommitted()) << "a refused add changes nothing";
  EXPECT_EQ(_ConfigAddParam("X", std::string(39, 'x').c_str()), CONFIG_OK);
  recs.push_back({"X", std::string(39, 'x')});
  EXPECT_EQ(_ConfigAddParam("Y", "y"), CONFIG_FULL);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  restart();
  int used = 0;
  ASSERT_EQ(ConfigGetInfo(nullptr, &used), CONFIG_OK);
  EXPECT_EQ(used, 8187 - 4);
  EXPECT_EQ(get("X"), std::string(39, 'x'));
}

TEST_F(ConfigStore, AFailedCommitReportsAnErrorAndKeepsTheCommittedImage) {
  struct Case {
    const char* what;
    long cut;
  } cases[] = {{"nothing written", 0}, {"header only", 4}, {"half", 4096}, {"all but the header", 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(host(1).c_str());
    ::unlink(host(2).c_str());
    restart();
    ASSERT_EQ(ConfigSetParam("K", "committed"), CONFIG_OK);
    ASSERT_EQ(ConfigCommit(), CONFIG_OK);  // file 2, generation 5
    const Bytes loaded = file(2);
    ASSERT_EQ(ConfigSetParam("K", "lost"), CONFIG_OK);
    config_testing::cut_writes(c.cut);
    EXPECT_EQ(ConfigCommit(), CONFIG_ERR_WRITE);
    config_testing::cut_writes(-1);
    EXPECT_EQ(file(2), loaded);
    EXPECT_EQ(get("K"), "committed");
    restart();
    EXPECT_EQ(get("K"), "committed");
    // Untouched when nothing was written, else repaired from file 2.
    EXPECT_EQ(file(1), c.cut == 0 ? image(4, {}) : loaded);
  }
}

TEST_F(ConfigStore, RunningOutOfMemoryIsAnErrorNotSuccess) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  // Growing the RAM copy past its first 256 bytes.
  ASSERT_EQ(ConfigSetParam("A", std::string(99, 'a').c_str()), CONFIG_OK);
  ASSERT_EQ(ConfigSetParam("B", std::string(99, 'b').c_str()), CONFIG_OK);
  config_testing::fail_allocs(1);
  EXPECT_EQ(ConfigSetParam("C", std::string(99, 'c').c_str()), CONFIG_ERR_NOMEM);
  EXPECT_EQ(get("C"), "<2>");
  EXPECT_EQ(get("B"), std::string(99, 'b'));
  // Reloading after the write: the commit reports it; the file holds the change.
  config_testing::fail_allocs(1);
  EXPECT_EQ(ConfigCommit(), CONFIG_ERR_NOMEM);
  EXPECT_EQ(get("A"), std::string(99, 'a'));  // the next operation loads again
  EXPECT_EQ(file(2), image(5, {{"A", std::string(99, 'a')}, {"B", std::string(99, 'b')}}));
}

TEST_F(ConfigStore, ClearAllWritesTwoEmptyImages) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  ASSERT_EQ(ConfigSetParam("K", "v"), CONFIG_OK);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  ASSERT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(ConfigClearAll(), CONFIG_OK);
  EXPECT_EQ(get("K"), "<2>");
  EXPECT_EQ(file(1), image(4, {}));
  EXPECT_EQ(file(2), image(4, {}));
  // When the files cannot be written the result says so.
  config_testing::cut_writes(0);
  EXPECT_NE(ConfigClearAll(), CONFIG_OK);
}

TEST_F(ConfigStore, TheFilesUnreachableLeaveNoStoreAndClearErrors) {
  ASSERT_EQ(::rmdir(board_.host("/home/http").c_str()), 0);
  ASSERT_EQ(::rmdir(board_.host("/home").c_str()), 0);
  EXPECT_NE(ConfigParamInit(), CONFIG_OK);
  char buf[16];
  EXPECT_EQ(ConfigGetParam("K", buf, sizeof buf), CONFIG_ERR_NOSTORE);
  EXPECT_EQ(ConfigSetParam("K", "v"), CONFIG_ERR_NOSTORE);
  EXPECT_EQ(ConfigGetParamName(1, buf, sizeof buf), CONFIG_ERR_NOSTORE);
  EXPECT_EQ(ConfigCommit(), CONFIG_OK);  // nothing changed
  // Once the directory is back the next operation loads.
  ASSERT_EQ(::mkdir(board_.host("/home").c_str(), 0700), 0);
  EXPECT_EQ(ConfigSetParam("K", "v"), CONFIG_OK);
  EXPECT_EQ(ConfigCommit(), CONFIG_OK);
  EXPECT_EQ(file(2), image(5, {{"K", "v"}}));
}

TEST_F(ConfigStore, MaintenanceWriteHook) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    int which, offset, length;
    const void* data;
    int rc;
  } cases[] = {
      {0, 100, 3, data, 3}, {0, 8190, 10, data, 2}, {0, 8192, 3, data, -100},
      {0, 5, 0, data, -100}, {0, 5, 3, nullptr, -100}, {0, -1, 0, nullptr, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(configTestFuncWrite(c.which, c.offset, c.data, c.length), c.rc);
  }
  EXPECT_EQ(file(1), Bytes(8192, 0xFF));
  Bytes f2 = file(2);
  EXPECT_EQ(configTestFuncWrite(1, 8190, data, 10), 2);  // which != 0: file 2
  f2[8190] = 1;
  f2[8191] = 2;
  EXPECT_EQ(file(2), f2);
  put(2, {1, 2});
  EXPECT_EQ(configTestFuncWrite(5, 0, data, 1), -4);
  ::unlink(host(2).c_str());
  EXPECT_EQ(configTestFuncWrite(2, 0, data, 1), -1);
}

// Power loss: a child process commits and is killed after the commit's
// writes have taken `cut` bytes (the image write is 4 + 8188 + 4 bytes).
// The next start loads the last committed values, never a mixture.
void kill_self() { ::raise(SIGKILL); }

TEST_F(ConfigStore, ACommitKilledAtAnyByteLoadsTheLastCommittedValues) {
  const long cuts[] = {0, 1, 2, 3, 4, 5, 6, 50, 255, 256, 4096, 8000, 8191, 8192, 8193, 8194, 8195, 8196};
  for (long cut : cuts) {
    SCOPED_TRACE(cut);
    ::unlink(host(1).c_str());
    ::unlink(host(2).c_str());
    restart();
    ASSERT_EQ(ConfigSetParam("A", "old"), CONFIG_OK);
    ASSERT_EQ(ConfigSetParam("B", "old"), CONFIG_OK);
    ASSERT_EQ(ConfigCommit(), CONFIG_OK);
    ASSERT_EQ(ConfigSetParam("A", "v2"), CONFIG_OK);
    ASSERT_EQ(ConfigSetParam("B", "v2"), CONFIG_OK);
    ASSERT_EQ(ConfigCommit(), CONFIG_OK);  // loaded: file 1 (6); file 2 holds "old" (5)
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ConfigSetParam("A", "new");
      ConfigSetParam("B", "new");
      config_testing::cut_writes(cut, kill_self);
      ConfigCommit();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    bool complete = cut >= 8196;
    if (complete)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    restart();
    const char* want = complete ? "new" : "v2";
    EXPECT_EQ(get("A"), want);
    EXPECT_EQ(get("B"), want);
    EXPECT_EQ(file(complete ? 2 : 1), image(complete ? 7 : 6, {{"A", want}, {"B", want}}));
  }
}

// The same with a real kill at an unknown moment of a child committing in a loop.
TEST_F(ConfigStore, AChildKilledWhileCommittingLeavesAConsistentStore) {
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      config_testing::forget();
      for (int i = 0;; i++) {
        std::string v = std::to_string(round * 100000 + i);
        ConfigSetParam("A", v.c_str());
        ConfigSetParam("B", v.c_str());
        ConfigCommit();
      }
    }
    ::usleep(20000 + round * 7919);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    restart();
    std::string a = get("A");
    EXPECT_EQ(a, get("B"));
    if (a != "<2>") {
      long n = std::stol(a);
      EXPECT_LE(n / 100000, round);  // this round's value or an earlier one
      EXPECT_GE(n, 0);
    }
  }
  // Both files good afterwards (repaired where needed).
  for (int which : {1, 2}) {
    Bytes f = file(which);
    ASSERT_EQ(f.size(), 8192u);
    EXPECT_EQ(f[0] | f[1] << 8, kermit(f.data() + 2, 8190));
  }
}

// Two threads set and commit while a third reads; the files end consistent.
TEST(ConfigConcurrency, TwoWritersAndAReaderEndWithConsistentFiles) {
  testing_board::BoardRoot board;
  config_testing::forget();
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  constexpr int kRounds = 150;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, failures{0};
  auto writer = [&](const char* own, const char* other_tag) {
    for (int i = 0; i < kRounds; i++) {
      std::string v = std::to_string(i);
      if (ConfigSetParam(own, v.c_str()) != CONFIG_OK) failures++;
      std::string shared = std::string(other_tag) + v;
      if (ConfigSetParam("SHARED", shared.c_str()) != CONFIG_OK) failures++;
      if (ConfigCommit() != CONFIG_OK) failures++;
    }
  };
  std::thread reader([&] {
    char buf[100], name[100];
    while (!done.load()) {
      for (const char* k : {"W1", "W2"}) {
        int rc = ConfigGetParam(k, buf, sizeof buf);
        if (rc == CONFIG_OK) {
          char* end;
          long n = std::strtol(buf, &end, 10);
          if (*end || n < 0 || n >= kRounds) bad_reads++;
        } else if (rc != CONFIG_NOT_FOUND) {
          bad_reads++;
        }
      }
      for (int n = 1; ConfigGetParamName(n, name, sizeof name) == CONFIG_OK; n++) {
        if (std::strcmp(name, "W1") && std::strcmp(name, "W2") && std::strcmp(name, "SHARED")) bad_reads++;
      }
      int used = 0;
      if (ConfigGetInfo(nullptr, &used) != CONFIG_OK || used < 0 || used > 8188) bad_reads++;
    }
  });
  std::thread w1(writer, "W1", "a");
  std::thread w2(writer, "W2", "b");
  w1.join();
  w2.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);

  // Both files are good images one generation apart; the newer one holds
  // the last values of both writers.
  std::string f1 = testing_board::slurp(board.host("/home/config1"));
  std::string f2 = testing_board::slurp(board.host("/home/config2"));
  ASSERT_EQ(f1.size(), 8192u);
  ASSERT_EQ(f2.size(), 8192u);
  auto gen = [](const std::string& f) {
    auto p = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_EQ(p[0] | p[1] << 8, kermit(p + 2, 8190));
    return p[2] | p[3] << 8;
  };
  int g1 = gen(f1), g2 = gen(f2);
  EXPECT_EQ(std::abs(g1 - g2), 1);
  config_testing::forget();
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  char buf[100];
  ASSERT_EQ(ConfigGetParam("W1", buf, sizeof buf), CONFIG_OK);
  EXPECT_STREQ(buf, std::to_string(kRounds - 1).c_str());
  ASSERT_EQ(ConfigGetParam("W2", buf, sizeof buf), CONFIG_OK);
  EXPECT_STREQ(buf, std::to_string(kRounds - 1).c_str());
  ASSERT_EQ(ConfigGetParam("SHARED", buf, sizeof buf), CONFIG_OK);
  std::string s = buf;
  EXPECT_TRUE(s == "a" + std::to_string(kRounds - 1) || s == "b" + std::to_string(kRounds - 1)) << s;
  config_testing::forget();
}

}  // namespace

namespace {

// A child forked while other threads take and wait for the store gets the
// store: the lock is neither held by nor queued for a thread it lacks.
TEST_F(ConfigStore, AChildForkedWhileThreadsUseTheStoreCanUseIt) {
  config_testing::hold_across_fork();
  ASSERT_EQ(ConfigParamInit(), CONFIG_OK);
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; t++)
    users.emplace_back([&stop, t] {
      char buf[32];
      for (int i = 0; !stop; i++) {
        std::string v = std::to_string(i);
        ConfigSetParam(t == 0 ? "A" : "B", v.c_str());
        ConfigGetParam("A", buf, sizeof buf);
      }
    });
  int stuck = 0;
  for (int round = 0; round < 40; round++) {
    pid_t pid = ::fork();
    if (pid == 0) {
      char buf[32];
      ConfigSetParam("C", "child");
      ::_exit(ConfigGetParam("C", buf, sizeof buf) == CONFIG_OK && std::strcmp(buf, "child") == 0 ? 0 : 1);
    }
    if (pid < 0) {
      ADD_FAILURE() << "fork";
      break;
    }
    int status = -1;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; i++) ::usleep(10000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      stuck++;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round;
  }
  stop = true;
  for (auto& u : users) u.join();
  EXPECT_EQ(stuck, 0) << "children that never got the store";
}

}  // namespace
