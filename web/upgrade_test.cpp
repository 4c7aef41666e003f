// The web upload path into the installer, piece by piece as the web server
// hands it over: firmware names, staging, installation, refusals, uploads
// cut short or not storable, voice prompts, and the main loop given back.
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/base/gw_board.h"
#include "core/base/gw_reset.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "web/http.h"
#include "web/http_ports.h"
#include "web/testing/fw_fixture.h"
#include "web/upgrade.h"
#include "web/web_callbacks.h"
#include "web/web_if.h"

using namespace fwtest;

namespace {

// Plays the web server's part: it feeds _UploadCallback and _UploadAbort by hand and judges the
// outcome by the result code, the files left on the board tree and the idle state. The first two
// tests check the name helpers alone. The rest use the Upload fixture, whose upload() cuts a file
// into flagged pieces and whose expect_idle() checks that claim, hold and watchdog are back. Tests
// that need an unfinished upload call _UploadCallback directly. The upload state is global and
// outlives a test, so the fixture clears it on both sides.
TEST(FirmwareName, MaskComparison) {
  struct Case {
    const char* name;
    const char* mask;
    int match;
  } cases[] = {
      {"ab41G-1.rom", "??41G*", 1}, {"ZV41g____,rom", "??41G*", 1}, {"xx41G", "??41G*", 0} /* the mask may not be longer */,
      {"42G.rom", "??41G*", 0},     {"ab41", "??41G*", 0},          {"ab41G", "", 0},
      {"ab41X.rom", "??41G*", 0},   {"ab41Grest", "??41G", 1},      {"abc41G", "??41G*", 0},
  };
  for (auto& c : cases) EXPECT_EQ(c.match, _HttpFileNameCompare(c.name, c.mask)) << c.name << " " << c.mask;
}

// The result and the extracted name are separate outcomes: "firmware" is copied out whole yet
// returns 0 because it has no dot. In "C:\" the name starts right after the last separator, which
// is also the end of the text, so the output is empty.
TEST(FirmwareName, BrowserFileName) {
  struct Case {
    const char* sent;
    const char* base;
    int result;
  } cases[] = {
      {"D:\\dir\\ZV41G.rom", "ZV41G.rom", 1}, {"\"fw.rom\"", "fw.rom", 1}, {"dir/sub/c.rom\r\nnext", "c.rom", 1},
      {"firmware", "firmware", 0},            {"C:\\", "", 0},
  };
  for (auto& c : cases) {
    char out[64];
    EXPECT_EQ(c.result, _HttpGetFileName(c.sent, out, sizeof out)) << c.sent;
    EXPECT_STREQ(c.base, out);
  }
}

// Fixture for the callback tests. FwBoard supplies the board files and the helpers to write and
// read them; this class adds the global download state that the callback shares with the other
// download paths.
class Upload : public FwBoard {
 protected:
  void SetUp() override {
    FwBoard::SetUp();
    // The claim is freed and the watchdog enabled by hand, so that the values expect_idle()
    // compares come from the test's own upload and not from what ran before.
    g_bDownloading = 0;
    WatchdogEnable();
  }
  // Some tests leave an upload open on purpose; the web reset ends it, so its claim and hold do
  // not reach the next test.
  void TearDown() override { HttpWebReset(); }
  // Hands the file over as the web server does: 1024-byte pieces, the
  // first flagged 1, the last 2; the last call's result.
  int upload(const char* name, const std::string& file, int type = 0, int value = 0, size_t piece = 1024) {
    // The value of the last call wins. After a refusal the remaining pieces are still sent, as a
    // browser would, and _UploadCallback answers 0 to them because no upload is open.
    int rc = 0;
    size_t at = 0;
    // The body runs once even for an empty file, giving a single call of length 0 with both flags
    // set.
    do {
      size_t n = std::min(piece, file.size() - at);
      // A file that fits in one piece gets 1 | 2 = 3. With 2500 bytes and pieces of 1024 the flags
      // are 1, 0 and 2, the last piece being 452 bytes.
      uint8_t flags = (at == 0 ? 1 : 0) | (at + n == file.size() ? 2 : 0);
      rc = _UploadCallback(type, value, name, flags, reinterpret_cast<const uint8_t*>(file.data()) + at,
                           static_cast<int>(n));
      at += n;
    } while (at < file.size());
    return rc;
  }
  // All three must hold together: the claim is free, no hold is counted, and the last release has
  // switched the watchdog on. A path that forgets UpgradeRelease fails the second and third checks
  // even when its claim is gone.
  void expect_idle() {
    EXPECT_EQ(0, g_bDownloading.load());
    EXPECT_FALSE(UpgradeHoldsMainLoop());
    EXPECT_EQ(1, g_bWatchdog.load());
  }
};

TEST_F(Upload, FirmwareInstallsAndGivesTheMainLoopBack) {
  write("/home/ZV41G____,rom", "older firmware");
  write("/home/ab41Gold.rom", "older too");
  write("/home/keep.txt", "other");
  std::string app = pattern(200000, 5);
  std::string fw = container({{MERGE_TYPE_APP, app, ""}, {MERGE_TYPE_CONFIG, "n=1", "n.conf"}});
  ASSERT_EQ(1, upload("D:\\fw\\ab41G-1.rom", fw));
  EXPECT_TRUE(app == read(kRomSlot1));
  EXPECT_EQ("n=1", read("/etc/n.conf"));
  EXPECT_FALSE(exists("/home/ab41G-1.rom"));  // removed after the installation
  EXPECT_FALSE(exists("/home/ZV41G____,rom"));
  EXPECT_FALSE(exists("/home/ab41Gold.rom"));
  EXPECT_EQ("other", read("/home/keep.txt"));
  expect_idle();
}

TEST_F(Upload, StagesSixtyFourKilobytesBeforeWriting) {
  std::string fw = container({{MERGE_TYPE_APP, pattern(150000, 6), ""}});
  auto piece = [&](size_t at, uint8_t flags) {
    return _UploadCallback(0, 0, "zz41G.rom", flags, reinterpret_cast<const uint8_t*>(fw.data()) + at, 1024);
  };
  ASSERT_EQ(1024, piece(0, 1));
  // Pieces 0 to 62 add up to 63 * 1024 = 64512 bytes, still within the 65535 that
  // _DownloadProcessChunk holds back, so the calls return their own length.
  for (size_t i = 1; i < 63; i++) ASSERT_EQ(1024, piece(i * 1024, 0));
  struct stat st{};
  // The file exists from the first piece on, since opening creates it; its size alone shows
  // whether anything was flushed.
  ASSERT_EQ(0, ::stat(host("/home/zz41G.rom").c_str(), &st));
  EXPECT_EQ(0, st.st_size);  // 63 KiB staged, nothing written yet
  EXPECT_TRUE(UpgradeHoldsMainLoop());
  EXPECT_EQ(0, g_bWatchdog.load());
  // The 64th piece brings the buffer to 65536, which triggers a full write, and the return value
  // changes from the piece length to the bytes written.
  EXPECT_EQ(65536, piece(63 * 1024, 0));
  ASSERT_EQ(0, ::stat(host("/home/zz41G.rom").c_str(), &st));
  EXPECT_EQ(65536, st.st_size);
}

TEST_F(Upload, OutcomesOfTheLastPiece) {
  std::string good = container({{MERGE_TYPE_CONFIG, "ok", "ok.conf"}});
  struct Case {
    const char* what;
    const char* name;
    std::string file;
    size_t piece;
    int result;
  } cases[] = {
      {"one piece", "xx41G.rom", good, 1024, 1},
      {"a name without a dot is still a firmware name", "xx41Gfw", good, 7, 1},
      {"no firmware name of this board", "42G.rom", good, 1024, -1},
      {"damaged container", "xx41G.rom", container({{MERGE_TYPE_CONFIG, "ok", "ok.conf"}}, {1, -1, 1, 0}), 1024, 0},
      {"another board revision", "xx41G.rom", container({{MERGE_TYPE_CONFIG, "ok", "ok.conf"}}, {0}), 1024, -2},
      {"a name that is no file name", "xx41G;rm.rom", good, 1024, 0},
  };
  g_oBoardIssue = 5;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what an earlier row installed, so the existence check below speaks for this row
    // alone.
    std::remove(host("/etc/ok.conf").c_str());
    // The name that is no firmware name is received in full and gives -1 in _DownloadTerminate,
    // after its file is removed. The name with a semicolon gives 0 because it is refused before
    // the claim and no file is opened.
    EXPECT_EQ(c.result, upload(c.name, c.file, 0, 0, c.piece));
    EXPECT_EQ(c.result == 1, exists("/etc/ok.conf"));
    EXPECT_FALSE(exists(std::string("/home/") + c.name));
    expect_idle();
  }
}

