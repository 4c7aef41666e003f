// The MCE raw-Ethernet transport: socket, device registration and table,
// records out and in, the receive thread.
#include "dsp/teth.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/bytes.h"
#include "board/abi/mce.h"
#include "board/bsp.h"
#include "dsp/ut_osw.h"
#include "platform/log.h"

// Carries messages between the GTL layer and DSP devices as fixed-size records on one raw socket.
// TETH_Init opens the socket, fills the caller's adapter table with the functions here and starts
// the receive thread; it must succeed before a device is opened. TETH_Open registers a device's
// MAC and returns an address handle, which TETH_Write copies for each message it sends. Incoming
// records are matched to a device by source MAC, rebuilt as one FIFO and handed to the callback on
// the receive thread. TETH_Shutdown joins that thread before it closes the socket and empties the
// table.
std::atomic<int> iSockFd_g{-1};
std::atomic<int> startedEncaps{0};
std::atomic<int> bStartedCbThread_g{0};
UT_Thread* pstCbThread_g = nullptr;
GtlReadCallback gtl_read_cb = nullptr;

namespace {

// Must cover the whole range of teth_bucket, whose largest result is 3 * 256 + 255 = 1023.
constexpr int kBuckets = 1024;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One registered device in a bucket's chain. Entries are owned by the table and live until
// rem_all_devices; closing a device's handle leaves its entry in place.
struct EthEntry {
  uint8_t mac[6];
  uint32_t dev_id;
  EthEntry* next;
};

EthEntry* apstEthTable[kBuckets];
std::mutex g_table_mu;  // open and close against the receive thread's lookups

// Wakes the receive thread's select at a stop (the 3 s time-out stays).
int g_wake[2] = {-1, -1};

}  // namespace

// Hashes a MAC to 0..1023: two bits choose a block of 256, one byte the place in it. For
// 00:1a:1b:1c:1d:1e the block is 3 ^ 1 = 2 and the place 0x1c ^ 0x1e = 2, so the bucket is 2 * 256
// + 2 = 514.
uint32_t teth_bucket(const uint8_t m[6]) {
  return static_cast<uint32_t>(((m[2] & 3) ^ (m[4] & 3)) * 256 + (m[3] ^ m[5]));
}

// Appends at the end of the bucket's chain. A MAC already present counts as success, but the new
// dev_id is not stored.
int32_t add_eth_deviceId(const MceItfInfo* info, uint32_t dev_id) {
  if (!info) return TETH_ERR_NOMEM;
  std::lock_guard<std::mutex> g(g_table_mu);
  // Points at the link, not the entry, so when the walk ends it is the null link to fill, whether
  // that is the bucket's head or the last entry's next.
  EthEntry** at = &apstEthTable[teth_bucket(info->aucDspMac)];
  for (; *at; at = &(*at)->next)
    if (std::memcmp((*at)->mac, info->aucDspMac, 6) == 0) return 0;  // keeps its first device id
  auto* e = new (std::nothrow) EthEntry{};
  if (!e) return TETH_ERR_NOMEM;
  std::memcpy(e->mac, info->aucDspMac, 6);
  e->dev_id = dev_id;
  *at = e;
  return 0;
}

// Finds the device id for a source MAC. dev_id may be null to ask only whether the MAC is known,
// and is left untouched when it is not.
int32_t eth_deviceId_lookup(const uint8_t mac[6], uint32_t* dev_id) {
  std::lock_guard<std::mutex> g(g_table_mu);
  for (EthEntry* e = apstEthTable[teth_bucket(mac)]; e; e = e->next)
    if (std::memcmp(e->mac, mac, 6) == 0) {
      if (dev_id) *dev_id = e->dev_id;
      return 0;
    }
  return TETH_ERR_NOMAC;
}

void rem_all_devices() {
  std::lock_guard<std::mutex> g(g_table_mu);
  // head is a reference to the bucket itself, so each emptied chain leaves a null bucket ready for
  // new registrations.
  for (auto& head : apstEthTable) {
    while (head) {
      EthEntry* n = head->next;
      delete head;
      head = n;
    }
  }
}

int TETH_GetInterfaceMac(const char* ifname, uint8_t mac[6]) {
  return ifname && bsp::if_hwaddr(ifname, mac) == 0 ? 0 : -1;
}

