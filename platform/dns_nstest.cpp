// The DNS client against dnsmasq in the LAN namespace, and against a fake
// responder on loopback that answers crafted, malformed responses.
#include <atomic>
#include <functional>
#include <mutex>
#include <poll.h>
#include <set>

#include "platform/dns.h"
#include "platform/testing/nstest_net.h"

using namespace nstest;

namespace {

// With --no-resolv dnsmasq has no upstream server, and --local=/test/ makes it answer for test
// itself. An unknown name there gets NXDOMAIN and a name elsewhere gets REFUSED; dnsquery turns
// both into -6.
TEST(DnsQuery, AgainstDnsmasq) {
  Background dnsmasq(in_lan(
      "dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --port 53 --listen-address=" +
      env("DAXL_LAN_IP") +
      " --bind-interfaces --user=root --pid-file= --local=/test/ --local-ttl=300"
      " --host-record=host.test,198.18.0.50 --host-record=two.test,198.18.0.51"
      " --host-record=two.test,198.18.0.52 --cname=alias.test,host.test"));
  ASSERT_TRUE(dnsmasq.wait_for("started")) << dnsmasq.output();
  // The capture has to be running before the first query, because the row count below includes
  // that query.
  Capture cap("udp port 53");
  ASSERT_TRUE(cap.ready());
  const uint32_t server = lan_ip();
  DnsAnswer a[3] = {};
  EXPECT_EQ(dnsquery(server, "host.test", 0, 2000, a, 3), 1);
  EXPECT_EQ(a[0].addr, ntohl(inet_addr("198.18.0.50")));
  EXPECT_EQ(a[0].ttl, 300u);
  // The alias leads to the same address as the query before, so without clearing a[0] a stale
  // result would pass the check.
  a[0] = {};
  EXPECT_EQ(dnsquery(server, "alias.test", 0, 2000, a, 3), 1) << "CNAME followed";
  EXPECT_EQ(a[0].addr, ntohl(inet_addr("198.18.0.50")));
  EXPECT_EQ(dnsquery(server, "two.test", 0, 2000, a, 3), 2);
  // The order of the two records is not fixed, so they are compared as a set.
  std::set<uint32_t> two = {a[0].addr, a[1].addr};
  EXPECT_EQ(two, (std::set<uint32_t>{ntohl(inet_addr("198.18.0.51")), ntohl(inet_addr("198.18.0.52"))}));
  DnsAnswer one[1];
  EXPECT_EQ(dnsquery(server, "two.test", 0, 2000, one, 1), 1) << "room for one";
  EXPECT_EQ(dnsquery(server, "two.test", 0, 2000, nullptr, 3), 2) << "counted, not stored";
  EXPECT_EQ(dnsquery(server, "nx.test", 0, 2000, a, 3), -6) << "NXDOMAIN";
  EXPECT_EQ(dnsquery(server, "elsewhere.example", 0, 2000, a, 3), -6) << "REFUSED";
  EXPECT_EQ(dnsquery(server, "host.test.", 0, 2000, a, 3), 1) << "a final dot";
  EXPECT_EQ(dnsquery(server, "", 0, 2000, a, 3), -3);
  EXPECT_EQ(dnsquery(server, "host.test", 1, 2000, a, 3), 0) << "send only";
  cap.stop();
  auto rows = cap.fields({"dns.id", "dns.flags", "dns.count.queries", "dns.count.answers", "dns.count.auth_rr",
                          "dns.count.add_rr", "dns.qry.name", "dns.qry.type", "dns.qry.class", "udp.dstport"},
                         "dns.flags.response == 0");
  // Ten calls were made and the one with the empty name fails before sending, which leaves nine.
  // The send-only query is among them, and a query sent twice would also break the count.
  ASSERT_EQ(rows.size(), 9u) << "no query for the empty name";
  std::set<std::string> ids;
  for (auto& r : rows) {
    ids.insert(r[0]);
    // Drops the id in front and the last four fields, leaving the flags and the four section
    // counts. 0x0100 is a plain query with only recursion desired set.
    EXPECT_EQ(std::vector<std::string>(r.begin() + 1, r.end() - 4),
              (std::vector<std::string>{"0x0100", "1", "0", "0", "0"}));
    EXPECT_EQ(r[7], "1");
    EXPECT_EQ(r[8], "0x0001");
    EXPECT_EQ(r[9], "53");
  }
  EXPECT_EQ(rows[0][6], "host.test");
  EXPECT_EQ(ids.size(), rows.size()) << "every query has its own id";
}

// ---- crafted responses ----

struct Msg {
  std::vector<uint8_t> b;
  // Keeps the low eight bits of v, which be16 relies on for its second byte. Returning the message
  // lets the fields of a record be chained.
  Msg& u8(int v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Msg& be16(int v) { return u8(v >> 8).u8(v); }
  Msg& be32(uint32_t v) { return be16(static_cast<int>(v >> 16)).be16(static_cast<int>(v & 0xFFFF)); }
  // Writes each label behind its length, then the final zero: "real.test" becomes 4 real 4 test 0,
  // 11 bytes. Lengths are not checked, so a case can build a name that is too long.
  Msg& name(const std::string& n) {
    size_t s = 0;
    while (s < n.size()) {
      size_t d = n.find('.', s);
      if (d == std::string::npos) d = n.size();
      u8(static_cast<int>(d - s));
      for (size_t i = s; i < d; i++) u8(n[i]);
      s = d + 1;
    }
    return u8(0);
  }
  Msg& raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // The offset of the next byte to be added. As b starts with the DNS header, it can be used
  // directly as a compression pointer's target.
  int pos() const { return static_cast<int>(b.size()); }
  // A record header: owner (bytes), type, class, TTL, data length.
  Msg& rr(const std::vector<uint8_t>& owner, int type, int rdlen, uint32_t ttl = 60) {
    // rdlen is written as given and the caller appends the data, so a case can announce more than
    // it supplies. These fields take 10 bytes after the owner; with a two-byte pointer as owner,
    // the data starts 12 bytes into the record.
    return raw(owner).be16(type).be16(1).be32(ttl).be16(rdlen);
  }
};

const std::vector<uint8_t> kQname = {0xC0, 0x0C};  // pointer to the question's name

struct Query {
  int id;
  // Its last four bytes are type and class, two each, which the case with another question type
  // relies on.
  std::vector<uint8_t> question;  // name, type, class as sent
};

// Header and our question, as a server would start its response.
Msg reply(const Query& q, int an, int flags = 0x8180, int qd = 1) {
  // an is only the count announced in the header; the caller adds the records and may add fewer.
  // For host.test the question ends at offset 12 + 11 + 4 = 27, where the first record starts.
  Msg m;
  m.be16(q.id).be16(flags).be16(qd).be16(an).be16(0).be16(0);
  if (qd) m.raw(q.question);
  return m;
}

using Builder = std::function<std::vector<uint8_t>(const Query&)>;

// Answers every query on 127.0.0.1:53 with the current builder.
class FakeServer {
 public:
  // other_ is never bound, so the system gives it some free port when it first sends, and its
  // datagrams do not come from port 53. A failed bind is only noted in ok_, which the test must
  // check before it queries.
  FakeServer() {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    other_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = sin_of(INADDR_LOOPBACK, 53);
    ok_ = ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  // The thread uses both sockets, so it is joined before they are closed. It sees stop_ after at
  // most one poll interval of 50 ms, plus any reply under way.
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(sock_);
    ::close(other_);
  }
  bool ok() const { return ok_; }
  // Builder and port flag change under one lock, so the thread cannot pair a new builder with the
  // old flag. This must run before the first query: build_ starts empty, and calling an empty
  // std::function throws.
  void set(Builder b, bool from_other_port = false) {
    std::lock_guard<std::mutex> g(mu_);
    build_ = std::move(b);
    other_port_ = from_other_port;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{sock_, POLLIN, 0};
      // The short time-out brings the loop back to stop_ even when no query arrives.
      if (::poll(&p, 1, 50) != 1) continue;
      uint8_t buf[600];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // A datagram without a full 12-byte header has no question to copy and gets no reply.
      if (n < 12) continue;
      // The id is in network byte order. Everything behind the header is taken as the question,
      // which holds as long as the client's query has no further records.
      Query q{buf[0] << 8 | buf[1], std::vector<uint8_t>(buf + 12, buf + n)};
      std::vector<uint8_t> out;
      bool other;
      {
        std::lock_guard<std::mutex> g(mu_);
        out = build_(q);
        other = other_port_;
      }
      ::sendto(other ? other_ : sock_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  int sock_, other_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Builder build_;
  bool other_port_ = false;
  std::thread thread_;
};

const uint32_t kAddr = 0xC6120032;  // 198.18.0.50

// The expected code tells two outcomes apart. With -100 the datagram was passed over and the query
// waited out its time-out; with -5, -6 or -7 the datagram ended the query.
TEST(DnsQuery, CraftedResponses) {
  FakeServer fake;
  ASSERT_TRUE(fake.ok());
  struct Case {
    const char* what;
    Builder build;
    int room;
    int rc;
    // Expected addresses in the order of the records, compared only when rc is positive. There
    // must be no more of them than room.
    std::vector<uint32_t> addrs;
    bool other_port = false;
  };
  // An A record with class 1 and the default TTL of 60, which the loop at the end checks.
  auto a_rr = [](Msg& m, const std::vector<uint8_t>& owner, uint32_t addr = kAddr) {
    m.rr(owner, 1, 4).be32(addr);
  };
  const std::vector<Case> cases = {
      {"an A record", [&](const Query& q) { Msg m = reply(q, 1); a_rr(m, kQname); return m.b; }, 3, 1, {kAddr}},
      {"CNAME, then the alias's A record",
       [&](const Query& q) {
         Msg m = reply(q, 2);
         // 11 is the length of "real.test" on the wire. The record starts at 27, so its data and
         // thus alias are at 39, and the next owner is the pointer C0 27 in hex.
         m.rr(kQname, 5, 11);
         int alias = m.pos();
         m.name("real.test");
         a_rr(m, {static_cast<uint8_t>(0xC0 | alias >> 8), static_cast<uint8_t>(alias)}, kAddr + 1);
         return m.b;
       },
       3, 1, {kAddr + 1}},
      {"an A record of the alias before the CNAME is ignored",
       [&](const Query& q) {
         Msg m = reply(q, 2);
         Msg owner;
         owner.name("real.test");
         // The A record's owner is at offset 27 and the CNAME points back to it with 0xC01B. When
         // the A record is read the alias is not yet known, so it counts as another name's record.
         int first = m.pos();
         a_rr(m, owner.b, kAddr + 1);
         m.rr(kQname, 5, 2).be16(0xC000 | first);
         return m.b;
       },
       3, -100, {}},
      {"answers for other names only",
       [&](const Query& q) { Msg m = reply(q, 1); Msg o; o.name("other.test"); a_rr(m, o.b); return m.b; }, 3,
       -100, {}},
      {"room for one, two A records",
       [&](const Query& q) { Msg m = reply(q, 2); a_rr(m, kQname); a_rr(m, kQname, kAddr + 2); return m.b; }, 1,
       1, {kAddr}},
      {"A record with 5 data bytes skipped",
       [&](const Query& q) { Msg m = reply(q, 2); m.rr(kQname, 1, 5).be32(1).u8(0); a_rr(m, kQname); return m.b; },
       3, 1, {kAddr}},
      {"name error", [&](const Query& q) { return reply(q, 0, 0x8183).b; }, 3, -6, {}},
      {"error for another question",
       [&](const Query& q) {
         // Built by hand, because reply() would copy the question that was really asked.
         Msg m;
         m.be16(q.id).be16(0x8183).be16(1).be16(0).be16(0).be16(0).name("other.test").be16(1).be16(1);
         return m.b;
       },
       3, -100, {}},
      {"answer to another question",
       [&](const Query& q) {
         Msg m;
         m.be16(q.id).be16(0x8180).be16(1).be16(1).be16(0).be16(0).name("other.test").be16(1).be16(1);
         a_rr(m, kQname);
         return m.b;
       },
       3, -100, {}},
      {"question of another type",
       [&](const Query& q) {
         Query t = q;
         // Counted from the end, the third byte is the low byte of the type; 28 makes it an AAAA
         // question with the name and class unchanged.
         t.question[t.question.size() - 3] = 28;
         Msg m = reply(t, 1);
         a_rr(m, kQname);
         return m.b;
       },
       3, -100, {}},
      {"no question", [&](const Query& q) { Msg m = reply(q, 1, 0x8180, 0); a_rr(m, kQname); return m.b; }, 3,
       -100, {}},
      {"another id",
       [&](const Query& q) { Query t = q; t.id ^= 1; Msg m = reply(t, 1); a_rr(m, kQname); return m.b; }, 3, -100,
       {}},
      {"not a response",
       [&](const Query& q) { Msg m = reply(q, 1, 0x0180); a_rr(m, kQname); return m.b; }, 3, -100, {}},
      {"from another port", [&](const Query& q) { Msg m = reply(q, 1); a_rr(m, kQname); return m.b; }, 3, -100,
       {}, true},
      {"shorter than a header", [&](const Query& q) { return std::vector<uint8_t>{uint8_t(q.id >> 8), uint8_t(q.id), 0x81}; },
       3, -100, {}},
      {"question name runs past the message",
       [&](const Query& q) {
         Msg m;
         // The label announces 20 bytes and the message ends after two.
         m.be16(q.id).be16(0x8180).be16(1).be16(0).be16(0).be16(0).u8(20).u8('h').u8('o');
         return m.b;
       },
       3, -5, {}},
      {"question name points at itself",
       [&](const Query& q) {
         Msg m;
         // The question's name starts at offset 12, and the pointer 0xC00C there leads to 12
         // again.
         m.be16(q.id).be16(0x8180).be16(1).be16(0).be16(0).be16(0).be16(0xC000 | 12).be16(1).be16(1);
         return m.b;
       },
       3, -5, {}},
      {"answer name points at itself",
       [&](const Query& q) {
         Msg m = reply(q, 1);
         int at = m.pos();
         a_rr(m, {static_cast<uint8_t>(0xC0 | at >> 8), static_cast<uint8_t>(at)});
         return m.b;
       },
       3, -7, {}},
      {"two names point at each other",
       [&](const Query& q) {
         Msg m = reply(q, 2);
         // A TXT record whose data holds name X = "b" -> Y; the second
         // record's owner is Y = "c" -> X.
         int x = m.pos() + 12;
         // x is 39 and its name takes four bytes, two for the label and two for the pointer, so
         // the second owner starts at y = 43. Reading it goes back from 43 to 39, which is
         // allowed, and then from 39 to 43, which does not lead backwards and ends the reading.
         int y = x + 4;
         m.rr(kQname, 16, 4).u8(1).u8('b').be16(0xC000 | y);
         a_rr(m, {1, 'c', static_cast<uint8_t>(0xC0 | x >> 8), static_cast<uint8_t>(x)});
         return m.b;
       },
       3, -7, {}},
      {"pointer forward into the record",
       [&](const Query& q) {
         Msg m = reply(q, 1);
         int at = m.pos();
         // The target is the high byte of the type, a zero. If forward pointers were followed,
         // this would read as a valid empty name and not as a malformed one.
         a_rr(m, {static_cast<uint8_t>(0xC0 | (at + 2) >> 8), static_cast<uint8_t>(at + 2)});
         return m.b;
       },
       3, -7, {}},
      {"reserved label type 01",
       [&](const Query& q) { Msg m = reply(q, 1); a_rr(m, {0x41, 'x', 0}); return m.b; }, 3, -7, {}},
      {"answer name over 255 bytes",
       [&](const Query& q) {
         Msg m = reply(q, 1);
         // Each label is within the limit of 63, so only the total is wrong: 4 * 64 bytes, 2 for
         // "x" and the final zero make 259.
         std::string label(63, 'a'), n = label + "." + label + "." + label + "." + label + ".x";
         Msg o;
         o.name(n);
         a_rr(m, o.b);
         return m.b;
       },
       3, -7, {}},
      {"answer data runs past the message",
       [&](const Query& q) { Msg m = reply(q, 1); m.rr(kQname, 1, 4).be16(0xC612); return m.b; }, 3, -7, {}},
      {"answer header cut short",
       [&](const Query& q) { Msg m = reply(q, 1); m.raw(kQname).be16(1).be16(1); return m.b; }, 3, -7, {}},
      {"more answers announced than present",
       [&](const Query& q) { Msg m = reply(q, 3); a_rr(m, kQname); return m.b; }, 3, -7, {}},
      {"datagram longer than 512 bytes",
       [&](const Query& q) {
         Msg m = reply(q, 2);
         // This record runs from 27 to 27 + 12 + 490 = 529, past the 512 bytes of the response
         // buffer. Its data therefore does not fit in what was received, and the A record behind
         // it is never reached.
         m.rr(kQname, 16, 490);
         for (int i = 0; i < 490; i++) m.u8('t');
         a_rr(m, kQname);
         return m.b;
       },
       3, -7, {}},
      {"CNAME whose alias loops leaves the name as it was",
       [&](const Query& q) {
         Msg m = reply(q, 2);
         // The CNAME's data starts at 39 and points to 39. The alias cannot be read, so the name
         // looked for stays host.test and the A record that follows still counts.
         int data = m.pos() + 12;
         m.rr(kQname, 5, 2).be16(0xC000 | data);
         a_rr(m, kQname);
         return m.b;
       },
       3, 1, {kAddr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.set(c.build, c.other_port);
    // Exactly the room given, so that ASan sees any write past it.
    std::vector<DnsAnswer> ans(static_cast<size_t>(c.room));
    // INADDR_LOOPBACK is already in host byte order, as dnsquery expects. Each case that ends in
    // -100 costs the full 300 ms.
    int rc = dnsquery(INADDR_LOOPBACK, "host.test", 0, 300, ans.data(), c.room);
    EXPECT_EQ(rc, c.rc);
    // Without a positive rc there are no addresses to compare, and for -100 or an error the
    // entries mean nothing.
    for (size_t i = 0; i < c.addrs.size() && rc > 0; i++) {
      EXPECT_EQ(ans[i].addr, c.addrs[i]);
      EXPECT_EQ(ans[i].ttl, 60u);
    }
  }
}

}  // namespace