TEST_F(Upload, WithoutARomCodeNothingIsFirmwareAndNothingIsSwept) {
  FTP_ROM_FILENAME[0] = '\0';
  write("/home/config1", "store");
  write("/home/ab41G.rom", "older");
  EXPECT_EQ(-1, upload("xx41G.rom", container({{MERGE_TYPE_CONFIG, "w", "w.conf"}})));
  EXPECT_EQ("store", read("/home/config1"));
  EXPECT_EQ("older", read("/home/ab41G.rom"));
  EXPECT_FALSE(exists("/etc/w.conf"));
  expect_idle();
}

TEST_F(Upload, EmptyLastPieceEndsTheUpload) {
  std::string fw = container({{MERGE_TYPE_CONFIG, "e", "e.conf"}});
  ASSERT_EQ(static_cast<int>(fw.size()),
            _UploadCallback(0, 0, "xx41G.rom", 1, reinterpret_cast<const uint8_t*>(fw.data()), static_cast<int>(fw.size())));
  // The closing call carries no bytes but still needs a non-null pointer, since null data is
  // answered with -1 before the flags are looked at.
  static const uint8_t none[1] = {0};
  // Length 0 with the last flag flushes what is staged; it succeeds because the byte total of the
  // earlier piece is not 0.
  EXPECT_EQ(1, _UploadCallback(0, 0, "xx41G.rom", 2, none, 0));
  EXPECT_EQ("e", read("/etc/e.conf"));
  expect_idle();
}

