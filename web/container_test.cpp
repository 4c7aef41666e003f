// The container installer on the simulated board: containers built by the
// fixture (zlib, not the program's writers) installed into the board's
// files, flash image and call record.
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/gw_board.h"
#include "web/merge_file.h"
#include "web/testing/fw_fixture.h"

using namespace fwtest;

namespace {

class Installer : public FwBoard {};

TEST_F(Installer, EveryEntryKindLandsWhereItBelongs) {
  std::string app = pattern(70000, 1), drv = pattern(40000, 2), conf = "LINES=8\n";
  std::string pages = archive({{"index.htm", "<html>ok</html>"}, {"logo.gif", pattern(3000, 3)},
                               {"zHtmlEnd.dat", "ZV41X ____"}});
  Entry driver{MERGE_TYPE_DRIVER, "spi driver", "spi.ko"};
  driver.block[0] = 60, driver.block[1] = 1, driver.chr[0] = 61, driver.chr[1] = 2;
  Entry gz_driver{MERGE_TYPE_DRIVER, drv, "relay.ko", true};
  std::string script = "#!/bin/sh\necho hi\n";
  ASSERT_EQ(1, install(container({{MERGE_TYPE_BOOTAPP, "bootapp", ""},
                                  {MERGE_TYPE_HTML, pages, ""},
                                  {MERGE_TYPE_APP, app, "app"},
                                  {MERGE_TYPE_CONFIG, conf, "daxl.conf"},
                                  driver,
                                  gz_driver,
                                  {MERGE_TYPE_SCRIPT, script, "go.sh"},
                                  {MERGE_TYPE_TAR, "tarbytes", "x.tar"},
                                  {MERGE_TYPE_THIRDPARTY, "addon", "p"}})));
  EXPECT_EQ("bootapp", read("/home/http/bootapp.rom"));
  EXPECT_EQ("<html>ok</html>", read("/home/http/index.htm"));
  EXPECT_TRUE(pattern(3000, 3) == read("/home/http/logo.gif"));
  EXPECT_FALSE(exists("/home/http/ZV41X0001.rom"));  // the page archive is removed
  // No /etc/autoload: the running slot counts as 2, so slot 1 is written.
  EXPECT_TRUE(app == read("/home/_main_app1.rom"));
  EXPECT_EQ("/home/_main_app1.rom", read("/etc/autoload"));
  EXPECT_EQ(conf, read("/etc/daxl.conf"));
  EXPECT_EQ("spi driver", read("/home/spi.ko"));
  EXPECT_TRUE(drv == read("/home/relay.ko"));  // inflated byte for byte
  EXPECT_TRUE(recorded("mknod /dev/spib mode=60660 dev=" + std::to_string(makedev(60, 1))));
  EXPECT_TRUE(recorded("mknod /dev/spic mode=20660 dev=" + std::to_string(makedev(61, 2))));
  EXPECT_FALSE(recorded("mknod /dev/relay"));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(script.data()),
                                                                     static_cast<uInt>(script.size()))));
  EXPECT_TRUE(recorded("note script /home/http/execute.sh " + std::to_string(script.size()) + " bytes crc32 " + crc));
  EXPECT_TRUE(recorded("system /home/http/execute.sh"));
  EXPECT_TRUE(recorded("system tar -xvf /execute.tar"));
  for (auto p : {"/home/http/execute.sh", "/execute.tar", "/home/http/thirdparty.rom", "/home/fw.rom"})
    EXPECT_FALSE(exists(p)) << p;
  struct stat st{};
  ASSERT_EQ(0, ::stat(host("/home/_main_app1.rom").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);  // never world-writable
}

