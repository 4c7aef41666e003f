// The simulated media processor (see mp.h): the model's end of the MCE
// socket pairs, record decoding, the command table, state, faults, events,
// the message log and its control-socket commands.
#include "board/sim/mp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>
#include <pthread.h>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/text.h"
#include "board/sim/board.h"
#include "board/sim/mce_link.h"
#include "board/sim/mp_boot.h"
#include "board/sim/phy.h"

namespace sim {
namespace {

// Plays the processor's side of each socket pair: it decodes command frames, runs them against a
// table of handlers, and queues and sends the replies. One leaked Model holds all state behind one
// mutex. Link and test functions take that mutex and then call its _locked methods, which expect
// it to be held already. A frame given to deliver is answered in the caller's thread, while a
// detached thread sends whatever is due later, reads the sockets and closes them at their end.
// Attach comes first, then a device registration on that socket; without one, commands are logged
// but not answered and events fail.
constexpr size_t kLogMax = 10000;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One socket pair; prog_fd is -1 once the program has closed its end (the
// number may then be reused by a new pair before the model reads the end).
struct Port {
  // Identifies the pair in the outgoing queue. Descriptors are reused and the vector may move its
  // elements, so a queued frame can hold neither a descriptor nor a pointer.
  uint64_t id = 0;
  int model_fd = -1, prog_fd = -1;
  // Filled by set_device and emptied by detach. A command is answered if one of these entries
  // carries the processor's address.
  std::vector<mce::DeviceOpt> devs;
};

// An injected misbehaviour for one command code, or for every code when fcode is kMpAny. A
// positive count is the number of uses left; zero or a negative count never runs out.
struct Fault {
  uint32_t fcode;
  int count;
  int value;  // status, delay in ms or index
};

// A frame waiting to be sent. The wire bytes are fixed when it is queued; the decoded copy goes to
// the log once sending has been tried, with the outcome in its note.
struct Outgoing {
  uint64_t due_ns;
  uint64_t port;
  std::vector<uint8_t> frame;
  MpFrame logged;
};

// One entry of the command table. A cls of 0xFF makes it match a command of any class, unless an
// entry for the exact class exists.
struct Row {
  uint8_t cls;
  uint16_t fcode;
  std::string name;
  MpHandler h;
};

// Monotonic time, so that setting the wall clock neither holds back nor hurries a queued frame.
uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Needs six hex numbers of at most 0xFF each. On failure out may be partly written: with
// 1:2:3:4:5:1ff the first five bytes are already stored. Callers therefore parse into a temporary
// and copy it on success.
bool parse_mac(const std::string& s, uint8_t out[6]) {
  unsigned v[6];
  if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; i++) {
    if (v[i] > 0xFF) return false;
    out[i] = static_cast<uint8_t>(v[i]);
  }
  return true;
}

// Rounds up to a multiple of four: 8 stays 8, 10 becomes 12.
size_t round4(size_t n) { return (n + 3) & ~size_t{3}; }

// The whole simulator state, guarded by mu. Handlers from the table and predicates given to
// mp_wait run with mu held, and the mutex is not recursive, so neither may call back into the
// functions that lock it.
struct Model {
  std::mutex mu;
  std::condition_variable changed;  // the log grew
  std::vector<Port> ports;
  // A pipe that interrupts the thread's poll: the thread reads wake[0], kick writes to wake[1].
  int wake[2] = {-1, -1};
  bool running = false;
  uint64_t next_port = 1;
  std::vector<Outgoing> outq;
  std::deque<MpFrame> log;
  // Numbers log entries in the order they are appended. Neither clearing the log nor a reset
  // restarts it, so numbers stay unique over a run.
  uint64_t seq = 0;
  size_t commands_seen = 0;  // command records received since the log was cleared
  // What commands have set up so far. A reset replaces it with a fresh value, and so does a
  // firmware start.
  MpState st;
  std::vector<Fault> refuse, drop, delay, misindex;
  std::vector<Row> rows;
  bool configured = false;
  uint8_t mac[6] = {0x00, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e};
  uint8_t host_mac[6] = {0x02, 0xda, 0x00, 0x00, 0x01, 0x01};
  unsigned host_ifindex = 3;
  unsigned channels = 256;
  std::string spu_version = "MP805_5_2_13";
  std::string versions = "MP805\rMSP_5_2_13\rSPU_5_2_13\rT38_1_4_0";
  // Whole frames, not records, as reported by the statistics commands. Rejected frames count as
  // received, and sent is raised when a frame is queued, not when it is delivered.
  uint32_t sent = 0, received = 0;
  bool firmware_started = false;  // a run command of the frame in hand started it

  // Reads the configuration and powers the boot ROM model on. It runs once on first use and again
  // at each mp_reset, so changed settings take effect at a reset.
  void configure_locked() {
    configured = true;
    uint8_t m[6];
    // An absent or malformed address leaves the present one in place, which is the built-in
    // default on the first run.
    if (parse_mac(conf("mp_mac", ""), m)) std::memcpy(mac, m, 6);
    if (parse_mac(conf("eth1_mac", ""), m)) std::memcpy(host_mac, m, 6);
    host_ifindex = static_cast<unsigned>(conf_int("eth1_index", 3));
    long n = conf_int("mp_channels", 256);
    // Clamped to 1..0xFFFE: 0 becomes 1 and 70000 becomes 65534. Channel numbers start at 0, so
    // the highest is 0xFFFD and can't collide with 0xFFFF, which addresses the device itself.
    channels = n < 1 ? 1 : n > 0xFFFE ? 0xFFFE : static_cast<unsigned>(n);
    spu_version = conf("mp_spu_version", "MP805_5_2_13");
    std::string v = conf("mp_versions", "MP805|MSP_5_2_13|SPU_5_2_13|T38_1_4_0");
    for (char& c : v)
      if (c == '|') c = '\r';
    versions = v;
    mpboot::power_on(conf_int("mp_boot_rom", 0) != 0);
  }
  void ensure_configured() {
    if (!configured) configure_locked();
  }

  // Starts the thread once. If the pipe can't be made, running stays false and the next attach
  // tries again.
  void start_locked() {
    if (running) return;
    // Non-blocking at both ends: the thread drains the pipe until a read fails, and a kick made
    // while holding mu can't stall on a full pipe.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    running = true;
    std::thread([this] {
      pthread_setname_np(pthread_self(), "sim-mp");
      loop();
    }).detach();
  }
  // Makes the thread rebuild its poll set and timeout, which it needs after a new port or a newly
  // queued frame. A failed write is ignored, because a full pipe already holds a wake-up.
  void kick() {
    char c = 1;
    if (wake[1] >= 0 && ::write(wake[1], &c, 1) < 0) {
    }
  }

  // Numbers the frame, stores it and wakes the waiters. commands_seen counts the records of
  // received frames here, so it stays right when old entries fall off the front of the log.
  void append_log(MpFrame f) {
    f.seq = ++seq;
    if (f.rx) commands_seen += f.recs.size();
    log.push_back(std::move(f));
    while (log.size() > kLogMax) log.pop_front();
    changed.notify_all();
  }