int substitute_nothing(HttpSubstVar*) { return -1; }

// Every value the web reset owns, changed, and back as at start; an
// upload's open download is ended, a download another path claimed is not.
TEST_F(Upload, TheWebResetPutsTheStartValuesBack) {
  config_testing::forget();
  ConfigParamInit();
  // The padding makes the file longer than 1024 bytes, so the first piece can be read from it and
  // the upload stays unfinished.
  std::string fw = container({{MERGE_TYPE_CONFIG, "c", "c.conf"}}) + std::string(4000, 'p');
  // A connection other than 0 shows that the reset finds the owner itself: UpgradeReset copies the
  // stored connection into this variable, otherwise _UploadAbort would return without acting.
  g_dwUploadConnection = 7;
  ASSERT_EQ(1024, _UploadCallback(0, 0, "aa41G.rom", 1, reinterpret_cast<const uint8_t*>(fw.data()), 1024));
  ASSERT_TRUE(exists("/home/aa41G.rom"));
  HttpSubstRegister(substitute_nothing);
  _UpgradeInit();
  HttpSetRcvBufSize(4096);
  g_bAuthenticationOn = 1;
  g_dwAuthenticatedNode = 0x7F000001;
  WrPsysHttpPort(8080);
  ConfigSetParam(cfg::TCP_HTTP_PORT, "");  // the store changed under the cache
  g_ucLLDP = g_ucLLDPMED = 1;
  g_bAutoNegoWr = g_b100MBWr = g_bFullWr = 1;
  std::snprintf(HttpTempFileBuf, sizeof HttpTempFileBuf, "template");
  // This call fixes the answer 2 in giActiveWorkingRomDir before the autoload file is changed, so
  // the 1 read after the reset proves the kept value was dropped.
  ASSERT_EQ(2, GetActiveWorkingRomDir());
  write(kAutoloadPath, kRomSlot1);
  g_InvalidNandSize = 1;

  HttpWebReset();
  EXPECT_FALSE(exists("/home/aa41G.rom"));
  expect_idle();
  EXPECT_EQ(-1, g_iRawFlashFd);
  EXPECT_STREQ("", acUpgradeFileName);
  EXPECT_EQ(nullptr, g_poDownloadBuffer);
  EXPECT_EQ(0u, g_dwTotalBytesRead);
  EXPECT_EQ(0u, g_dwBytesReadIntoBuffer);
  EXPECT_EQ(0, iTest);
  EXPECT_EQ(0u, g_dwUploadConnection);
  EXPECT_EQ(g_pfnSubst, DefaultWebSubstCallback);
  EXPECT_EQ(g_pfnPost, DefaultWebPostCallback);
  EXPECT_EQ(g_pfnFileUpload, DefaultWebFileUploadCallback);
  EXPECT_EQ(0, g_nSocketRcvBuf);
  EXPECT_EQ(0, g_bAuthenticationOn.load());
  EXPECT_EQ(0u, g_dwAuthenticatedNode.load());
  EXPECT_EQ(80, RdPsysHttpPort());
  EXPECT_EQ(0, g_ucLLDP + g_ucLLDPMED + g_bAutoNegoWr + g_b100MBWr + g_bFullWr);
  EXPECT_STREQ("", HttpTempFileBuf);
  EXPECT_EQ(-1, giActiveWorkingRomDir.load());
  EXPECT_EQ(1, GetActiveWorkingRomDir());  // asked again
  EXPECT_EQ(0, g_InvalidNandSize.load());

  // A download the TFTP thread claimed is that thread's.
  ASSERT_TRUE(UpgradeClaimDownload());
  HttpWebReset();
  EXPECT_EQ(1, g_bDownloading.load());
  // Nothing else will free a claim the test took itself.
  g_bDownloading = 0;
}