TEST_F(Installer, SlotsAlternateByTheRunningImageWhichIsAskedOnce) {
  struct Case {
    const char* autoload;  // nullptr: no file
    const char* target;
    const char* other;
  } cases[] = {
      {"/home/_main_app1.rom", kRomSlot2, kRomSlot1},
      {"/home/http/_main_app2.rom", kRomSlot1, kRomSlot2},
      {"/home/_main_app1.rom\n", kRomSlot1, kRomSlot2},  // only the exact text names slot 1
      {nullptr, kRomSlot1, kRomSlot2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.autoload ? c.autoload : "(none)");
    HttpWebReset();  // the next start
    std::remove(host(kAutoloadPath).c_str());
    std::remove(host(kRomSlot1).c_str());
    std::remove(host(kRomSlot2).c_str());
    if (c.autoload) write(kAutoloadPath, c.autoload);
    ASSERT_EQ(1, install(container({{MERGE_TYPE_APP, "image A", "a"}})));
    EXPECT_EQ("image A", read(c.target));
    EXPECT_FALSE(exists(c.other));
    EXPECT_EQ(c.target, read(kAutoloadPath));  // the path alone, no terminator or line end
    EXPECT_EQ(std::strlen(c.target), read(kAutoloadPath).size());
    // The same program run installs into the same slot again.
    ASSERT_EQ(1, install(container({{MERGE_TYPE_APP, "image B", "b"}})));
    EXPECT_EQ("image B", read(c.target));
    EXPECT_FALSE(exists(c.other));
  }
}

// Two installations in one program run: the second targets the slot the
// first made /etc/autoload name. Whatever the second's outcome, the next
// start finds a whole image where /etc/autoload points.
TEST_F(Installer, ASecondInstallationInARunLeavesAWholeImageNamed) {
  const std::string running = "the running image";
  auto good = [](const std::string& img) { return container({{MERGE_TYPE_APP, img, "app", true}}); };
  // A gzip entry whose inflated-size field is wrong, under a valid CRC.
  auto bad = [](const std::string& img) {
    Entry e{MERGE_TYPE_APP, img, "app", true};
    e.inflated_delta = 1000;
    return container({e});
  };
  const std::string a = pattern(90000, 21), b = pattern(80000, 22), c = pattern(70000, 23);
  struct Case {
    const char* what;
    std::string first, second;
    int result1, result2;
    const char* named;  // the slot /etc/autoload names afterwards
    std::string image;  // what that slot holds
  } cases[] = {
      {"good then bad", good(a), bad(b), 1, 0, kRomSlot1, running},
      {"bad then good", bad(b), good(a), 0, 1, kRomSlot2, a},
      {"good then good", good(a), good(c), 1, 1, kRomSlot2, c},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    HttpWebReset();  // the next start
    write(kRomSlot1, running);
    std::remove(host(kRomSlot2).c_str());
    write(kAutoloadPath, kRomSlot1);
    EXPECT_EQ(k.result1, install(k.first));
    EXPECT_EQ(k.result2, install(k.second));
    EXPECT_EQ(k.named, read(kAutoloadPath));
    EXPECT_TRUE(k.image == read(k.named));
    EXPECT_EQ(running, read(kRomSlot1));  // the running image is never touched
    EXPECT_FALSE(exists("/etc/autoload.new"));
  }
}

// Every file the installer makes gets the file layer's mode, whatever the
// process's umask; device nodes are made readable and writable by owner and
// group alone.
TEST_F(Installer, InstalledFilesGetTheFileLayersMode) {
  mode_t old = ::umask(077);
  std::string pages = archive({{"page.htm", "<p>"}, {"zHtmlEnd.dat", "ZV41X ____"}});
  Entry driver{MERGE_TYPE_DRIVER, "drv", "m.ko"};
  driver.block[0] = 60, driver.block[1] = 1;
  int rc = install(container({{MERGE_TYPE_BOOTAPP, "boot", ""},
                              {MERGE_TYPE_HTML, pages, ""},
                              {MERGE_TYPE_APP, "img", ""},
                              {MERGE_TYPE_CONFIG, "c=1", "m.conf"},
                              {MERGE_TYPE_CONFIG, "g=1", "g.conf", true},
                              driver}));
  ::umask(old);
  ASSERT_EQ(1, rc);
  for (const char* p : {"/home/http/bootapp.rom", "/home/http/page.htm", "/home/http/zHtmlEnd.dat", kRomSlot1,
                        kAutoloadPath, "/etc/m.conf", "/etc/g.conf", "/home/m.ko"}) {
    struct stat st{};
    ASSERT_EQ(0, ::stat(host(p).c_str(), &st)) << p;
    EXPECT_EQ(0755u, st.st_mode & 07777) << p;
  }
  EXPECT_TRUE(recorded("mknod /dev/mb mode=60660"));
}