  // Takes one use of the first fault matching fcode.
  static std::optional<Fault> take(std::vector<Fault>& v, uint16_t fcode) {
    // Faults are tried in the order they were added. With a count of 2 the first two matches use
    // the entry up and erase it, after which a later entry for the same code can apply.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it->fcode != kMpAny && it->fcode != fcode) continue;
      Fault f = *it;
      if (it->count > 0 && --it->count == 0) v.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // The first pair still open on the program's side that has registered address m. The pointer
  // stays valid only until ports changes, so use it before releasing mu.
  Port* port_of_mac_locked(const uint8_t m[6]) {
    for (auto& p : ports)
      for (auto& d : p.devs)
        if (p.prog_fd >= 0 && std::memcmp(d.dsp_mac, m, 6) == 0) return &p;
    return nullptr;
  }

  // An entry for the exact class wins wherever it stands in the table; a 0xFF entry is the
  // fallback. Null means the command has no handler, which answer_locked treats as success.
  const Row* row_for(uint8_t cls, uint16_t fcode) const {
    const Row* any = nullptr;
    for (auto& r : rows) {
      if (r.fcode != fcode) continue;
      if (r.cls == cls) return &r;
      if (r.cls == 0xFF) any = &r;
    }
    return any;
  }

  // ---- decoding ----
  static bool decode(const uint8_t* data, size_t n, MpFrame& f, std::string& err) {
    // The one case that returns false. Damage further in sets err but keeps the records read so
    // far, so the log shows what arrived and the good part is still processed.
    if (n < mcelink::kHeader) {
      err = "frame shorter than its header";
      return false;
    }
    mce::SockAddr a;
    std::memcpy(&a, data, sizeof a);
    f.kind = a.kind;
    f.channel = a.channel;
    f.ifindex = a.ifindex;
    std::memcpy(f.dst, a.dst, 6);
    std::memcpy(f.src, a.src, 6);
    bytes::Reader head(data + sizeof a, 4);
    f.claimed = head.le32();
    size_t payload = n - mcelink::kHeader;
    const uint8_t* p = data + mcelink::kHeader;
    // Capped before the loop, so a huge claimed count can't drive it. f.claimed keeps the original
    // number.
    uint32_t want = std::min<uint32_t>(f.claimed, mce::kMaxRecords);
    for (uint32_t i = 0; i < want; i++) {
      // Records sit at fixed steps of kRecordSize whatever their own word count, which is why
      // put_record pads each one except the last.
      size_t at = i * mce::kRecordSize;
      if (at >= payload) {
        err = "fewer records than claimed";
        break;
      }
      // The last record may be cut short after its final word, so the reader gets just the bytes
      // that are there.
      size_t avail = std::min(payload - at, mce::kRecordSize);
      bytes::Reader r(p + at, avail);
      MpRecord rec;
      rec.index = r.u8();
      rec.length = r.u8();
      rec.cls = r.u8();
      rec.type = r.u8();
      rec.fcode = r.le16();
      uint16_t count = r.le16();
      if (!r.ok()) {
        err = "record shorter than its header";
        break;
      }
      // Trusts the bytes over the count: a count of 10 with 6 bytes left yields 3 words and a
      // note.
      size_t words = std::min<size_t>(count, r.left() / 2);
      if (words < count) err = "record shorter than its word count";
      for (size_t k = 0; k < words; k++) rec.words.push_back(r.le16());
      f.recs.push_back(std::move(rec));
    }
    if (f.claimed > mce::kMaxRecords) err = "more records claimed than a frame holds";
    return true;
  }

  // ---- encoding ----
  static void put_record(std::vector<uint8_t>& out, const MpRecord& r, bool last) {
    uint8_t buf[mce::kRecordSize] = {};
    bytes::Writer w(buf, sizeof buf);
    size_t n = std::min(r.words.size(), mce::kMaxRecordWords);
    w.u8(r.index).u8(r.length).u8(r.cls).u8(r.type).le16(r.fcode).le16(static_cast<uint16_t>(n));
    for (size_t k = 0; k < n; k++) w.le16(r.words[k]);
    size_t len = last ? w.pos() : mce::kRecordSize;
    out.insert(out.end(), buf, buf + len);
  }
  static std::vector<uint8_t> encode(const MpFrame& f) {
    std::vector<uint8_t> out(mcelink::kHeader);
    mce::SockAddr a{};
    a.family = mce::kFamily;
    // The protocol field is stored high byte first, giving 0x889B.
    a.protocol[0] = 0x88;
    a.protocol[1] = 0x9B;
    a.ifindex = f.ifindex;
    std::memcpy(a.dst, f.dst, 6);
    std::memcpy(a.src, f.src, 6);
    a.kind = f.kind;
    a.channel = f.channel;
    std::memcpy(out.data(), &a, sizeof a);
    uint32_t claimed = f.claimed;
    std::memcpy(out.data() + sizeof a, &claimed, 4);
    for (size_t i = 0; i < f.recs.size(); i++) put_record(out, f.recs[i], i + 1 == f.recs.size());
    return out;
  }
  // A reply or event record in the command layout: FIFO words w3.. given.
  static MpRecord make_record(uint8_t index, uint8_t cls, uint8_t type, uint16_t fcode,
                              std::vector<uint16_t> words, bool boot_rom = false) {
    MpRecord r;
    r.index = index;
    r.cls = cls;
    r.type = type;
    r.fcode = fcode;
    if (boot_rom) {
      r.length = 0;  // network-order records carry no length
    } else {
      // Counts the six bytes up to the command code plus the words, but not the word-count field.
      // It is a single byte, so the sum must stay within 255; the voice statistics, with 87 words,
      // reach 180.
      size_t len = 6 + 2 * words.size();
      r.length = static_cast<uint8_t>(len);
      // The length byte keeps the unpadded size while the words are filled up to a multiple of
      // four: two words give length 10, rounded to 12, so a third zero word is added.
      words.resize((round4(len) - 6) / 2, 0);  // the padding word of an unaligned command
    }
    r.words = std::move(words);
    return r;
  }

  // Sets the direction and the record count itself, so callers just fill in addresses and records.
  // The frame goes out at the first flush_locked after its delay.
  void queue_locked(uint64_t port, MpFrame f, uint64_t delay_ns) {
    f.rx = false;
    f.claimed = static_cast<uint32_t>(f.recs.size());
    // The braces evaluate left to right, so encode reads f before it is moved into the log copy.
    Outgoing o{now_ns() + delay_ns, port, encode(f), std::move(f)};
    outq.push_back(std::move(o));
  }

  // ---- the command rules ----
  void handle_locked(Port& port, const uint8_t* data, size_t n) {
    MpFrame f;
    std::string err;
    decode(data, n, f, err);
    f.note = err;
    received++;
    MpFrame rx = f;
    // Adds to the decoder's note instead of replacing it, so a damaged frame that is also rejected
    // shows both reasons.
    auto logit = [&](const std::string& note) {
      if (!note.empty()) rx.note = rx.note.empty() ? note : rx.note + "; " + note;
      append_log(rx);
    };
    if (n < mcelink::kHeader) return logit("");
    if (f.kind != mce::kKindCommand) return logit("kind " + std::to_string(f.kind) + " is not a command");
    // A broadcast passes the address check, but the registration check below still applies to it.
    bool bcast = std::memcmp(f.dst, kBroadcast, 6) == 0;
    if (!bcast && std::memcmp(f.dst, mac, 6) != 0) return logit("no media processor at the destination");
    bool reg = false;
    // Registration belongs to the socket: an address registered on another pair doesn't help this
    // one.
    for (auto& d : port.devs)
      if (std::memcmp(d.dsp_mac, mac, 6) == 0) reg = true;
    if (!reg) return logit("the media processor is not registered on this socket");
    if (f.recs.empty()) return logit("no command record");
    // The boot ROM model sees the first record before any command runs. A non-empty answer is the
    // reason it turns the frame away and goes into the log.
    std::string rom_says = mpboot::gate(bcast, f.recs.front());
    if (!rom_says.empty()) return logit(rom_says);
    // Counted and noted, but the commands are still carried out and answered. Tests find the
    // breach in violations or in the log.
    if (f.recs.size() > 1 && !st.multi_cmds) {
      st.violations++;
      logit("several commands before enable-multi-commands");
    } else {
      logit("");
    }

    // Faults of the whole message.
    for (auto& r : f.recs)
      if (take(drop, r.fcode)) {
        // mu has been held since the entry was appended, so the newest entry is still this frame.
        log.back().note += log.back().note.empty() ? "reply dropped" : "; reply dropped";
        return;
      }
    uint64_t delay_ns = 0;
    // Each record may use up a delay, but one reply carries them all, so the longest applies: 20
    // ms and 50 ms give 50 ms.
    for (auto& r : f.recs)
      if (auto d = take(delay, r.fcode)) delay_ns = std::max<uint64_t>(delay_ns, uint64_t(d->value) * 1000000ull);

    MpFrame reply = reply_frame(f);
    // Commands run in frame order and see each other's effects. Those without an answer leave no
    // gap in the reply.
    for (auto& cmd : f.recs) {
      MpRecord out;
      if (!answer_locked(f.channel, cmd, out)) continue;
      reply.recs.push_back(std::move(out));
    }
    if (reply.recs.empty()) return;
    // The reply carries the first command's index.
    uint8_t idx = f.recs.front().index;
    if (auto m = take(misindex, f.recs.front().fcode))
      idx = m->value >= 0 ? static_cast<uint8_t>(m->value) : static_cast<uint8_t>(idx == 255 ? 1 : idx + 1);
    reply.recs.front().index = idx;
    sent++;
    queue_locked(port.id, std::move(reply), delay_ns);
    if (firmware_started) {
      // The firmware comes up with nothing set and says so on the device
      // channel (class 3, type 0xD4, w4 0xFFFF: supervisor ready).
      firmware_started = false;
      // Done after all records of the frame, so anything the others set up is lost with the
      // restart.
      st = MpState{};
      MpFrame ready = reply_frame(f);
      ready.channel = 0xFFFF;
      ready.recs = {make_record(0, 3, 0xD4, 0, {0, 0xFFFF})};
      sent++;
      // One millisecond after the reply, so the program sees the answer to its run command first.
      // The thread sends it, since it isn't due yet when deliver_locked flushes.
      queue_locked(port.id, std::move(ready), delay_ns + 1000000ull);
    }
  }

  // A frame back to the sender of f, on its channel.
  MpFrame reply_frame(const MpFrame& f) const {
    MpFrame reply;
    reply.kind = mce::kKindCommand;
    reply.channel = f.channel;
    reply.ifindex = f.ifindex;
    std::memcpy(reply.dst, f.src, 6);
    std::memcpy(reply.src, mac, 6);
    return reply;
  }

  // The reply record of one command; false when it gets none.
  bool answer_locked(uint16_t channel, const MpRecord& cmd, MpRecord& out) {
    if (cmd.cls == 4) {  // boot ROM: replies on the boot-ROM path, its types are its own
      std::vector<uint16_t> w;
      uint16_t fcode = 0;
      bool started = false;
      if (!mpboot::answer(cmd, mac, w, fcode, started)) return false;
      if (started) firmware_started = true;
      out = make_record(0, 4, 0x14, fcode, std::move(w), true);
      return true;
    }
    // Returns before the handler lookup, so an indication changes no state.
    if (cmd.type == 5) return false;  // indication
    uint8_t rtype;
    bool status_word;
    // Replies come in two layouts. With a status word it goes in w4 and data starts at w5; without
    // one the data starts at w4 and a failure can't be expressed in the reply.
    if (cmd.cls == 1 || cmd.cls == 5) {
      rtype = cmd.type;  // statistics: the command's type comes back
      status_word = false;
    } else if (cmd.type == 0) {
      rtype = 2;
      status_word = true;
    } else if (cmd.type == 1) {
      rtype = 4;
      status_word = false;
    } else {
      return false;  // not something the processor answers
    }
    // A reply of the statistics layout has no place for a status, so this case switches to the one
    // that has.
    if ((cmd.cls == 1 || cmd.cls == 5) && channel != 0xFFFF && !st.channels.count(channel)) {
      rtype = 2;  // no such channel: a refusal in place of the statistics
      status_word = true;
    }
    std::vector<uint16_t> o;
    int status = 0;
    // Tested before the handler runs, so a refused command has no effect and isn't remembered.
    if (auto rf = take(refuse, cmd.fcode)) {
      status = rf->value;
    } else if ((cmd.cls == 1 || cmd.cls == 2 || cmd.cls == 5) && channel != 0xFFFF && !st.channels.count(channel)) {
      status = kMpNoChannel;
    } else {
      const Row* r = row_for(cmd.cls, cmd.fcode);
      if (r) status = r->h(st, channel, cmd, o);
      // Leaves before remember_locked, so an unanswered command isn't recorded either.
      if (status == kMpNoReply) return false;
      if (status == 0) remember_locked(channel, cmd);
    }
    // The leading zero is w3. Creating channel 5 gives {0, 0, 5}, a refusal {0, status}. Data goes
    // with a status word only on success; a refused query without one gets the bare {0}.
    std::vector<uint16_t> w = {0};
    if (status_word) w.push_back(static_cast<uint16_t>(status));
    if (status == 0 || !status_word) w.insert(w.end(), o.begin(), o.end());
    out = make_record(0, cmd.cls, rtype, cmd.fcode, std::move(w));
    return true;
  }

  // Keeps the last accepted parameters of each command code for tests and for later handlers, such
  // as the TDM rows that look up the chosen mode. Class 6 commands are filed under the device
  // whatever channel they came on.
  void remember_locked(uint16_t channel, const MpRecord& cmd) {
    // The parameter words w4... as far as the command's length goes.
    size_t n = cmd.words.size() > 1 ? cmd.words.size() - 1 : 0;
    // Drops the padding word: length 10 means one parameter, though three words including w3 were
    // sent. A length below 8, such as the 0 of boot ROM records, leaves the word count to decide.
    if (cmd.length >= 8 && (cmd.length - 8u) / 2 < n) n = (cmd.length - 8u) / 2;
    std::vector<uint16_t> p(cmd.words.begin() + (cmd.words.empty() ? 0 : 1), cmd.words.begin() + (cmd.words.empty() ? 0 : 1 + n));
    if (channel == 0xFFFF || cmd.cls == 6) {
      // The handler has already run, so a handler that consults this map sees the values from
      // before its own command.
      st.device[cmd.fcode] = p;
    } else if (auto it = st.channels.find(channel); it != st.channels.end()) {
      it->second.last[cmd.fcode] = p;
    }
  }

  // ---- unsolicited frames ----
  int send_locked(uint16_t channel, std::vector<MpRecord> recs) {
    Port* p = port_of_mac_locked(mac);
    if (!p) return -1;
    MpFrame f;
    f.kind = mce::kKindCommand;
    f.channel = channel;
    f.ifindex = host_ifindex;
    std::memcpy(f.dst, host_mac, 6);
    std::memcpy(f.src, mac, 6);
    f.recs = std::move(recs);
    sent++;
    queue_locked(p->id, std::move(f), 0);
    kick();
    return 0;
  }

  // A frame the program sends on its end of port: answered in the
  // sender's thread, so the reply is in the program's socket when the send
  // returns. What is due later (a delay fault, the firmware's ready) is
  // left to the thread.
  void deliver_locked(Port& port, const uint8_t* data, size_t n) {
    handle_locked(port, data, n);
    flush_locked();
    if (!outq.empty()) kick();
  }

  // ---- the thread: delayed and unsolicited frames, the end of a socket ----
  void loop() {
    std::vector<uint8_t> buf(mcelink::kMaxFrame);
    for (;;) {
      std::vector<pollfd> fds;
      // Stays -1, an endless wait, while nothing is queued.
      int timeout = -1;
      {
        std::lock_guard<std::mutex> g(mu);
        fds.push_back({wake[0], POLLIN, 0});
        for (auto& p : ports) fds.push_back({p.model_fd, POLLIN, 0});
        uint64_t now = now_ns();
        for (auto& o : outq) {
          // Rounds up, so poll doesn't return just before a frame is due and spin: 1,500,000 ns
          // becomes 2 ms. An overdue frame gives 0.
          int ms = o.due_ns <= now ? 0 : static_cast<int>((o.due_ns - now + 999999) / 1000000);
          if (timeout < 0 || ms < timeout) timeout = ms;
        }
      }
      int rc = ::poll(fds.data(), fds.size(), timeout);
      if (rc < 0 && errno != EINTR) return;
      std::lock_guard<std::mutex> g(mu);
      if (fds[0].revents & POLLIN) {
        char c[64];
        // Empties the pipe, so several kicks cost one pass.
        while (::read(wake[0], c, sizeof c) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); i++) {
        if (!fds[i].revents) continue;
        // Looked up again by descriptor because ports may have changed while mu was released
        // during the poll.
        auto it = std::find_if(ports.begin(), ports.end(), [&](const Port& p) { return p.model_fd == fds[i].fd; });
        if (it == ports.end()) continue;
        for (;;) {
          // The sockets keep message boundaries, so one read yields one frame. The loop drains the
          // socket before moving on.
          ssize_t n = ::recv(it->model_fd, buf.data(), buf.size(), MSG_DONTWAIT);
          if (n > 0) {
            handle_locked(*it, buf.data(), static_cast<size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(it->model_fd);
            // This thread alone closes the model's end and removes the port, so a descriptor in
            // its poll set can't be closed under it. The iterator is invalid from here, hence the
            // break.
            ports.erase(it);
          }
          break;
        }
      }
      flush_locked();
    }
  }

  void flush_locked() {
    uint64_t now = now_ns();
    // Frames due at the same instant keep the order they were queued in, so a tone and its end
    // aren't swapped.
    std::stable_sort(outq.begin(), outq.end(), [](const Outgoing& a, const Outgoing& b) { return a.due_ns < b.due_ns; });
    while (!outq.empty() && outq.front().due_ns <= now) {
      // Taken out of the queue before the attempt, so a frame that can't be sent is logged with
      // its reason and not tried again.
      Outgoing o = std::move(outq.front());
      outq.erase(outq.begin());
      auto it = std::find_if(ports.begin(), ports.end(), [&](const Port& p) { return p.id == o.port; });
      if (it == ports.end() || it->prog_fd < 0) {
        o.logged.note = "socket closed before sending";
      } else if (::send(it->model_fd, o.frame.data(), o.frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        o.logged.note = std::string("not delivered: ") + std::strerror(errno);
      }
      append_log(std::move(o.logged));
    }
  }
};

Model& model() {
  static Model* m = new Model;  // never destroyed: its thread outlives exit
  return *m;
}

// ---- the command table ----
uint16_t lowest_free(const std::map<uint16_t, MpChannel>& used, unsigned limit, bool& ok) {
  for (unsigned n = 0; n < limit; n++)
    if (!used.count(static_cast<uint16_t>(n))) {
      ok = true;
      return static_cast<uint16_t>(n);
    }
  ok = false;
  return 0;
}

// Low half first: 0x00012345 becomes 0x2345, 0x0001.
void put_u32s(std::vector<uint16_t>& out, const uint32_t* v, size_t n) {
  for (size_t i = 0; i < n; i++) {
    out.push_back(static_cast<uint16_t>(v[i]));
    out.push_back(static_cast<uint16_t>(v[i] >> 16));
  }
}

// Version texts: the characters of the reply words, low byte first.
std::vector<uint16_t> text_words(const std::string& s) {
  std::vector<uint16_t> w;
  // An odd last character gets a zero high byte: MP8 becomes 0x504D, 0x0038.
  for (size_t i = 0; i < s.size(); i += 2)
    w.push_back(static_cast<uint16_t>(uint8_t(s[i]) | (i + 1 < s.size() ? uint8_t(s[i + 1]) << 8 : 0)));
  return w;
}

// The words from w4 on of a reply whose bytes from 8 on are b.
std::vector<uint16_t> words_of(const uint8_t* b, size_t n) {
  std::vector<uint16_t> w;
  bytes::Reader r(b, n);
  while (r.left() >= 2) w.push_back(r.le16());
  return w;
}

// The voice statistics record after q seconds of a 20 ms call: 43 32-bit
// counters (call timer, playout delays, packets and durations each way,
// one lost and concealed packet a second, levels).
std::vector<uint16_t> voice_stats(uint32_t q) {
  uint32_t f[43] = {};
  f[0] = 1;        // format revision
  f[2] = q;        // call timer (s)
  f[3] = 40;       // playout delay: current, minimum, maximum
  f[4] = 20;
  f[5] = 60;
  f[7] = 3;        // peak jitter (ms)
  f[8] = q;        // interpolative concealment: the lost packets
  f[12] = 50 * q;  // voice packets sent
  f[13] = q;       // signalling packets sent
  f[15] = f[16] = 1000 * q;
  f[17] = 49 * q;  // voice packets received
  f[18] = q;
  f[20] = f[21] = 1000 * q;
  f[26] = 49 * q * 160;  // voice octets received
  f[27] = q;             // lost packets
  f[28] = f[29] = 30;    // transmit and receive power, noise, ERL, ACOM
  f[30] = f[31] = 28;
  f[32] = 70;
  f[33] = 32;
  f[34] = 40;
  f[35] = f[36] = 1;
  std::vector<uint16_t> out;
  put_u32s(out, f, 43);
  return out;
}

// The 92-byte T.38 statistics reply after q seconds of a fax call (its
// fields at their byte offsets, little-endian).
std::vector<uint16_t> t38_stats(uint32_t q) {
  uint8_t b[92] = {};
  auto u32 = [&b](size_t at, uint32_t v) { bytes::Writer(b + at, 4).le32(v); };
  auto u16 = [&b](size_t at, uint16_t v) { bytes::Writer(b + at, 2).le16(v); };
  u16(8, 1);         // format revision
  u32(14, q);        // call timer (s)
  u16(18, 200);      // playout delay: current, minimum, maximum
  u16(20, 100);
  u16(22, 300);
  u32(36, 50 * q);   // packets sent, transmit duration
  u32(40, 1000 * q);
  u32(44, 50 * q);   // packets received, receive duration
  u32(48, 1000 * q);
  // Whole pages at ten seconds each: none at 9 seconds, one at 10.
  u32(52, q / 10);   // pages transmitted
  u16(68, 3);        // data pump mode, receive level, phase jitter,
  u16(70, 43);       // frequency offset, eye quality
  u16(72, 2);
  u16(74, 1);
  u16(76, 90);
  u32(82, 50 * q * 36);  // bytes sent and received
  u32(86, 50 * q * 36);
  u16(90, 14);           // high-speed modulation
  // The first 8 bytes are left out because make_record supplies 6 of them and answer_locked adds
  // w3. The remaining 84 bytes are 42 words, and with w3 the length comes to 92 again.
  return words_of(b + 8, sizeof b - 8);
}

// Fills the table with the built-in commands. A handler returns 0 for success, a status to refuse,
// or kMpNoReply for silence, and puts the reply's data in out. Some capture the model by
// reference, which holds because it is never destroyed.
void install_rows(Model& m) {
  auto add = [&m](uint8_t cls, uint16_t fcode, const char* name, MpHandler h) {
    m.rows.push_back({cls, fcode, name, std::move(h)});
  };
  add(6, 0x010A, "enable multi-commands", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>&) {
    st.multi_cmds = c.w(4) != 0;
    return 0;
  });
  add(6, 0x0010, "create channel", [&m](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    uint16_t type = c.w(4);
    if (type != 2 && type != 7) return int(kMpBadParam);
    bool ok;
    // Participants draw from the same numbers, so the limit covers both kinds together.
    uint16_t n = lowest_free(st.channels, m.channels, ok);
    if (!ok) return int(kMpNoResource);
    MpChannel ch;
    ch.type = type;
    ch.timeslot = c.w(5);
    st.channels[n] = ch;
    out.push_back(n);
    return 0;
  });
  add(6, 0x0011, "destroy channel", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    auto it = st.channels.find(c.w(4));
    // A channel in a conference has to go through destroy participant, since erasing it here would
    // leave its number in the conference's list.
    if (it == st.channels.end() || it->second.conf >= 0) return int(kMpNoChannel);
    st.channels.erase(it);
    out.push_back(c.w(4));
    return 0;
  });
  add(6, 0x9310, "create conference", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    // At most 64 conferences, numbered from 0, and the lowest free number is reused.
    for (uint16_t n = 0; n < 64; n++)
      if (!st.confs.count(n)) {
        st.confs[n].params = {c.w(4)};
        out.push_back(n);
        return 0;
      }
    return int(kMpNoResource);
  });
  add(6, 0x9311, "destroy conference", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    auto it = st.confs.find(c.w(4));
    if (it == st.confs.end()) return int(kMpNoChannel);
    // With participants left, erasing the conference would strand channels that still refer to it.
    if (!it->second.parts.empty()) return int(kMpBusy);
    st.confs.erase(it);
    out.push_back(c.w(4));
    return 0;
  });
  add(6, 0x9312, "create participant", [&m](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    uint16_t side = c.w(4), conf = c.w(6);
    auto it = st.confs.find(conf);
    if (side > 1 || it == st.confs.end()) return int(kMpBadParam);
    bool ok;
    uint16_t n = lowest_free(st.channels, m.channels, ok);
    if (!ok) return int(kMpNoResource);
    MpChannel ch;
    ch.type = 2;
    ch.timeslot = c.w(5);
    ch.conf = conf;
    ch.side = side;
    st.channels[n] = ch;
    // The membership is held twice, in the channel's conf and in this list; destroy participant
    // clears both.
    it->second.parts.push_back(n);
    out.push_back(n);
    return 0;
  });
  add(6, 0x9313, "destroy participant", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    uint16_t ch = c.w(4), conf = c.w(5);
    auto it = st.channels.find(ch);
    auto cf = st.confs.find(conf);
    if (it == st.channels.end() || cf == st.confs.end() || it->second.conf != conf) return int(kMpNoChannel);
    st.channels.erase(it);
    auto& parts = cf->second.parts;
    parts.erase(std::remove(parts.begin(), parts.end(), ch), parts.end());
    out.push_back(ch);
    return 0;
  });
  // TDM buses: the mode (1, 2 or 4 buses) first, then the bus count and
  // each bus, whose id lies below the mode.
  add(6, 0x0417, "select TDM", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>&) {
    uint16_t mode = c.w(4);
    if (mode != 1 && mode != 2 && mode != 4) return int(kMpBadParam);
    // A new mode makes the earlier bus count and bus set-ups void, so both have to be sent again.
    // The mode itself is stored by remember_locked after this handler succeeds.
    st.device.erase(0x0405);
    st.tdm_buses.clear();
    return 0;
  });
  add(6, 0x0405, "enable TDM buses", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>&) {
    auto mode = st.device.find(0x0417);
    // The first stored word is w4 of the last accepted mode command. With mode 2 a count of 2
    // passes and 3 is refused; without a mode any count is refused.
    if (mode == st.device.end() || mode->second.empty() || c.w(4) > mode->second[0]) return int(kMpBadParam);
    return 0;
  });
  add(6, 0x0407, "set up TDM bus", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>&) {
    auto mode = st.device.find(0x0417);
    auto count = st.device.find(0x0405);
    // The bus number sits above the two lowest bits of w7: 5 means bus 1, and 8 means bus 2, which
    // mode 2 refuses.
    uint16_t bus = c.w(7) >> 2;
    if (mode == st.device.end() || count == st.device.end() || mode->second.empty() || bus >= mode->second[0])
      return int(kMpBadParam);
    st.tdm_buses[bus] = {c.w(4), c.w(5), c.w(6), c.w(7)};
    return 0;
  });
  // The IP stack: its service configuration comes before any address.
  add(6, 0x0302, "IP service configuration", [](MpState& st, uint16_t, const MpRecord&, std::vector<uint16_t>&) {
    st.ip_service = true;
    return 0;
  });
  auto address = [](MpState& st, uint16_t, const MpRecord&, std::vector<uint16_t>&) {
    return st.ip_service ? 0 : int(kMpBadParam);
  };
  add(6, 0x0303, "set IP address", address);
  add(6, 0x010F, "set IP address list", address);
  // Participants are muted and held by the device, by their channel.
  auto part = [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>&) {
    auto it = st.channels.find(c.w(4));
    if (it == st.channels.end() || it->second.conf != c.w(5)) return int(kMpNoChannel);
    return 0;
  };
  add(6, 0x9314, "mute participant", part);
  add(6, 0x9315, "hold participant", part);
  // A loopback to a second channel needs that channel.
  add(2, 0x8012, "loopback", [](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>&) {
    // Other loopback modes need no partner, so w5 isn't looked at for them.
    bool paired = c.w(4) == 5 || c.w(4) == 6;
    return paired && !st.channels.count(c.w(5)) ? int(kMpNoChannel) : 0;
  });
  add(0xFF, 0x0022, "SPU code version", [&m](MpState&, uint16_t, const MpRecord&, std::vector<uint16_t>& out) {
    out = text_words(m.spu_version);
    return 0;
  });
  add(0xFF, 0x0025, "code versions", [&m](MpState&, uint16_t, const MpRecord&, std::vector<uint16_t>& out) {
    out = text_words(m.versions);  // the first line follows the reply's head
    return 0;
  });
  // MDIO on the PHY models: read answers the command's words and the value.
  add(6, 0x9331, "MDIO read", [](MpState&, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    // PHY and register numbers are five bits wide, hence the masks.
    uint16_t v = phy_mdio_read(c.w(5) & 31, c.w(6) & 31);
    if (v == 0x00FF) return kMpNoReply;  // the processor is silent
    out = {c.w(5), c.w(6), c.w(7), v};
    return 0;
  });
  add(6, 0x9330, "MDIO write", [](MpState&, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    int rc = phy_mdio_write(c.w(5) & 31, c.w(6) & 31, c.w(7));
    // The PHY model's -2 leaves the command unanswered; any other failure is reported as busy.
    if (rc == -2) return kMpNoReply;
    out = {c.w(5), c.w(6), c.w(7), c.w(8)};
    return rc == 0 ? 0 : int(kMpBusy);
  });
  // Statistics of the device: 32-bit counters, low word first. Ethernet
  // (type 0): 1 emitted, 2 received; IP (type 0x20): 17 counters, IPv4 and
  // IPv6 format revisions 1, IPv4 frames emitted and received.
  add(5, 0x0000, "Ethernet and IP statistics", [&m](MpState& st, uint16_t, const MpRecord& c, std::vector<uint16_t>& out) {
    if (c.type == 0x20) {
      st.ip_stat_queries++;
      // The query itself is already in received, but its reply isn't yet in sent: as the first
      // frame after a reset it reads 0 sent and 1 received.
      uint32_t ip[17] = {1, m.sent, m.received};
      ip[9] = 1;
      put_u32s(out, ip, 17);
      return 0;
    }
    uint32_t e[9] = {0, m.sent, m.received};
    put_u32s(out, e, 9);
    return 0;
  });
  // Statistics of a channel, its call one second longer at each query.
  add(1, 0x0000, "voice and T.38 statistics", [](MpState& st, uint16_t channel, const MpRecord& c, std::vector<uint16_t>& out) {
    auto it = st.channels.find(channel);
    if (it == st.channels.end()) return int(kMpNoChannel);
    // Raised before use and before the type is checked, so the first query reports second 1 and a
    // query of an unknown type also moves the call on.
    uint32_t q = ++it->second.stat_queries;
    if (c.type == 0x0E) {
      out = voice_stats(q);
      return 0;
    }
    if (c.type == 0x0F) {
      out = t38_stats(q);
      return 0;
    }
    return int(kMpBadParam);
  });
}

