// /dev/devgpio: the board's GPIO driver (board and issue bits, port count,
// LEDs, ring-generator power, service switch, hardware watchdog). Requests
// take their argument as a plain number; the result is the value.
#pragma once

constexpr const char* kDevGpioPath = "/dev/devgpio";

enum : unsigned long {
  GPIO_RING_81 = 81,          // ring-generator power selections
  GPIO_RING_82 = 82,
  GPIO_BOARD_LCF = 80,        // sent once the board type is known
  GPIO_BOARD_SLX = 85,
  GPIO_LEDS = 87,             // argument: the LED mask
  GPIO_SERVICE_SWITCH = 96,   // the service switch's position
  GPIO_LCF_TYPE = 97,         // LCF 4/8-line board of issue 5 or more: 0 = 4 ports;
                              // the fan monitor on the 32-line board
  GPIO_WDT_LEVEL0 = 0x70,     // watchdog line low / high: a level change feeds it
  GPIO_WDT_LEVEL1 = 0x71,
  GPIO_WDT_OFF = 0x72,
  GPIO_WDT_ON = 0x73,
  GPIO_ISSUE_BIT0 = 130,      // ..132: board issue, bit by bit
  GPIO_BOARD_TYPE = 133,      // 1 LCF board, else SLX
  GPIO_SLX_PORTS = 134,       // low byte non-zero: 8 ports
  GPIO_MAIN_ISSUE_BIT0 = 138, // ..140: 32-line LCF main board issue
};