void TETH_PrintMceMsg(const uint8_t* rec) {
  // Everything below logs at level 1, so a higher threshold skips decoding the header at all.
  if (aucSeverity_g[LOG_MOD_GTL].load(std::memory_order_relaxed) > 1) return;
  bytes::Reader r(rec, mce::kRecordHeader);
  uint8_t index = r.u8(), len = r.u8(), cls = r.u8(), type = r.u8();
  uint16_t fcode = r.le16();
  VLOG(LOG_MOD_GTL, 1, "Index:%x Length:%x\n", index, len);
  VLOG(LOG_MOD_GTL, 1, "cmdclass:%x cmdtype:%x\n", cls, type);
  VLOG(LOG_MOD_GTL, 1, "fcode:%x\n", fcode);
}

void print_devinfo(const MceItfInfo* info) {
  if (!info) {
    VLOG(LOG_MOD_GTL, 2, "Device Info is NULL\n");
    return;
  }
  VLOG(LOG_MOD_GTL, 2, "Device Info: \n");
  VLOG(LOG_MOD_GTL, 2, "Device MAC: ");
  for (int i = 0; i < 5; i++) VLOG(LOG_MOD_GTL, 2, "%x:", info->aucDspMac[i]);
  VLOG(LOG_MOD_GTL, 2, "%x\n", info->aucDspMac[5]);
  VLOG(LOG_MOD_GTL, 2, "is Ack required: %x\n", info->ulAckRequired);
}

// Refuses a second start until TETH_Shutdown. The arguments are checked before the socket is
// opened, so a refusal there has nothing to undo.
int32_t TETH_Init(GtlReadCallback cb, GtlAdapterOps* ops) {
  VLOG(LOG_MOD_GTL, 1, "TETH_Init: ENTRY\n");
  if (startedEncaps) {
    UT_ErrorLog(LOG_MOD_GTL, " TETH_Init : MCE Already Started.....\n");
    return TETH_ERR_STARTED;
  }
  if (!cb || !ops) {
    UT_ErrorLog(LOG_MOD_GTL, " TETH_Init : GTL Call back is NULL.\n");
    return TETH_ERR_NULL;
  }
  int s = bsp::mce_open();
  if (s < 0) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_Init : MCE Start failed\n");
    return TETH_ERR_START;
  }
  iSockFd_g = s;
  gtl_read_cb = cb;
  ops->open = TETH_Open;
  ops->close = TETH_Close;
  ops->reset = TETH_Reset;
  ops->write = TETH_Write;
  ops->shutdown = TETH_Shutdown;
  startedEncaps = 1;
  if (!bStartedCbThread_g) {
    // The pipe is made once and kept across shutdowns. Without it both ends stay -1 and a stop is
    // noticed only when select times out. Non-blocking mode is what lets the receive thread drain
    // it without hanging.
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    // Set before the thread exists, because the thread's loop runs only while it is set and could
    // otherwise end at once.
    bStartedCbThread_g = 1;
    pstCbThread_g = UT_ThreadCreate(TETH_RcvThread, nullptr);
    if (!pstCbThread_g) {
      bStartedCbThread_g = 0;
      UT_ErrorLog(LOG_MOD_GTL, "TETH_Init : Thread creation FAILED\n");
      return TETH_ERR_START;
    }
  }
  VLOG(LOG_MOD_GTL, 1, "TETH_Init : MCE  Started .....\n");
  VLOG(LOG_MOD_GTL, 1, "TETH_Init: EXIT\n");
  return 0;
}