// An empty table stands for one not yet installed.
void ensure_rows(Model& m) {
  if (m.rows.empty()) install_rows(m);
}

// ---- control socket ----
uint32_t parse_fcode(const std::string& s) {
  if (s == "any") return kMpAny;
  return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0));
}

std::string mac_text(const uint8_t m[6]) { return text::mac(m).s; }

std::string frame_text(const MpFrame& f) {
  std::ostringstream o;
  char b[64];
  std::snprintf(b, sizeof b, "%llu %s kind %u ch 0x%04x ", static_cast<unsigned long long>(f.seq),
                f.rx ? "rx" : "tx", f.kind, f.channel);
  o << b << mac_text(f.src) << " > " << mac_text(f.dst);
  for (auto& r : f.recs) {
    std::snprintf(b, sizeof b, " [idx %u len %u %u/%u 0x%04x", r.index, r.length, r.cls, r.type, r.fcode);
    o << b;
    // Starts after w3, so the first word printed is w4, the same one an event command takes first.
    for (size_t i = 1; i < r.words.size(); i++) {
      std::snprintf(b, sizeof b, " %04x", r.words[i]);
      o << b;
    }
    o << "]";
  }
  if (!f.note.empty()) o << " (" << f.note << ")";
  return o.str();
}

// Runs one control command and returns its text. It takes no lock itself, because each mp_
// function it calls locks on its own.
std::string ctl(const std::vector<std::string>& a) {
  // Base 0 accepts decimal, 0x hex and leading-zero octal. The default applies to a missing
  // argument, not to one that can't be read, which gives 0.
  auto arg = [&](size_t i, long d = 0) { return i < a.size() ? std::strtol(a[i].c_str(), nullptr, 0) : d; };
  std::string sub = a.size() > 1 ? a[1] : "";
  auto done = [](int rc) { return rc == 0 ? std::string("ok\n") : std::string("error: the media processor is not registered\n"); };
  if (sub == "log") {
    auto l = mp_log();
    size_t n = static_cast<size_t>(arg(2, 50));
    std::string out;
    for (size_t i = l.size() > n ? l.size() - n : 0; i < l.size(); i++) out += frame_text(l[i]) + "\n";
    return out.empty() ? "(empty)\n" : out;
  }
  if (sub == "state") {
    MpState s = mp_state();
    std::ostringstream o;
    o << "registered " << s.registered << " multi " << s.multi_cmds << " violations " << s.violations << "\n";
    MpBootState b = mp_boot_state();
    o << "boot rom " << b.rom << " addressed " << b.addressed << " chunks " << b.chunks << " refused " << b.refused
      << "\n";
    for (auto& [n, c] : s.channels)
      o << "channel " << n << " type " << c.type << " timeslot " << c.timeslot << " conf " << c.conf << "\n";
    for (auto& [n, c] : s.confs) o << "conference " << n << " participants " << c.parts.size() << "\n";
    return o.str();
  }
  if (sub == "channel" && a.size() >= 3) {
    MpState s = mp_state();
    auto it = s.channels.find(static_cast<uint16_t>(arg(2)));
    if (it == s.channels.end()) return "error: no such channel\n";
    std::string out;
    char b[16];
    for (auto& [fcode, words] : it->second.last) {
      std::snprintf(b, sizeof b, "0x%04x", fcode);
      out += b;
      for (uint16_t w : words) {
        std::snprintf(b, sizeof b, " %04x", w);
        out += b;
      }
      out += "\n";
    }
    return out.empty() ? "(no command)\n" : out;
  }
  if (sub == "event" && a.size() >= 4) {
    std::vector<uint16_t> w;
    for (size_t i = 4; i < a.size(); i++) w.push_back(static_cast<uint16_t>(arg(i)));
    return done(mp_event(static_cast<uint16_t>(arg(2)), static_cast<uint16_t>(arg(3)), w));
  }
  if (sub == "tone" && a.size() >= 4)
    return done(mp_tone(static_cast<uint16_t>(arg(2)), static_cast<uint16_t>(arg(3)), static_cast<uint32_t>(arg(4))));
  if (sub == "dtmf" && a.size() >= 4)
    return done(mp_dtmf(static_cast<uint16_t>(arg(2)), static_cast<uint16_t>(arg(3)), static_cast<uint32_t>(arg(4, 1000)),
                        static_cast<uint32_t>(arg(5, 400))));
  if (sub == "fax" && a.size() >= 4) {
    // "end": the tone's end follows a detected tone at once.
    auto ch = static_cast<uint16_t>(arg(2));
    int rc = mp_fax(ch, a[3]);
    // Tone 255 is the end marker that mp_dtmf uses as well.
    if (rc == 0 && a.size() >= 5 && a[4] == "end") rc = mp_tone(ch, 255, 0);
    return done(rc);
  }
  if (sub == "voice" && a.size() >= 4) return done(mp_voice(static_cast<uint16_t>(arg(2)), a[3]));
  if (sub == "cid" && a.size() >= 3) return done(mp_cid_done(static_cast<uint16_t>(arg(2)), static_cast<uint16_t>(arg(3))));
  if (sub == "link" && a.size() >= 3) return done(mp_link(a[2] == "up"));
  if (sub == "alert" && a.size() >= 4)
    return done(mp_alert(a[2] == "dev" ? -1 : static_cast<int>(arg(2)), static_cast<uint16_t>(arg(3)),
                         static_cast<uint16_t>(arg(4)), static_cast<uint16_t>(arg(5))));
  if (sub == "alertmsg" && a.size() >= 3) return done(mp_alert_msg(static_cast<uint16_t>(arg(2))));
  if (sub == "refuse" && a.size() >= 4) {
    mp_refuse(parse_fcode(a[2]), static_cast<uint16_t>(arg(3)), static_cast<int>(arg(4, 1)));
    return "ok\n";
  }
  if (sub == "drop" && a.size() >= 3) {
    mp_drop(parse_fcode(a[2]), static_cast<int>(arg(3, 1)));
    return "ok\n";
  }
  if (sub == "delay" && a.size() >= 4) {
    // Without a count a delay stays until the faults are cleared or the model is reset, while the
    // other faults default to a single use.
    mp_delay(parse_fcode(a[2]), static_cast<int>(arg(3)), static_cast<int>(arg(4, -1)));
    return "ok\n";
  }
  if (sub == "misindex" && a.size() >= 3) {
    mp_misindex(parse_fcode(a[2]), static_cast<int>(arg(3, -1)), static_cast<int>(arg(4, 1)));
    return "ok\n";
  }
  if (sub == "clear") {
    mp_faults_clear();
    return "ok\n";
  }
  if (sub == "reset") {
    mp_reset();
    return "ok\n";
  }
  return "usage: mp log [N] | state | channel CH | event CH FCODE [W4...] | tone CH TONE STAMP | dtmf CH TONE [STAMP DUR] |"
         " fax CH cng|v21|ans|rcng|rans|udptl [end] | voice CH voice|silence|silence2 | cid CH STATUS | link up|down |"
         " alert CH|dev W4 [W5 W7] |"
         " alertmsg W4 | refuse FCODE|any STATUS [N] | drop FCODE|any [N] | delay FCODE|any MS [N] |"
         " misindex FCODE|any [INDEX N] | clear | reset\n";
}