TEST_F(Upload, NothingIsStoredWhileAnotherDownloadRuns) {
  // Only the claim is taken, without g_upload being set, so the first piece skips opening and
  // falls through to the check that returns 0.
  ASSERT_TRUE(UpgradeClaimDownload());  // as the TFTP thread holds it
  std::string fw = container({{MERGE_TYPE_CONFIG, "x", "x.conf"}});
  EXPECT_EQ(0, upload("xx41G.rom", fw));
  EXPECT_FALSE(exists("/home/xx41G.rom"));
  EXPECT_FALSE(exists("/etc/x.conf"));
  // expect_idle() would fail before this line, because the claim alone makes
  // UpgradeHoldsMainLoop() true.
  g_bDownloading = 0;
}

TEST_F(Upload, AnUploadCutShortIsEndedAndNeverInstalled) {
  std::string fw = container({{MERGE_TYPE_CONFIG, "c", "c.conf"}}) + std::string(4000, 'p');
  ASSERT_EQ(1024, _UploadCallback(0, 0, "aa41G.rom", 1, reinterpret_cast<const uint8_t*>(fw.data()), 1024));
  // The browser went away; a new upload starts.
  std::string next = container({{MERGE_TYPE_CONFIG, "n", "n.conf"}});
  // Same connection and a first flag while an upload is open: the callback aborts the old one,
  // removing its file and releasing its hold, and then opens the new one.
  EXPECT_EQ(1, upload("bb41G.rom", next));
  EXPECT_FALSE(exists("/home/aa41G.rom"));
  EXPECT_FALSE(exists("/etc/c.conf"));
  EXPECT_EQ("n", read("/etc/n.conf"));
  // The web server drops a slot mid-file.
  ASSERT_EQ(1024, _UploadCallback(0, 0, "cc41G.rom", 1, reinterpret_cast<const uint8_t*>(fw.data()), 1024));
  _UploadAbort();
  EXPECT_FALSE(exists("/home/cc41G.rom"));
  expect_idle();
}

// An upload never replaces or removes a file it did not make: whatever
// name the browser sends, the store, the application slots, the boot
// application and the pages stay as they are.
TEST_F(Upload, NeverReplacesAFileItDidNotMake) {
  // The prompt set gets its directory, so a missing a.pcm later means the upload was refused and
  // not that there was nowhere to unpack.
  ASSERT_EQ(0, ::system(("mkdir -p " + host("/nand1/ppt/3")).c_str()));
  const std::string fw = container({{MERGE_TYPE_CONFIG, "x", "x.conf"}});
  const std::string prompts = archive({{"a.pcm", "a"}, {"prompt.ver", "ZV42X ____"}});
  struct Case {
    int type;
    const char* sent;
    const char* kept;  // the board file the name points at
  } cases[] = {
      {0, "C:\\x\\_main_app1.rom", kRomSlot1},
      {0, "config1", "/home/config1"},
      {0, "D:\\config2", "/home/config2"},
      {1, "_main_app2.rom", kRomSlot2},
      {1, "C:\\p\\bootapp.rom", "/home/http/bootapp.rom"},
      {1, "index.htm", "/home/http/index.htm"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.sent);
    write(c.kept, "precious");
    // The result is 0 and not the -1 of a wrong firmware name, because open_download finds the
    // existing file and fails before any piece is stored.
    EXPECT_EQ(0, upload(c.sent, c.type ? prompts : fw, c.type, 3));
    EXPECT_EQ("precious", read(c.kept));
    EXPECT_FALSE(exists("/etc/x.conf"));
    EXPECT_FALSE(exists("/nand1/ppt/3/a.pcm"));
    expect_idle();
  }
}