TEST_F(Installer, DamagedOrForeignContainersInstallNothing) {
  std::vector<Entry> one = {{MERGE_TYPE_CONFIG, "v=1", "a.conf"}};
  struct Case {
    const char* what;
    std::string bytes;
    int result;
  } cases[] = {
      {"one CRC bit flipped", container(one, {1, -1, 0x00000400, 0}), 0},
      {"length one short of the file", container(one, {1, -1, 0, -1}), 0},
      {"length one past the file", container(one, {1, -1, 0, +1}), 0},
      {"header cut short", container(one).substr(0, 20), 0},
      {"revision 0 on a newer board", container(one, {0, -1, 0, 0}), -2},
  };
  g_oBoardIssue = 5;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpWebReset();
    EXPECT_EQ(c.result, install(c.bytes));
    EXPECT_FALSE(exists("/etc/a.conf"));
    EXPECT_FALSE(exists("/home/fw.rom"));  // removed after a refusal too
    EXPECT_EQ(c.result == -2 ? 1 : 0, g_InvalidNandSize.load());
  }
}

TEST_F(Installer, BoardRevisionRuleByRomCode) {
  struct Case {
    const char* code;
    uint8_t issue, revision;
    int result;
  } cases[] = {
      {"41G", 4, 0, 1}, {"41G", 5, 0, -2}, {"41G", 5, 1, 1}, {"41G", 7, 2, 1},
      {"42G", 2, 0, 1}, {"42G", 3, 0, -2}, {"42G", 3, 1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " issue " + std::to_string(c.issue) + " rev " + std::to_string(c.revision));
    std::memcpy(FTP_ROM_FILENAME, c.code, 4);
    g_oBoardIssue = c.issue;
    std::remove(host("/etc/r.conf").c_str());
    EXPECT_EQ(c.result, install(container({{MERGE_TYPE_CONFIG, "r", "r.conf"}}, {c.revision})));
    EXPECT_EQ(c.result == 1, exists("/etc/r.conf"));
  }
}