std::once_flag g_ctl_once;
void register_ctl_once() {
  std::call_once(g_ctl_once, [] {
    register_ctl("mp", "the simulated media processor: log, state, events, faults (mp help)", ctl);
  });
}

}  // namespace

// ---- the link ----
namespace mcelink {

// Makes a socket pair and returns the program's end, which the caller then owns; the model keeps
// the other. The return value is -1, with errno from socketpair, if none can be made.
int attach() {
  register_ctl_once();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.ensure_configured();
  ensure_rows(m);
  Port p;
  p.id = m.next_port++;
  p.prog_fd = sv[0];
  p.model_fd = sv[1];
  m.ports.push_back(p);
  m.start_locked();
  // The thread may already be polling without this socket, so it has to be woken to include it.
  m.kick();
  return sv[0];
}

// Hands the frame over directly instead of through the socket. The result is false if sock isn't
// an attached end; true says it was processed, not that it was answered.
bool deliver(int sock, const uint8_t* frame, size_t n) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  for (auto& p : m.ports)
    if (p.prog_fd == sock) {
      m.deliver_locked(p, frame, n);
      return true;
    }
  return false;
}

// Belongs before the program closes its descriptor: once the number is free, a new pair could get
// it while this port still matched. From here on, queued frames for the port are logged as
// undelivered.
void detach(int sock) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  for (auto& p : m.ports)
    if (p.prog_fd == sock) {
      p.devs.clear();
      p.prog_fd = -1;
    }
  // The model's end closes when it reads the end of the pair.
}

