// Kernel-private services on the Ethernet interfaces: 802.1Q tag, clock
// offset, thread-name registry, revision text, DSP memory areas. Each call
// uses a packet socket of its own and one device-private interface request.
#pragma once

#include <cstdint>

#include "board/abi/kpriv.h"

// Interface 0 eth0, 1 wan0. 0 tagged (outputs filled, either may be null),
// -1 other interface, -2 no socket, -3 refused (untagged).
int getvlantag(int interface, uint8_t* priority, uint16_t* vlan);
int setvlantag(int interface, uint8_t priority, uint16_t vlan);
int resetvlantag(int interface);
// New time minus current time: 0, -1 no socket, -2 refused.
int settimedifference(int32_t seconds);
// Registers the calling thread (names cut to 255 characters): 0, -1, -2.
int setthreadname(const char* name);
// 0: the calling thread's entry; else the entry of that thread id.
int delthreadname(uint32_t thread);
// key in: selector (the console passes ~index); out: the entry's process id.
// length in: room in name (at most 256 used); out: the name's length. The
// name is NUL-terminated within the room. 0, -1 no name buffer, -2 no
// socket, -3 no such entry.
int getthreadname(uint32_t* key, char* name, uint32_t* length);
int setrevision(const char* text);
// 0 (outputs may be null), -100 no socket, else the negated ioctl result.
int getmemorymspnotused(uint32_t* address, uint32_t* size);
int getmemorymspsmi(uint32_t* address, uint32_t* size);
// The thread id the registry uses (pthread_self, 32 bits).
uint32_t kpriv_self();
