// Driver interface of the board's serial console /dev/ttyS0: a tty driven
// with the standard terminal requests; the request argument is a struct
// termios of <termios.h> (whose leading fields are the kernel's record).
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

namespace uart_abi {

inline constexpr char kConsoleDevice[] = "/dev/ttyS0";

// Requests of the tty driver.
enum : unsigned long {
  UART_TCGETS = TCGETS,    // read the settings
  UART_TCSETS = TCSETS,    // apply them at once
  UART_TCFLSH = TCFLSH,    // discard: argument TCIFLUSH, TCOFLUSH or TCIOFLUSH (by value)
  UART_FIONREAD = FIONREAD,  // int: bytes waiting to be read
};

}  // namespace uart_abi