// Registers a device, keyed by its address: a second call with the same address replaces the
// entry. Fails with EINVAL for missing or short data and with ENOTSOCK for an unknown socket.
int set_device(int sock, const void* opt, unsigned len) {
  if (!opt || len < sizeof(mce::DeviceOpt)) {
    errno = EINVAL;
    return -1;
  }
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  for (auto& p : m.ports)
    if (p.prog_fd == sock) {
      mce::DeviceOpt d;
      std::memcpy(&d, opt, sizeof d);
      auto same = [&](const mce::DeviceOpt& e) { return std::memcmp(e.dsp_mac, d.dsp_mac, 6) == 0; };
      auto it = std::find_if(p.devs.begin(), p.devs.end(), same);
      if (it != p.devs.end())
        *it = d;
      else
        p.devs.push_back(d);
      return 0;
    }
  errno = ENOTSOCK;
  return -1;
}

bool host_if(const char* ifname) { return ifname && std::strcmp(ifname, "eth1") == 0; }

void host_mac(uint8_t mac[6]) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  // May be asked before the first attach, when the configuration hasn't been read yet.
  m.ensure_configured();
  std::memcpy(mac, m.host_mac, 6);
}

unsigned host_ifindex() {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.ensure_configured();
  return m.host_ifindex;
}

}  // namespace mcelink