// Builds the address template for one device and passes its ownership to the caller through
// handle, to be freed by TETH_Close. The channel is left at 0 here, since TETH_Write sets it for
// each message.
int32_t TETH_Open(uint32_t dev_id, void* itf_info, void** handle, uint32_t) {
  if (!startedEncaps) {
    UT_ErrorLog(LOG_MOD_GTL, " TETH_Open : MCE Not Started.....\n");
    return TETH_ERR_NOT_STARTED;
  }
  auto* info = static_cast<MceItfInfo*>(itf_info);
  auto* a = new (std::nothrow) mce::SockAddr{};
  // One branch covers a failed allocation and null arguments; deleting a null pointer does
  // nothing.
  if (!a || !info || !handle) {
    delete a;
    UT_ErrorLog(LOG_MOD_GTL, " TETH_Open : Error Allocating Memory\n");
    return TETH_ERR_NOMEM;
  }
  if (TETH_GetInterfaceMac(info->pcItfName, a->src) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, " TETH_Open : Can not get Interface Mac\n");
    delete a;
    return TETH_ERR_IFMAC;
  }
  std::memcpy(a->dst, info->aucDspMac, 6);
  a->family = mce::kFamily;
  // The protocol number is stored high byte first, whatever the host's byte order.
  a->protocol[0] = static_cast<uint8_t>(mce::kProtocol >> 8);
  a->protocol[1] = static_cast<uint8_t>(mce::kProtocol);
  a->kind = mce::kKindCommand;
  a->ifindex = bsp::if_index(info->pcItfName);
  // From here on the receive thread can translate this MAC into dev_id.
  if (add_eth_deviceId(info, dev_id) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_Open : Unable to add target \n");
    delete a;
    return TETH_ERR_TABLE;
  }
  *handle = a;
  mce::DeviceOpt opt{};
  std::memcpy(opt.dsp_mac, info->aucDspMac, 6);
  opt.ifindex = a->ifindex;
  // The driver's option has the opposite sense: ulAckRequired 0 becomes no_ack 1, and any other
  // value becomes 0.
  opt.no_ack = info->ulAckRequired == 0 ? 1 : 0;
  if (bsp::mce_setopt(iSockFd_g, &opt, sizeof opt) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_Open :cannot set  MCE socket option\n");
    // The caller keeps no handle of a failed open.
    delete a;
    *handle = nullptr;
    return TETH_ERR_IFMAC;
  }
  return 0;
}

// Frees the address only; the socket and the device's table entry stay until TETH_Shutdown.
int32_t TETH_Close(void* handle) {
  delete static_cast<mce::SockAddr*>(handle);
  return 0;
}

int32_t TETH_Reset(void*) {
  VLOG(LOG_MOD_GTL, 1, "TETH_Reset: ENTRY\n");
  VLOG(LOG_MOD_GTL, 1, "TETH_Reset: EXIT\n");
  return 0;
}

namespace {

// One record from a host-order command (a cursor of the FIFO's walk).
void host_record(const GtlMsg* c, uint8_t* rec) {
  // FIFO bytes 0 to 3 are length, index, type and class.
  const auto* f = reinterpret_cast<const uint8_t*>(c->fifo);
  uint8_t len = f[0];
  // The word count comes from the rounded length less the 6 header bytes: a rounded length of 12
  // gives (12 - 6) / 2 = 3 words, w3 to w5.
  uint32_t rounded = VMC_RoundLen(len);
  uint16_t count = static_cast<uint16_t>((rounded - 6) / 2);
  bytes::Writer w(rec, mce::kRecordSize);
  // Swaps each header byte pair into the record's order of index, length, class, type. The two
  // function code bytes are copied as they stand.
  w.u8(f[1]).u8(len).u8(f[3]).u8(f[2]).put(f + 4, 2).le16(count);
  // The command's words from w3 on; the padding past the FIFO reads as 0.
  for (size_t i = 0; i < 2u * count; i++) {
    size_t at = 6 + i;
    w.u8(at < c->fifo_len ? f[at] : 0);
  }
}

}  // namespace