// Two browsers upload at once: the pieces of each go only into the
// download it opened; the second is refused and never ends the first.
TEST_F(Upload, ASecondUploadNeverTouchesTheFirst) {
  const std::string app = pattern(5000, 9);
  const std::string first = container({{MERGE_TYPE_APP, app, ""}});
  const std::string second = container({{MERGE_TYPE_CONFIG, "second", "s.conf"}});
  auto piece = [](uint32_t conn, const char* name, const std::string& f, size_t at, size_t n, uint8_t flags) {
    // The connection is set before each call, since the callback reads it to decide whose piece
    // this is.
    g_dwUploadConnection = conn;
    return _UploadCallback(0, 0, name, flags, reinterpret_cast<const uint8_t*>(f.data()) + at, static_cast<int>(n));
  };
  ASSERT_EQ(1024, piece(1, "aa41G.rom", first, 0, 1024, 1));
  EXPECT_EQ(0, piece(2, "bb41G.rom", second, 0, second.size(), 3));  // one piece, first and last
  EXPECT_EQ(0, piece(2, "bb41G.rom", second, 0, 10, 1));
  // This piece has no first flag, so it passes the busy check and is stopped by the later
  // comparison of connections.
  EXPECT_EQ(0, piece(2, "bb41G.rom", second, 10, second.size() - 10, 2));
  g_dwUploadConnection = 2;
  // A no-op, because the open upload belongs to connection 1; the hold checked next is still that
  // upload's.
  _UploadAbort();  // the second browser's slot dropped mid-file
  EXPECT_TRUE(UpgradeHoldsMainLoop());
  EXPECT_FALSE(exists("/home/bb41G.rom"));
  EXPECT_EQ(1, piece(1, "aa41G.rom", first, 1024, first.size() - 1024, 2));
  EXPECT_TRUE(app == read(kRomSlot1));
  EXPECT_FALSE(exists("/etc/s.conf"));
  expect_idle();
}

TEST_F(Upload, AFileThatCannotBeStoredFails) {
  std::string fw = container({{MERGE_TYPE_APP, pattern(300000, 8), ""}});
  struct rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default; ignored, the
  // write fails with an error the code can handle.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The first 65536-byte write fits under 100000, the second would reach 131072 and cannot be
  // completed. The soft limit alone is lowered, so the old one can be put back.
  small.rlim_cur = 100000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The failure comes in the middle of the file and ends the upload there; the pieces after it
  // find no open upload and also return 0.
  int rc = upload("xx41G.rom", fw);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(0, rc);
  EXPECT_FALSE(exists(kRomSlot1));
  EXPECT_FALSE(exists("/home/xx41G.rom"));
  expect_idle();
}

TEST_F(Upload, VoicePromptsUnpackIntoTheirSet) {
  ASSERT_EQ(0, ::system(("mkdir -p " + host("/nand1/ppt/3")).c_str()));
  std::string arc = archive({{"hello.pcm", pattern(5000, 3)}, {"bye.pcm", "bye"}, {"prompt.ver", "ZV42X ____"}});
  // Type 1 stores under /home/http and hands the file to the prompt unpacker with set number 3;
  // the archive is removed afterwards whatever the unpacking returned.
  EXPECT_EQ(1, upload("C:\\voice\\set3.ppt", arc, 1, 3));
  EXPECT_TRUE(pattern(5000, 3) == read("/nand1/ppt/3/hello.pcm"));
  EXPECT_EQ("bye", read("/nand1/ppt/3/bye.pcm"));
  EXPECT_FALSE(exists("/home/http/set3.ppt"));
  expect_idle();
  // A set without its directory: the upload fails.
  EXPECT_EQ(0, upload("set9.ppt", arc, 1, 9));
  expect_idle();
}

}  // namespace