// ---- test API ----
std::vector<MpFrame> mp_log() {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  return {m.log.begin(), m.log.end()};
}

// The records of all received frames still in the log, including those of frames that were turned
// away.
std::vector<MpRecord> mp_commands() {
  std::vector<MpRecord> out;
  for (auto& f : mp_log())
    if (f.rx)
      for (auto& r : f.recs) out.push_back(r);
  return out;
}

void mp_log_clear() {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.log.clear();
  m.commands_seen = 0;
}

// Tests pred on a copy of the log now and after each change. pred runs with mu held, so it must
// work from its argument and not call mp_log or mp_state.
bool mp_wait(const std::function<bool(const std::vector<MpFrame>&)>& pred, int timeout_ms) {
  Model& m = model();
  std::unique_lock<std::mutex> g(m.mu);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::vector<MpFrame> l(m.log.begin(), m.log.end());
    if (pred(l)) return true;
    if (m.changed.wait_until(g, until) == std::cv_status::timeout) {
      std::vector<MpFrame> l2(m.log.begin(), m.log.end());
      // A last look, since an entry may have arrived just as the time ran out.
      return pred(l2);
    }
  }
}

// Counts from the last mp_log_clear or mp_reset. The count rises while the frame is being handled,
// but mu keeps the waiter back until the handling is over, so its effects are visible on return.
bool mp_wait_commands(size_t n, int timeout_ms) {
  Model& m = model();
  std::unique_lock<std::mutex> g(m.mu);
  return m.changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return m.commands_seen >= n; });
}