// Turns one GTL message into records and sends them with a single sendmsg. All checks come before
// that call, so a refused message sends nothing, even if its first commands were valid.
int32_t TETH_Write(void* handle, GtlMsg* msg) {
  if (!msg || !msg->fifo || !handle) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_Write : GTL Message is NULL \n");
    return TETH_ERR_NULL;
  }
  // Works on a copy, so neither the message's channel nor the broadcast address below changes the
  // device's handle.
  mce::SockAddr addr = *static_cast<mce::SockAddr*>(handle);
  addr.channel = msg->param2;
  uint8_t recs[mce::kMaxRecords][mce::kRecordSize];
  iovec iov[mce::kMaxRecords];
  int n = 0;
  const auto* f = reinterpret_cast<const uint8_t*>(msg->fifo);
  if (msg->msg_id & kGtlHostOrder) {
    // Every command up to the terminator; a command shorter than its
    // header or longer than its FIFO, or past the records of one message,
    // refuses the message.
    GtlWalk walk(msg);
    for (const GtlMsg& c : walk) {
      if (n == mce::kMaxRecords) {
        UT_ErrorLog(LOG_MOD_GTL, "TETH_Write : Invalid command in GTL Message \n");
        return TETH_ERR_NULL;
      }
      // The full record size is sent whatever the command's length, so the unused tail has to be
      // cleared.
      std::memset(recs[n], 0, mce::kRecordSize);
      host_record(&c, recs[n]);
      TETH_PrintMceMsg(recs[n]);
      iov[n] = {recs[n], mce::kRecordSize};
      n++;
    }
    if (n == 0 && msg->fifo_len == 0) {
      UT_ErrorLog(LOG_MOD_GTL, "TETH_Write : GTL Message is NULL \n");
      return TETH_ERR_NULL;
    }
    // Whether the walk stopped early is known only after the loop, hence the check here and not
    // per command.
    if (n == 0 || walk.truncated()) {
      UT_ErrorLog(LOG_MOD_GTL, "TETH_Write : Invalid command in GTL Message \n");
      return TETH_ERR_NULL;
    }
  } else {
    // A boot-ROM message: one record, its words turned to host order.
    uint32_t count = msg->fifo_len >= 6 ? (msg->fifo_len - 6) / 2 : 0;
    // The count drops the 6 header bytes: a 20-byte FIFO gives 7 words. The limit keeps the words
    // inside the single record.
    if (msg->fifo_len < 6 || count > mce::kMaxRecordWords) {
      UT_ErrorLog(LOG_MOD_GTL, "TETH_Write : Invalid command in GTL Message \n");
      return TETH_ERR_NULL;
    }
    std::memset(recs[0], 0, mce::kRecordSize);
    bytes::Writer w(recs[0], mce::kRecordSize);
    bytes::Reader r(f + 6, count * 2);
    // This layout already has index, class and type in the record's order; the length byte is sent
    // as 0 and the word count carries the size.
    w.u8(f[0]).u8(0).u8(f[2]).u8(f[3]).put(f + 4, 2).le16(static_cast<uint16_t>(count));
    // Each word is read high byte first and written low byte first, so FIFO bytes 12 34 (hex)
    // leave as 34 12.
    for (uint32_t i = 0; i < count; i++) w.le16(r.be16());
    // Type 27 is addressed to every station on the link, not to the handle's MAC.
    if (f[3] == 27) {
      VLOG(LOG_MOD_GTL, 1, "Mass Assign Command \n");
      std::memcpy(addr.dst, kBroadcast, 6);
    }
    iov[0] = {recs[0], mce::kRecordSize};
    n = 1;
  }
  printMessage(msg);
  VLOG(LOG_MOD_GTL, 1, "TETH_Write: Calling sendmsg\n");
  msghdr mh{};
  mh.msg_name = &addr;
  mh.msg_namelen = sizeof addr;
  mh.msg_iov = iov;
  mh.msg_iovlen = static_cast<size_t>(n);
  if (bsp::mce_sendmsg(iSockFd_g, &mh, mce::kSendFlags) < 0) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_Write: sendmsg Failed\n");
    return -66008;
  }
  return 0;
}