TEST_F(Installer, AFailingEntryStopsTheRestButKeepsWhatCameBefore) {
  Entry bad_gzip{MERGE_TYPE_CONFIG, "short stream", "g.conf", true};
  Entry bad_magic{MERGE_TYPE_CONFIG, "x", "m.conf"};
  bad_magic.magic = "ALYX";
  // Data flagged as gzip that is no gzip stream is refused, never copied as
  // it stands (the copy would run on into the next entries).
  std::string plain = entry({MERGE_TYPE_CONFIG, "not gzip at all, just bytes", "p.conf"});
  plain[7] = 1;
  plain.replace(12 + 16, 4, be32(20));
  struct Case {
    const char* what;
    std::string stopper;
  } cases[] = {
      {"MSP entry", entry({MERGE_TYPE_MSP, "m", ""})},
      {"CSP entry", entry({MERGE_TYPE_CSP, "c", ""})},
      {"bad magic", entry(bad_magic)},
      {"plain data flagged gzip", plain},
      {"name outside the name set", entry({MERGE_TYPE_CONFIG, "x", "a b;c"})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(host("/etc/first.conf").c_str());
    std::string body = entry({MERGE_TYPE_CONFIG, "1", "first.conf"}) + c.stopper + entry({MERGE_TYPE_CONFIG, "3", "last.conf"});
    // Built by hand around the raw stopper entry.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    std::string head = std::string("eKORAROM") + std::string(2, '\0') + char(1) + std::string(5, '\0') + be16(3) +
                       std::string(6, '\0') + be32(static_cast<uint32_t>(body.size())) + be32(crc);
    EXPECT_EQ(0, install(head + body));
    EXPECT_EQ("1", read("/etc/first.conf"));
    EXPECT_FALSE(exists("/etc/last.conf"));
    EXPECT_FALSE(exists("/passwd"));
  }
  // Inflated size larger than the stream: the target is removed.
  bad_gzip.data = "short stream";
  std::string e = entry(bad_gzip);
  e.replace(12 + 16, 4, be32(5000));
  std::string body = e;
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  std::string head = std::string("eKORAROM") + std::string(2, '\0') + char(1) + std::string(5, '\0') + be16(1) +
                     std::string(6, '\0') + be32(static_cast<uint32_t>(body.size())) + be32(crc);
  EXPECT_EQ(0, install(head + body));
  EXPECT_FALSE(exists("/etc/g.conf"));
}

TEST_F(Installer, EntryNamesAreConfinedToTheirDirectory) {
  struct Case {
    const char* name;
    const char* lands;  // nullptr: refused
  } cases[] = {
      {"plain.conf", "/etc/plain.conf"},
      {"dir/inner.conf", "/etc/inner.conf"},
      {"C:\\cfg\\win.conf", "/etc/win.conf"},
      {"..", nullptr},
      {"a..b", nullptr},
      {"semi;rm", nullptr},
      {"sp ace", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int r = install(container({{MERGE_TYPE_CONFIG, "v", c.name}}));
    EXPECT_EQ(c.lands ? 1 : 0, r);
    if (c.lands) {
      EXPECT_EQ("v", read(c.lands));
    }
  }
  // Archive members alike: the refused one ends the unpacking.
  ASSERT_EQ(1, install(container({{MERGE_TYPE_HTML, archive({{"a.htm", "A"}, {"../../etc/b.htm", "B"}, {"../c.htm", "C"}, {"d;x", "D"}}), ""}})));
  EXPECT_EQ("A", read("/home/http/a.htm"));
  EXPECT_EQ("B", read("/home/http/b.htm"));
  EXPECT_EQ("C", read("/home/http/c.htm"));
  EXPECT_FALSE(exists("/home/http/d;x"));
  EXPECT_FALSE(exists("/etc/b.htm"));
}

TEST_F(Installer, PageArchiveEndsAtItsMarker) {
  // The marker takes the next 200 bytes whatever its length says, and the
  // archive ends there even though the count promises more.
  std::string marker = std::string("ZV41X ____") + std::string(190, 'm');
  std::string arch = archive({{"one.htm", "1"}, {"zHtmlEnd.dat", ""}}, 5) + marker + "TRAILING";
  ASSERT_EQ(1, install(container({{MERGE_TYPE_HTML, arch, ""}})));
  EXPECT_EQ("1", read("/home/http/one.htm"));
  EXPECT_EQ(marker, read("/home/http/zHtmlEnd.dat"));
  // A member longer than the archive fails the unpacking, not the entry.
  std::string cut = archive({{"big.htm", std::string(10, 'b')}});
  cut.resize(cut.size() - 4);
  EXPECT_EQ(1, install(container({{MERGE_TYPE_HTML, cut, ""}})));
  EXPECT_FALSE(exists("/home/http/big.htm"));
}

TEST_F(Installer, AutoloadThatCannotBeReplacedFailsTheEntry) {
  ASSERT_EQ(0, ::mkdir(host("/etc/autoload").c_str(), 0755));
  EXPECT_EQ(0, install(container({{MERGE_TYPE_APP, "img", ""}, {MERGE_TYPE_CONFIG, "after", "after.conf"}})));
  EXPECT_FALSE(exists("/etc/after.conf"));
  EXPECT_FALSE(exists("/etc/autoload.new"));
}

TEST_F(Installer, KernelIsWrittenWithinItsRegion) {
  std::string kernel = pattern(200000, 9);
  std::string mac_before = flash(0x3f0000, 0x2000), bak_before = flash(0x3f4000, 0x4000);
  ASSERT_EQ(1, install(container({{MERGE_TYPE_KERNEL, kernel, ""}})));
  EXPECT_TRUE(kernel == flash(kFlashKernelOffset, kernel.size()));
  EXPECT_TRUE(mac_before == flash(0x3f0000, 0x2000));
  EXPECT_TRUE(bak_before == flash(0x3f4000, 0x4000));
  EXPECT_EQ("16", test_bootenv::get("CSP_sdram_size"));
  EXPECT_EQ("16", test_bootenv::get("CSP_sdram_base"));
  // One byte more than the region holds: nothing is written.
  std::string image_before = read("/flash.img");
  EXPECT_EQ(0, install(container({{MERGE_TYPE_KERNEL, std::string(kFlashEnvArea - kFlashKernelOffset + 1, 'k'), ""}})));
  EXPECT_TRUE(image_before == read("/flash.img"));
  // The boot loader's region ends where the kernel's begins.
  EXPECT_EQ(0, install(container({{MERGE_TYPE_BOOT, std::string(kFlashKernelOffset + 1, 'b'), ""}})));
  EXPECT_TRUE(image_before == read("/flash.img"));
}

TEST_F(Installer, BootLoaderInPlaceLeavesTheEnvironmentAlone) {
  std::string boot = pattern(100000, 4);
  std::string env_area = flash(kFlashEnvArea, kFlashEnvAreaEnd - kFlashEnvArea);
  ASSERT_EQ(1, install(container({{MERGE_TYPE_BOOT, boot, ""}})));
  EXPECT_TRUE(boot == flash(0, boot.size()));
  // The variables the installer sets are in the environment, the rest kept.
  EXPECT_EQ("16", test_bootenv::get("CSP_sdram_base"));
  EXPECT_EQ("<missing>", test_bootenv::get("bootcmd"));  // no move, no new boot command
  EXPECT_TRUE(env_area.substr(0, 0x2000) == flash(kFlashEnvArea, 0x2000));  // the MAC copy untouched
}

// The environment below its fixed place: its neighbours overlap the fixed
// sectors, so every source must be read before the first write.
class EnvMove : public FwBoard {
 protected:
  EnvMove() { env_offset_ = "0x3e0000"; }
};

TEST_F(EnvMove, SourcesAreReadBeforeAnyWrite) {
  uint32_t env = 0x3e0000, below = 0x3d0000, after = 0x3f0000;
  // Mark the old neighbours so the copies can be told apart.
  std::string img = read("/flash.img");
  std::string mac = pattern(8192, 11), bak = pattern(16384, 12);
  img.replace(below, 8192, mac);
  img.replace(after, 16384, bak);
  write("/flash.img", img);
  sim::reset_for_test();
  g_fdEnvMan = -1;
  std::string env_sector = flash(env, 8192);
  std::string boot = pattern(30000, 13);
  ASSERT_EQ(1, install(container({{MERGE_TYPE_BOOT, boot, ""}})));
  EXPECT_TRUE(mac == flash(0x3f0000, 8192));
  EXPECT_TRUE(env_sector == flash(0x3f2000, 8192));
  EXPECT_TRUE(bak.substr(0, 8192) == flash(0x3f4000, 8192));  // the old backup, not the MAC copy just written
  EXPECT_TRUE(bak.substr(8192) == flash(0x3f6000, 8192));
  EXPECT_TRUE(boot == flash(0, boot.size()));
  EXPECT_EQ("bootmsp i", test_bootenv::get("bootcmd"));
}

// An open refused for the file's mode is tried again once the file has the
// layer's mode; a path that is a symbolic link keeps its target's mode.
TEST_F(Installer, AnOpenRefusedForTheFilesModeIsTriedAgain) {
  write("/home/ro.dat", "kept");
  write("/home/target.dat", "t");
  ASSERT_EQ(0, ::chmod(host("/home/ro.dat").c_str(), 0444));
  ASSERT_EQ(0, ::chmod(host("/home/target.dat").c_str(), 0600));
  ASSERT_EQ(0, ::symlink(host("/home/target.dat").c_str(), host("/home/link.dat").c_str()));
  // Root opens any file: the open runs as a user of its own, who owns the files.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::chmod(host("/").c_str(), 0711) != 0) ::_exit(9);  // the user may pass the board root
      for (const char* p : {"/home", "/home/ro.dat", "/home/target.dat"})
        if (::chown(host(p).c_str(), 65534, 65534) != 0) ::_exit(10);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(11);
    }
    int fd = MergeFileOpen("/home/ro.dat", O_WRONLY | O_APPEND);
    if (fd < 0) ::_exit(12);
    if (MergeFileWrite(fd, 3, "+ok") != 3) ::_exit(13);
    MergeFileClose(fd);
    MergeFileRemove("/home/link.dat");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("kept+ok", read("/home/ro.dat"));
  struct stat st{};
  ASSERT_EQ(0, ::stat(host("/home/ro.dat").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat(host("/home/target.dat").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_FALSE(exists("/home/link.dat"));
}

TEST(MergeSafeName, KeepsPlainNamesAndRefusesTheRest) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"ZV41G____,rom", "ZV41G____,rom"}, {"a/b/c.htm", "c.htm"}, {"D:\\dir\\ZV41G.rom", "ZV41G.rom"},
      {"x.y-z_1+2~", "x.y-z_1+2~"},      {"", nullptr},          {"dir/", nullptr},
      {".", nullptr},                    {"..", nullptr},        {"a/..", nullptr},
      {"..hidden", nullptr},             {"a\"b", nullptr},      {"a$(x)", nullptr},
  };
  for (auto& c : cases) {
    char out[32];
    bool ok = MergeSafeName(c.in, std::strlen(c.in), out, sizeof out);
    EXPECT_EQ(c.out != nullptr, ok) << c.in;
    if (c.out) {
      EXPECT_STREQ(c.out, out);
    }
  }
  char small[4];
  EXPECT_FALSE(MergeSafeName("long.rom", 8, small, sizeof small));
}

TEST_F(Installer, WritersBuildWhatTheInstallerReads) {
  ::mkdir(host("/home/src").c_str(), 0755);
  ::mkdir(host("/home/pages").c_str(), 0755);
  write("/home/src/app.bin", pattern(50000, 21));
  write("/home/src/x.conf", "k=v");
  write("/home/pages/zHtmlEnd.dat", "marker");
  write("/home/pages/b.htm", "B");
  write("/home/pages/a.htm", "A");
  ASSERT_EQ(1, MakeHtmlMergeFile("/home/pages", "/home/src/pages.arc", 0, 0));
  // The marker goes last, so every page is unpacked.
  std::string arc = read("/home/src/pages.arc");
  EXPECT_EQ(archive({{"a.htm", "A"}, {"b.htm", "B"}, {"zHtmlEnd.dat", "marker"}}), arc);
  MergeSource src[] = {
      {"/home/src/app.bin", MERGE_TYPE_APP, 0, {'6', '.', '1', 'G'}, {}},
      {"/home/src/x.conf", MERGE_TYPE_CONFIG, 0, {'0', '0', '0', '1'}, {}},
      {"/home/src/pages.arc", MERGE_TYPE_HTML, 0, {'0', '0', '0', '2'}, {}},
  };
  ASSERT_EQ(1, MergeFile("/home/built.rom", 1, src, 3, "/tmp"));
  EXPECT_FALSE(exists("/tmp/MergeTemp.dat"));
  EXPECT_EQ(1, DeMergeFile("/home/http", "/home/built.rom", 1));
  EXPECT_TRUE(pattern(50000, 21) == read(kRomSlot1));
  EXPECT_EQ("k=v", read("/etc/x.conf"));
  EXPECT_EQ("B", read("/home/http/b.htm"));
  // A source that cannot be read: no output is left behind.
  src[1].path = "/home/src/missing.conf";
  EXPECT_EQ(0, MergeFile("/home/bad.rom", 1, src, 3, "/tmp"));
  EXPECT_FALSE(exists("/home/bad.rom"));
}

}  // namespace
