// How the dispatcher calls a peer message's handler: the form of its
// arguments and the condition under which it runs. The dispatcher's table
// (core/gw_dispatch.cpp) is made of the core's rows and the rows each
// subsystem exports (voice/voice_if.h), so the subsystems name no part of
// the dispatcher.
#pragma once

#include <cstdint>

// The dispatch table: how each code's handler is called.
enum class IpktsForm : uint8_t {
  None,          // no arguments
  Led,           // byte 1 of the IE area
  Area,          // IE area, length
  PortArea,      // port, IE area, length
  FromCode,      // message code byte, IE-area length + 3
  PortFromCode,  // port, message code byte, IE-area length + 3
  PortSlot,      // port, header slot byte, IE area, length
  Port,          // port
};
enum class IpktsCond : uint8_t { Always, NotFax, NewBoard };
struct IpktsRoute {
  IpktsForm form = IpktsForm::None;
  IpktsCond cond = IpktsCond::Always;
  void (*none)() = nullptr;
  void (*led)(uint8_t) = nullptr;
  void (*bytes)(const uint8_t*, int) = nullptr;
  void (*port_bytes)(int, const uint8_t*, int) = nullptr;
  void (*port_slot)(int, uint8_t, const uint8_t*, int) = nullptr;
  void (*port)(int) = nullptr;
};

// One row of a subsystem's table: the message code and its route.
struct IpktsRow {
  uint8_t code;
  IpktsRoute route;
};