// Reads one message of up to kMaxRecords records and calls the callback once with a FIFO holding
// them all. Whatever fails a check is dropped whole, except that records cut off at the end are
// left out.
void TETH_RcvHandler(int sock) {
  static uint8_t bufs[mce::kMaxRecords][mce::kRecordSize];  // only the receive thread reads
  iovec iov[mce::kMaxRecords];
  for (int i = 0; i < mce::kMaxRecords; i++) iov[i] = {bufs[i], mce::kRecordSize};
  mce::SockAddr name{};
  uint32_t control[1] = {0};
  msghdr mh{};
  mh.msg_name = &name;
  mh.msg_namelen = sizeof name;
  mh.msg_iov = iov;
  mh.msg_iovlen = mce::kMaxRecords;
  mh.msg_control = control;
  mh.msg_controllen = 0;  // the driver writes the record count there all the same
  ssize_t got = bsp::mce_recvmsg(sock, &mh, mce::kRecvFlags);
  if (got < 1 || control[0] < 1) return;

  // Records and their words as far as they were received: each record
  // fills its vector, so record i has min(1508, got - i * 1508) bytes.
  uint32_t nrec = control[0] < static_cast<uint32_t>(mce::kMaxRecords) ? control[0] : mce::kMaxRecords;
  uint16_t count[mce::kMaxRecords];
  uint32_t have = 0;
  for (; have < nrec; have++) {
    size_t at = have * mce::kRecordSize;
    // A record without its full header ends the count; the complete ones before it are still
    // delivered.
    if (static_cast<size_t>(got) < at + mce::kRecordHeader) break;
    size_t bytes_in = static_cast<size_t>(got) - at;
    if (bytes_in > mce::kRecordSize) bytes_in = mce::kRecordSize;
    bytes::Reader r(bufs[have] + mce::kRecCount, 2);
    uint32_t c = r.le16();
    // With an 8-byte header and 1528 bytes received, the second record has 20 bytes and room for
    // (20 - 8) / 2 = 6 words, so a stated count of 10 is cut to 6.
    uint32_t room = static_cast<uint32_t>((bytes_in - mce::kRecordHeader) / 2);
    count[have] = static_cast<uint16_t>(c < room ? c : room);
  }
  // A short address would leave the source MAC and kind used below incomplete.
  if (have == 0 || mh.msg_namelen < sizeof name) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_RcvHandler : Malformed message from MSP\n");
    return;
  }
  nrec = have;

  uint32_t dev_id = 0;
  if (eth_deviceId_lookup(name.src, &dev_id) != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_RcvHandler : Unable to lookup device MAC %x \n", name.src[5]);
    return;
  }
  // The first record's class decides the layout of the whole message.
  bool boot = bufs[0][mce::kRecClass] == VMC_CLASS_BOOT;
  uint16_t msg_id;
  switch (name.kind) {
    case mce::kKindCommand:
      msg_id = boot ? kGtlMsgBoot : kGtlMsgCmd;
      break;
    case mce::kKindTwo:
      msg_id = 1;
      break;
    case mce::kKindThree:
      msg_id = 0;
      break;
    default:
      UT_ErrorLog(LOG_MOD_GTL, "Invalid Message from MSP\n");
      return;
  }
  // FIFO size: a boot-ROM reply is its one record; commands take their
  // footprints (an odd length too, so the walk over the FIFO steps as it
  // is laid out), and a multi-command FIFO gets its terminator.
  uint32_t size = 0;
  uint32_t slot[mce::kMaxRecords];
  if (boot) {
    nrec = 1;
    // Sized by the words received, not by the length byte: 7 words give 7 * 2 + 6 = 20 bytes.
    slot[0] = count[0] * 2u + 6;
    size = slot[0];
  } else {
    for (uint32_t i = 0; i < nrec; i++) {
      uint32_t len = bufs[i][mce::kRecLength];
      slot[i] = VMC_RoundLen(len);
      // Each slot must hold the 6 header bytes; a smaller one would make slot - 6 wrap around in
      // the copy below.
      if (slot[i] < 6) {
        UT_ErrorLog(LOG_MOD_GTL, "TETH_RcvHandler : Malformed message from MSP\n");
        return;
      }
      size += slot[i];
    }
    if (nrec > 1) size += kGtlTerminatorLen;
  }
  auto* msg = new (std::nothrow) GtlMsg{};
  // Rounded up to whole words and zeroed, so padding, words that did not arrive and the terminator
  // all read as 0.
  auto* fifo = msg ? new (std::nothrow) uint16_t[(size + 1) / 2]() : nullptr;
  if (!msg || !fifo) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_RcvHandler : Memory is Not avilable \n");
    delete msg;
    return;
  }
  msg->msg_id = msg_id;
  msg->param1 = static_cast<uint16_t>(size);
  msg->param2 = name.channel;
  msg->param3 = 0;
  msg->fifo_len = size;
  msg->fifo = fifo;
  auto* out = reinterpret_cast<uint8_t*>(fifo);
  size_t off = 0;
  for (uint32_t i = 0; i < nrec; i++) {
    const uint8_t* rec = bufs[i];
    if (!(boot && i == 0)) TETH_PrintMceMsg(rec);
    // Host-order messages get the layout host_record reads (length, index, type, class); others
    // keep the record's own order.
    if (msg_id & kGtlHostOrder) {
      out[off] = rec[mce::kRecLength];
      out[off + 1] = rec[mce::kRecIndex];
      out[off + 2] = rec[mce::kRecType];
      out[off + 3] = rec[mce::kRecClass];
    } else {
      out[off] = rec[mce::kRecIndex];
      out[off + 1] = rec[mce::kRecLength];
      out[off + 2] = rec[mce::kRecClass];
      out[off + 3] = rec[mce::kRecType];
    }
    out[off + 4] = rec[mce::kRecFcode];
    out[off + 5] = rec[mce::kRecFcode + 1];
    // The words, never past the record's slot.
    size_t nbytes = count[i] * 2u;
    // The count and the length byte are independent: 5 words for a 12-byte slot are cut from 10
    // bytes to 6, so they cannot run into the next command.
    if (nbytes > slot[i] - 6) nbytes = slot[i] - 6;
    std::memcpy(out + off + 6, rec + mce::kRecWords, nbytes);
    // Steps by the slot, not by the bytes copied, so the next command starts where a walk by
    // length expects it.
    off += slot[i];
  }
  VLOG(LOG_MOD_GTL, 1, "TETH_RcvHandler : Rcv Messge:\n");
  printMessage(msg);
  // Runs synchronously on the receive thread. The message and its FIFO are freed right after it
  // returns, so a callback that needs them longer has to copy them.
  if (gtl_read_cb) gtl_read_cb(dev_id, msg);
  delete[] fifo;
  delete msg;
}

