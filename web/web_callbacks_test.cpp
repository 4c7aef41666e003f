// The page callbacks on a simulated board: what a form changes, the web
// password in the store, the page tokens, and the log page.
#include "web/web_callbacks.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/boot_env.h"
#include "lldp/lldp_if.h"
#include "platform/config.h"
#include "platform/config_keys.h"
#include "platform/faultlog.h"
#include "web/web_if.h"

namespace {

// A form whose texts the test owns.
struct Form {
  // The pairs in list point into these strings, so kv has to stay unchanged for as long as the
  // form is in use.
  std::vector<std::pair<std::string, std::string>> kv;
  PostVarList list{};
  Form(std::initializer_list<std::pair<std::string, std::string>> pairs) : kv(pairs) {
    // The loop binds by reference on purpose: n and v must be the strings held in kv, because a
    // by-value loop variable would be gone after its pass and leave list with dangling pointers.
    for (auto& [n, v] : kv) list.pairs[list.iCount++] = {n.data(), v.data()};
  }
  // A copied form would get its own kv, but its list would still point into the strings of the
  // source form.
  Form(const Form&) = delete;
};

// A read that fails comes back as a marker text, so a test can tell a key that is gone from one
// that holds a value.
std::string value(const char* key) {
  char v[100];
  return ConfigGetParam(key, v, sizeof v) == 0 ? std::string(v) : "<missing>";
}

// Calls the substitution callback directly, without the server's own walk over a page. The
// variable starts zeroed, so a callback that writes nothing gives an empty text.
std::string token(const char* name) {
  std::string n = name;
  HttpSubstVar v{};
  v.pchName = n.data();
  DefaultWebSubstCallback(&v);
  return v.achValue;
}

// Gives each test a fresh board root, a reloaded store and a reset web server, so settings staged
// by one test do not reach the next. The forms go straight to the post callback with slot_ as the
// connection; no server thread is started here.
class WebCallbacks : public ::testing::Test {
 protected:
  testing_board::BoardRoot board_;
  HttpSocket slot_{};
  // The order matters: the boot environment and the store must be ready before HttpWebReset, which
  // reads the port settings from the store.
  void SetUp() override {
    test_bootenv::use(board_, {{"serverip", "198.18.0.1"}});
    config_testing::forget();
    ConfigParamInit();
    HttpWebReset();
    // Zero would be a valid descriptor number, so -1 marks the slot as having no file.
    slot_.iFile = -1;
    slot_.dwPeerAddr = 0x7F000001;
  }
  // A log page may have left an open file in the slot. LogView sets pucData to null once it has
  // freed it, so the free here cannot release the same block twice.
  void TearDown() override {
    if (slot_.iFile > 0) ::close(slot_.iFile);
    std::free(slot_.pucData);
  }
  int post(Form& f) { return DefaultWebPostCallback(&slot_, &f.list, nullptr); }
};

TEST_F(WebCallbacks, ANewPasswordIsStoredHashedAndEndsTheForm) {
  // Not hex digits, so the stored hex can never hold it by chance.
  Form f{{"NEWPASSWORD", "opensesame"}, {"NETWORK_JITTER", "5"}};
  EXPECT_EQ(post(f), HTTP_POST_AUTH_ON);
  std::string stored = value(cfg::PWVAL);
  EXPECT_EQ(stored.rfind("pbkdf2$", 0), 0u) << stored;
  // The text is 87 characters: 7 for the scheme, 6 for the count 100000, two dollar signs, 24 hex
  // digits of salt and 48 of key. It has to fit the 100-byte buffers it is read back into.
  EXPECT_LT(stored.size(), 100u);
  EXPECT_EQ(stored.find("opensesame"), std::string::npos);
  EXPECT_EQ(value(cfg::NETWORK_JITTER), "<missing>");  // fields after it are not handled
  EXPECT_TRUE(WebPasswordCheck("opensesame"));
  EXPECT_FALSE(WebPasswordCheck("opensesamf"));
  EXPECT_FALSE(WebPasswordCheck(""));
  EXPECT_EQ(token(".PASSWORD"), "Y");
  // The same password again gets another salt.
  Form again{{"NEWPASSWORD", "opensesame"}};
  post(again);
  // The salt is 12 random bytes drawn at each set, so equal passwords give different stored texts.
  EXPECT_NE(value(cfg::PWVAL), stored);
  // Empty: no password any more.
  Form off{{"NEWPASSWORD", ""}};
  EXPECT_EQ(post(off), HTTP_POST_AUTH_OFF);
  EXPECT_EQ(value(cfg::PWVAL), "<missing>");
  EXPECT_EQ(token(".PASSWORD"), "");
}

TEST_F(WebCallbacks, ThePasswordCheck) {
  Form none{{".PASSWORD", "abc"}, {".REDIRECT", "s.htm"}};
  EXPECT_EQ(post(none), HTTP_POST_NONE);  // no password stored: nothing happens
  WebPasswordSet("abc");
  Form wrong{{".PASSWORD", "abd"}};
  EXPECT_EQ(post(wrong), HTTP_POST_NONE);
  Form right{{".PASSWORD", "abc"}, {".REDIRECT", "s.htm"}};
  EXPECT_EQ(post(right), HTTP_POST_AUTH_OK);
  // The redirect stands after the password field and is still taken, so a matching password does
  // not end the form the way a new password does.
  EXPECT_STREQ(right.list.achRedirect, "s.htm");
}

TEST_F(WebCallbacks, APasswordOfOlderFirmwareIsTakenOnceAndReplaced) {
  // The 16-bit CRC of "abc" in decimal, and written as hex.
  unsigned crc = EccCrc16(0, "abc", 3);
  // Both spellings go through the same strtoul call with base 0, which reads plain digits as
  // decimal and a 0x prefix as hex.
  for (std::string old : {std::to_string(crc), "0x" + [&] {
                            char b[8];
                            std::snprintf(b, sizeof b, "%x", crc);
                            return std::string(b);
                          }()}) {
    ConfigSetParam(cfg::PWVAL, old.c_str());
    EXPECT_FALSE(WebPasswordCheck("abd"));
    // A failed check must leave the old value in place, or the right password could no longer be
    // converted afterwards.
    EXPECT_EQ(value(cfg::PWVAL), old);
    EXPECT_TRUE(WebPasswordCheck("abc")) << old;
    EXPECT_EQ(value(cfg::PWVAL).rfind("pbkdf2$", 0), 0u);
    // This second check takes the other path: the stored text now parses as a hash, so the CRC is
    // not compared again.
    EXPECT_TRUE(WebPasswordCheck("abc"));
  }
}

TEST_F(WebCallbacks, LldpSettingsApplyAtTheRedirectField) {
  // Both live flags start on, so the zeros expected below can only come from the form.
  g_ucLLDPEnable = 1;
  g_ucLLDPMEDEnable = 1;
  // MED is asked for while LLDP itself is switched off, to show that the second setting follows
  // the first.
  Form off{{cfg::LLDP_CTRL_LAN1, "0"}, {cfg::LLDP_MEDCTRL_LAN1, "1"}, {"REDIRECT", "lldp_conf.htm"}};
  post(off);
  EXPECT_EQ(value(cfg::LLDP_CTRL_LAN1), "0");
  EXPECT_EQ(value(cfg::LLDP_MEDCTRL_LAN1), "0");  // MED goes with LLDP
  EXPECT_EQ(g_ucLLDPEnable.load(), 0);
  EXPECT_STREQ(off.list.achRedirect, "lldp_conf.htm");
  // A field after the redirect is staged for the next form.
  Form later{{"REDIRECT", "lldp_conf.htm"}, {cfg::LLDP_CTRL_LAN1, "1"}};
  post(later);
  EXPECT_EQ(value(cfg::LLDP_CTRL_LAN1), "0");
  // This form carries no setting of its own; the 1 it stores was staged by the form before, which
  // shows that staged values outlive a post.
  Form next{{"REDIRECT", "lldp_conf.htm"}};
  post(next);
  EXPECT_EQ(value(cfg::LLDP_CTRL_LAN1), "1");
  // The token is compared with the live flag rather than a fixed digit, since the page shows the
  // running state.
  EXPECT_EQ(token(cfg::LLDP_CTRL_LAN1), std::to_string(g_ucLLDPEnable.load()));
}

TEST_F(WebCallbacks, LanSettingsApplyAtTheRedirectField) {
  Form f{{"LAN1_AUTONEGO", "DISABLED"}, {"LAN1_SPEED", "10MBPS"}, {"LAN1_MODE", "FULL"}, {"REDIRECT", "lanset.htm"}};
  post(f);
  EXPECT_EQ(value(cfg::APPDB_LINKB_STATUS), "2");  // full duplex, 10 Mbit/s, forced
  EXPECT_EQ(token("LAN1_AUTONEGO"), "DISABLED");
  EXPECT_EQ(token("LAN1_SPEED"), "10MBPS");
  EXPECT_EQ(token("LAN1_MODE"), "FULL");
}

// The rows build on each other in one store, so their order counts: 8080 is refused as the
// maintenance port because the row before made it the web port. A refused row expects both ports
// just as the row before left them. 70000 lies above 65535, the highest TCP port.
TEST_F(WebCallbacks, PortsOnlyWhenTheyAreFreeAndValid) {
  struct Case {
    const char* field;
    const char* value;
    const char* http;
    const char* maint;
  } cases[] = {
      {"WEB_ACCESS_PORT", "5003", "<missing>", "<missing>"},  // the maintenance port
      {"WEB_ACCESS_PORT", "0", "<missing>", "<missing>"},
      {"WEB_ACCESS_PORT", "x", "<missing>", "<missing>"},
      {"WEB_ACCESS_PORT", "70000", "<missing>", "<missing>"},
      {"WEB_ACCESS_PORT", "8080", "8080", "<missing>"},
      {"REM_MAINT_PORT", "8080", "8080", "<missing>"},  // now the web port
      {"REM_MAINT_PORT", "6000", "8080", "6000"},
  };
  for (const auto& c : cases) {
    Form f{{c.field, c.value}};
    post(f);
    EXPECT_EQ(value(cfg::TCP_HTTP_PORT), c.http) << c.field << "=" << c.value;
    EXPECT_EQ(value(cfg::TCP_MAINT_PORT), c.maint) << c.field << "=" << c.value;
  }
  EXPECT_EQ(token("WEB_ACCESS_PORT"), "8080");
  EXPECT_EQ(token("REM_MAINT_PORT"), "6000");
}

TEST_F(WebCallbacks, AddressModeReachesTheBootEnvironment) {
  // The server address of a fixed set-up is the peer's, as the console saves it.
  Form fixed{{cfg::HUBPIPADDRESS, "198.51.100.1"},
             {cfg::IF0DHCP, "FIXED"},
             {cfg::IF0IPADDRESS, "198.51.100.9"},
             {cfg::IF0IPNETMASK, "255.255.0.0"}};
  post(fixed);
  EXPECT_EQ(value(cfg::IF0DHCP), "FIXED");
  EXPECT_EQ(value(cfg::IF0IPADDRESS), "198.51.100.9");
  EXPECT_EQ(test_bootenv::get("ipaddr"), "198.51.100.9");
  EXPECT_EQ(test_bootenv::get("netmask"), "255.255.0.0");
  // SetUp seeded another server address, so a match here proves that the form's value was written.
  EXPECT_EQ(test_bootenv::get("serverip"), "198.51.100.1");
  Form dhcp{{cfg::IF0DHCP, "DHCP"}};
  post(dhcp);
  EXPECT_EQ(value(cfg::IF0DHCP), "DHCP");
  // The DHCP form names no address; switching the mode alone has to clear the fixed ones.
  EXPECT_EQ(test_bootenv::get("ipaddr"), "0.0.0.0");
  EXPECT_EQ(test_bootenv::get("serverip"), "0.0.0.0");
}

TEST_F(WebCallbacks, PageTokens) {
  // The angle brackets are expected back unchanged: this callback delivers the raw value and does
  // no escaping itself.
  ConfigSetParam("AKEY", "a<>");
  ConfigSetParam("SIGMACCONSTB", "0x99");
  EXPECT_EQ(ConfigCommit(), 0);
  // The first name is asked from the store, so the test does not depend on the order of its
  // parameters. Index 999 stands for one past the end.
  char first[100];
  ASSERT_EQ(ConfigGetParamName(1, first, sizeof first), 0);
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {{"CFGPARAMNAME1", first}, {"CFGPARAMNAME999", ""}, {"AKEY", "a<>"}, {"NOKEY", ""},
               {"SIGMACCONSTB", ""},      {"IF0CONNSTATUS", "Up"}, {"MAC", ""},      {"REM_MAINT_PORT", "5003"},
               {"WEB_ACCESS_PORT", "80"}, {"LAN1_AUTONEGO", "ENABLED"}, {"LLDP_BA_CHASSIS", get_lldp_http_value("LLDP_BA_CHASSIS")}};
  for (const auto& c : cases) EXPECT_EQ(token(c.name), c.value) << c.name;
}

class WebLogView : public WebCallbacks {
 protected:
  // LogView leaves the file offset at the end of what it wrote, so the read has to start with a
  // seek back to the beginning.
  std::string built() {
    std::string out;
    ::lseek(slot_.iFile, 0, SEEK_SET);
    char b[4096];
    ssize_t n;
    while ((n = ::read(slot_.iFile, b, sizeof b)) > 0) out.append(b, static_cast<size_t>(n));
    return out;
  }
  void SetUp() override {
    WebCallbacks::SetUp();
    // The template holds one %d, three %s, a %n that must survive as text, and a store token that
    // LogView has to fill itself.
    std::ofstream(board_.host("/home/http/log.htm")) << "[%d|%s|%s|%s|%n|$$AKEY$$]";
    ConfigSetParam("AKEY", "k");
    // The third record carries markup and a CR after a newline, the two things the record walk
    // treats specially.
    std::ofstream(board_.host(kFaultLogPath), std::ios::binary)
        << "=== Fault Time : one ===\nfirst\n"
        << "=== Fault Time : two ===\nsecond\n"
        << "=== Fault Time : three ===\n<script>x</script>\n\rtail\n";
    // LogView releases this with std::free, so it must come from malloc; its size and content do
    // not matter.
    slot_.pucData = static_cast<uint8_t*>(std::malloc(16));
  }
};

TEST_F(WebLogView, TheNewestRecordEscaped) {
  // LOGVIEW has to come first, as LogView looks for options from the second pair on.
  Form f{{"LOGVIEW", "1"}, {"LAST_OPT", "on"}};
  EXPECT_EQ(post(f), HTTP_POST_FILE);
  EXPECT_EQ(slot_.pucData, nullptr);
  std::string page = built();
  // Three records give the 3, and the mark lands in the second place, which belongs to LAST_OPT.
  EXPECT_EQ(page.rfind("[3||checked||%n|k]", 0), 0u) << page;
  EXPECT_NE(page.find("index(3)<BR>" + std::string(60, '*') + "<BR>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;\n<BR>tail\n<BR>"), std::string::npos) << page;
  EXPECT_EQ(page.find("second"), std::string::npos);
  // The closing text is four tags of 7 characters, 28 in all.
  EXPECT_EQ(page.substr(page.size() - 28), "</FORM></FONT></BODY></HTML>");
}

TEST_F(WebLogView, TheRawFileAndClearing) {
  // STACK_OPT still gets its mark, though the raw dump does not use the option.
  Form f{{"LOGVIEW", "1"}, {"FILEDUMP_OPT", "on"}, {"STACK_OPT", "on"}};
  post(f);
  std::string page = built();
  EXPECT_EQ(page.rfind("[3|checked||checked|%n|k]", 0), 0u) << page;
  EXPECT_NE(page.find("first\n<BR>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  // Clearing happens while the options are read, before the count, so the same reply already shows
  // 0 records and finds no log file to dump.
  Form clear{{"LOGVIEW", "1"}, {"LOG_CLEAR", "on"}, {"FILEDUMP_OPT", "on"}};
  post(clear);
  page = built();
  EXPECT_EQ(page.rfind("[0|checked|||%n|k]", 0), 0u) << page;
  EXPECT_NE(page.find("No S/W fault log<BR>"), std::string::npos);
  EXPECT_EQ(getfaultlog(FAULTLOG_COUNT, 0, nullptr, 0), -1);
}

}  // namespace
