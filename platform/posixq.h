// POSIX-style message queues over System V queues. Six known names map to
// the fixed keys 100-105; the priority travels in the message type
// (32 - priority); nothing ever waits in a receive, nothing is ever removed. The names
// are those of the POSIX calls, so they live in their own namespace and the
// C library's mq_* are never replaced.
//
// The creating open (with attributes) sets the byte capacity and empties a
// queue left by an earlier run. A message longer than the receive buffer is
// taken out and discarded with a line on standard output, so it cannot stand
// at the head of the queue for good. One recursive mutex per name, and one
// bell per name: an eventfd rung by every send, so that a reader that found
// its queue empty can sleep until a message comes (a System V receive has no
// time-out). Only senders of this process ring it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace posixq {

constexpr int kNameCount = 6;
constexpr int kNameSize = 20;
constexpr int kKeyBase = 100;          // System V key = 100 + name index
constexpr int kMaxMsgBytes = 4056;     // longest message sent or received
constexpr int kMaxPrio = 32;           // priorities 0-31; type = 32 - priority
constexpr int kMaxCapacity = 0x100000; // largest byte capacity set from attributes
constexpr int kDefaultCapacity = 0x4000;

// Attributes in the POSIX mq_attr order.
struct mq_attr {
  int32_t mq_flags;
  int32_t mq_maxmsg;
  int32_t mq_msgsize;
  int32_t mq_curmsgs;
};

// One record per name index: the queue's lock and System V id (0 when none).
struct MqMutex {
  std::recursive_mutex* mutex;
  int32_t id;
};

extern const char g_MsgName[kNameCount][kNameSize];
extern MqMutex g_Mutex[kNameCount];

// Gets or creates the queue of a known name (flags and mode unused). With
// attributes (the creating open) the byte capacity is set and messages left
// from an earlier run are discarded. Returns the System V id, or -1.
int mq_open(const char* name, int flags, int mode, const mq_attr* attr);
// Sends without waiting; 0 or -1 (full queue, bad id, priority >= 32,
// null message, length 0 or above 4056).
int mq_send(int id, const void* msg, size_t len, unsigned prio);
// Takes the oldest message of the highest priority without waiting.
// Returns its length, or -1 when the queue is empty or on an error. A
// message longer than min(size, 4056) is discarded with a line on standard
// output and the next one taken.
int mq_receive(int id, void* buf, size_t size, unsigned* prio);
// The queue's bell: readable once a message was sent since the last
// mq_bell_reset; -1 for an unknown id.
int mq_bell(int id);
void mq_bell_reset(int id);
// Queues are never closed or removed: these return -1 and do nothing.
int mq_close(int id);
int mq_unlink(const char* name);
int mq_destroy(int id);
int mq_setattr(int id, const mq_attr* newattr, mq_attr* oldattr);
int mq_getattr(int id, mq_attr* attr);
int call_mq_open(const char* name, int nonblock, int msgsize, int maxmsg);

// The lock table.
void InitMqMutex();
int delete_mq_mutex(int index);
int get_index_of_mutex(int id);
int get_msg_id(const char* name);
int get_msg_key(const char* name);
int get_msg_index(const char* name);
std::recursive_mutex* get_mptr_of_mutex(int id);
int create_mq_mutex(int index, int id);

// Byte capacity set for the given attributes.
int capacity_for(const mq_attr& attr);

}  // namespace posixq