void* TETH_RcvThread(void*) {
  pthread_setname_np(pthread_self(), "TETH_RcvThread");  // for thread lists
  VLOG(LOG_MOD_GTL, 1, "TETH_RcvThread: ENTRY\n");
  while (bStartedCbThread_g) {
    int s = iSockFd_g;
    // select overwrites the sets, and on Linux the time-out too, so they are built anew on every
    // pass.
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(s, &rd);
    int top = s;
    if (g_wake[0] >= 0) {
      FD_SET(g_wake[0], &rd);
      if (g_wake[0] > top) top = g_wake[0];
    }
    timeval tv{3, 0};
    int rc = ::select(top + 1, &rd, nullptr, nullptr, &tv);
    // A time-out or an error leads back to the loop's test of the run flag.
    if (rc <= 0) continue;
    if (g_wake[0] >= 0 && FD_ISSET(g_wake[0], &rd)) {
      char c[16];
      // Reads until the pipe is empty; a byte left behind would make every later select return at
      // once.
      while (::read(g_wake[0], c, sizeof c) > 0) {
      }
    }
    // The flag is tested again so that a stop which woke select does not start another message.
    if (bStartedCbThread_g && FD_ISSET(s, &rd)) TETH_RcvHandler(s);
  }
  VLOG(LOG_MOD_GTL, 1, "TETH_RcvThread: EXIT\n");
  return nullptr;
}

// Must not be called from the read callback: that runs on the receive thread, which would then be
// joining itself.
int32_t TETH_Shutdown() {
  if (!startedEncaps) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_Shutdown : MCE Not Started.....\n");
    return TETH_ERR_NOT_STARTED;
  }
  // The receive thread ends before its socket is closed under it.
  bStartedCbThread_g = 0;
  // Ends a select in progress at once. If the write fails, the thread still sees the cleared flag
  // after its time-out of at most 3 s.
  if (g_wake[1] >= 0) {
    char c = 1;
    if (::write(g_wake[1], &c, 1) < 0) {
    }
  }
  if (pstCbThread_g) {
    UT_ThreadJoin(pstCbThread_g);
    UT_ThreadFree(pstCbThread_g);
    pstCbThread_g = nullptr;
  }
  // The global becomes -1 before the old descriptor is closed, so later readers of it do not pick
  // up a closed number.
  int rc = bsp::mce_close(iSockFd_g.exchange(-1));
  // The state is reset even when the close failed, so TETH_Init can be called again after either
  // result.
  startedEncaps = 0;
  rem_all_devices();
  // Cleared only now that the thread which calls it has ended.
  gtl_read_cb = nullptr;
  if (rc != 0) {
    UT_ErrorLog(LOG_MOD_GTL, "TETH_Shutdown : MCE Sock close Failed\n");
    return TETH_ERR_CLOSE;
  }
  VLOG(LOG_MOD_GTL, 2, "TETH_Shutdown : MCE  Shutdown Successful .....\n");
  return 0;
}