MpState mp_state() {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  MpState s = m.st;
  // Worked out for the copy from the ports; registration isn't part of the state that commands
  // change.
  s.registered = m.port_of_mac_locked(m.mac) != nullptr;
  return s;
}

// Returns to the power-on state but keeps sockets and their registrations, so an attached program
// can go on. Pending frames are discarded without a log entry.
void mp_reset() {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.st = MpState{};
  m.log.clear();
  m.commands_seen = 0;
  m.refuse.clear();
  m.drop.clear();
  m.delay.clear();
  m.misindex.clear();
  m.outq.clear();
  // Rebuilt from scratch, which drops handlers added with mp_add_command; tests have to add them
  // again.
  m.rows.clear();
  install_rows(m);
  m.sent = m.received = 0;
  m.configure_locked();
}

// Makes matching commands answer with status instead of running. The entry joins the end of the
// list, so older ones for the same code are used first.
void mp_refuse(uint32_t fcode, uint16_t status, int count) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.refuse.push_back({fcode, count, status});
}
void mp_drop(uint32_t fcode, int count) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.drop.push_back({fcode, count, 0});
}
void mp_delay(uint32_t fcode, int ms, int count) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.delay.push_back({fcode, count, ms});
}
void mp_misindex(uint32_t fcode, int index, int count) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.misindex.push_back({fcode, count, index});
}
void mp_faults_clear() {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.refuse.clear();
  m.drop.clear();
  m.delay.clear();
  m.misindex.clear();
}

int mp_event(uint16_t channel, uint16_t fcode, const std::vector<uint16_t>& params, uint8_t cls, uint8_t type,
             uint8_t index) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  // The zero is w3, so params[0] arrives as w4.
  std::vector<uint16_t> w = {0};
  w.insert(w.end(), params.begin(), params.end());
  return m.send_locked(channel, {Model::make_record(index, cls, type, fcode, std::move(w))});
}

int mp_tone(uint16_t channel, uint16_t tone, uint32_t stamp, uint16_t w7) {
  return mp_event(channel, 0x800D, {tone, static_cast<uint16_t>(stamp), static_cast<uint16_t>(stamp >> 16), w7});
}

// Both events are queued at once; the duration shows just in the second one's stamp. A stamp of
// 1000 and a duration of 400 give the end tone 1400.
int mp_dtmf(uint16_t channel, uint16_t tone, uint32_t stamp, uint32_t duration) {
  int rc = mp_tone(channel, tone, stamp);
  return rc ? rc : mp_tone(channel, 255, stamp + duration);
}

// Plain tones go out as tone events, the others as events of code 0x805C. The result -1 stands
// both for an unknown name and for an unregistered processor.
int mp_fax(uint16_t channel, const std::string& which) {
  if (which == "cng") return mp_tone(channel, 0x20, 0);
  if (which == "v21") return mp_tone(channel, 0x22, 0);
  if (which == "ans") return mp_tone(channel, 0x10, 0);
  if (which == "rcng") return mp_event(channel, 0x805C, {0x2403, 0});
  if (which == "rans") return mp_event(channel, 0x805C, {0x2003, 0});
  if (which == "udptl") return mp_event(channel, 0x805C, {0x0005, 0});
  return -1;
}

int mp_voice(uint16_t channel, const std::string& which) {
  if (which == "voice") return mp_event(channel, 0x8017, {0x52});
  if (which == "silence") return mp_event(channel, 0x8017, {0x50});
  if (which == "silence2") return mp_event(channel, 0x8017, {0x51});
  return -1;
}

int mp_cid_done(uint16_t channel, uint16_t status) { return mp_event(channel, 0x803D, {status}); }

int mp_link(bool up) { return mp_event(0xFFFF, 0x9333, {static_cast<uint16_t>(up ? 1 : 0)}, 6); }

int mp_alert(int channel, uint16_t w4, uint16_t w5, uint16_t w7) {
  // A negative channel means the device: the frame then goes out on 0xFFFF with 0xFFFE in w6. For
  // channel 5 both are 5.
  uint16_t w6 = channel < 0 ? 0xFFFE : static_cast<uint16_t>(channel);
  uint16_t on = channel < 0 ? 0xFFFF : static_cast<uint16_t>(channel);
  return mp_event(on, 0x0000, {w4, w5, w6, w7}, 6);
}

namespace {
// From the boot ROM's path: class 4 and no length byte, as its replies.
int rom_msg(uint8_t type, uint16_t fcode, const std::vector<uint16_t>& params) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  std::vector<uint16_t> w = {0};
  w.insert(w.end(), params.begin(), params.end());
  return m.send_locked(0xFFFF, {Model::make_record(0, 4, type, fcode, std::move(w), true)});
}
}  // namespace

int mp_alert_msg(uint16_t w4, bool rom) {
  return rom ? rom_msg(0x75, 0x0000, {w4}) : mp_event(0xFFFF, 0x0000, {w4}, 0xC1, 0x75);
}

int mp_versions_msg(bool rom) {
  std::vector<uint16_t> text;
  {
    Model& m = model();
    std::lock_guard<std::mutex> g(m.mu);
    m.ensure_configured();
    // Copied in a block of its own, because the functions called below lock mu again.
    text = text_words(m.versions);
  }
  return rom ? rom_msg(0x14, 0x0025, text) : mp_event(0xFFFF, 0x0025, text, 6, 4);
}

// Sends a header and record bytes just as given, so tests can produce frames that the encoder
// wouldn't, such as a claimed count of 5 with one record. It isn't added to the sent counter.
int mp_send_raw(const mce::SockAddr& name, uint32_t claimed, const std::vector<uint8_t>& records) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  Port* p = m.port_of_mac_locked(m.mac);
  if (!p) return -1;
  std::vector<uint8_t> frame(mcelink::kHeader);
  std::memcpy(frame.data(), &name, sizeof name);
  std::memcpy(frame.data() + sizeof name, &claimed, 4);
  frame.insert(frame.end(), records.begin(), records.end());
  MpFrame f;
  std::string err;
  // Decoded for the log alone. A decoding complaint becomes part of the note and doesn't stop the
  // frame.
  Model::decode(frame.data(), frame.size(), f, err);
  f.rx = false;
  f.note = "raw" + (err.empty() ? "" : ": " + err);
  m.outq.push_back({now_ns(), p->id, std::move(frame), std::move(f)});
  m.kick();
  return 0;
}

void mp_mac(uint8_t mac[6]) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  m.ensure_configured();
  std::memcpy(mac, m.mac, 6);
}

void mp_add_command(uint8_t cls, uint16_t fcode, const std::string& name, MpHandler h) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.mu);
  // The built-in rows have to be there first: with this row alone the table would no longer be
  // empty, and ensure_rows would not install them.
  ensure_rows(m);
  // A later row for the same command replaces the earlier one.
  m.rows.erase(std::remove_if(m.rows.begin(), m.rows.end(),
                              [&](const Row& r) { return r.cls == cls && r.fcode == fcode; }),
               m.rows.end());
  m.rows.insert(m.rows.begin(), {cls, fcode, name, std::move(h)});
}

}  // namespace sim
