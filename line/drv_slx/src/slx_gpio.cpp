// SLX GPIO: per-device block of the configuration and data commands, pin
// reservation through eight handles, configuration with edge events and
// callbacks, set and get, the event mask, and the dispatch of GPIO events.
#include "line/drv_slx/src/slx_gpio.h"

#include <cstring>

namespace {

// Shares the device's GPIO pins among users and routes their edge events. SLX_GpioInit builds one
// block per device with the prepared configuration and data commands, the reserved-pin mask, the
// handles and the callbacks; SLX_GpioReserve then lends out a handle, and later calls are checked
// against the pins that handle owns. Changes are made in the prepared commands and sent whole, so
// settings of other pins are carried along. SLX_GpioIntDispatch passes event bits to the
// callbacks, and the User functions turn failures into status codes and error events. Records
// passed as void* are told apart by their first byte, which is nonzero for a channel.
bool is_channel(const void* rec) { return *static_cast<const uint8_t*>(rec) != 0; }
// A channel record's device number, for its messages.
int rec_num(const void* rec) {
  // A channel without a parent device is shown as -1.
  if (!is_channel(rec)) return static_cast<int>(static_cast<const SLX_DEVICE*>(rec)->nDevNum);
  const auto* ch = static_cast<const SLX_CHANNEL*>(rec);
  return ch->pParent ? static_cast<int>(ch->pParent->nDevNum) : -1;
}
int dnum(const SLX_GPIO_HANDLE* h) { return static_cast<int>(h->pDev->nDevNum); }

// True if no requested pin lies outside the handle: with 0x30 owned, a request for 0x70 leaves
// 0x40 and is refused. An empty request passes.
bool owned(SLX_GPIO_HANDLE* h, uint16_t pins) { return (pins & ~h->nPins) == 0; }

// The reply is read into the command's own array, so the header is built again afterwards. The
// caller can then change cmd[2] and send the same array back as a write.
int read_evt_mask(SLX_DEVICE* dev, uint16_t* cmd) {
  SLX_CmdHdrSet(cmd, 0, 6, SLX_CMD_EVT_MASK, 2);
  int r = SLX_CmdRead(dev, cmd, cmd);
  SLX_CmdHdrSet(cmd, 0, 6, SLX_CMD_EVT_MASK, 2);
  return r;
}

}  // namespace

void _GpioNull(uint32_t devNum, uint32_t unused, uint32_t edge) {
  SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d%d: GPIO: _GpioNull(0x%02x)\n", static_cast<int>(devNum), static_cast<int>(unused),
            edge);
}

void SLX_GpioInit(void* rec) {
  if (is_channel(rec)) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error initialising: channel GPIOs not available\n", rec_num(rec));
    return;
  }
  auto* dev = static_cast<SLX_DEVICE*>(rec);
  // A block from an earlier call is freed first, so repeated initialisation does not leak. Handles
  // from that block become invalid.
  SLX_GpioReset(dev);
  auto* g = static_cast<SLX_GPIO*>(SLXOS_MemAlloc(sizeof(SLX_GPIO)));
  if (!g) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error initialising: no memory available\n", rec_num(rec));
    // pGpio stays null here, and later reserve calls on this device return -1.
    return;
  }
  std::memset(g, 0, sizeof *g);
  SLX_CmdHdrSet(g->cfgCmd, 0, 6, SLX_CMD_GPIO_CFG, 2);
  // Nothing is sent at this point; the module enable bit 15 stays clear until pins are reserved.
  g->cfgCmd[2] = 0x00FF;
  SLX_CmdHdrSet(g->dataCmd, 0, 6, SLX_CMD_GPIO_DATA, 2);
  // All high bits set and no values: no pin has been given a value yet.
  g->dataCmd[2] = 0xFF00;
  // The back pointers let the other functions work from a handle alone.
  for (auto& h : g->handles) {
    h.pDev = dev;
    h.pGpio = g;
  }
  // Each slot always holds a function, so the dispatcher can call it without a null check.
  for (auto& cb : g->callbacks) cb = _GpioNull;
  dev->pGpio = g;
}

// The handles live inside the block, so freeing it ends them all. pDcDcGpio is cleared with it
// because it would otherwise point into freed memory.
void SLX_GpioReset(SLX_DEVICE* dev) {
  if (!dev->pGpio) return;
  SLXOS_MemFree(dev->pGpio);
  dev->pGpio = nullptr;
  dev->pDcDcGpio = nullptr;
}

int SLX_GpioReserve(void* rec, uint16_t pins, SLX_GPIO_HANDLE** out) {
  if (is_channel(rec)) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error reserving: channel GPIOs not available\n", rec_num(rec));
    return -1;
  }
  auto* dev = static_cast<SLX_DEVICE*>(rec);
  SLX_GPIO* g = dev->pGpio;
  if (!g || !out) return -1;
  // One pin already taken refuses the whole request; pins are not granted in part.
  if (pins & g->nReserved) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error reserving: requested pins not free, (request 0x%02x, reserved 0x%02x)\n",
              rec_num(rec), pins, g->nReserved);
    return -1;
  }
  int r = -1;
  for (auto& h : g->handles) {
    // A handle is free while its nPins is zero. If all eight are in use the loop finds none and r
    // stays -1.
    if (h.nPins) continue;
    h.nPins = pins;
    h.nErr = 0;
    g->nReserved = static_cast<uint16_t>(g->nReserved | pins);
    *out = &h;
    SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: success reserving: pin(s) 0x%x\n", rec_num(rec), pins);
    r = 0;
    break;
  }
  g->cfgCmd[2] = static_cast<uint16_t>(g->cfgCmd[2] | 0x8000);  // sent with the next configuration
  return r;
}

// A cleared mask bit lets the event through. With mask 0xF8F8 and pin 7 (0x80), the low event byte
// gives 0xF878 and the high one as well gives 0x7878. The mask is read from the chip first so that
// the bits of other pins survive.
int _GpioEvtCtrl(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg) {
  uint16_t cmd[3];
  int r = read_evt_mask(h->pDev, cmd);
  if (r) return r;
  uint16_t pins = cfg->nPins & 0xFF;
  if (cfg->nMode & SLX_GPIO_EVT_LOW) cmd[2] = static_cast<uint16_t>(cmd[2] & ~pins);
  if (cfg->nMode & SLX_GPIO_EVT_HIGH) cmd[2] = static_cast<uint16_t>(cmd[2] & ~(pins << 8));
  r = SLX_CmdWrite(h->pDev, cmd);
  if (r) return r;
  // Callbacks are installed only after the chip has accepted the mask, so a failed write leaves
  // the earlier ones in place.
  for (int p = 0; p < 8; p++)
    if (pins & (1 << p)) h->pGpio->callbacks[p] = cfg->cb ? cfg->cb : _GpioNull;
  return 0;
}

int _GpioConfig(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg) {
  if (!owned(h, cfg->nPins)) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error configuring, not owned by module, (requested 0x%04x, reserved 0x%04x)\n",
              dnum(h), cfg->nPins, h->nPins);
    h->nErr = SLX_statusGpioReserveErr;
    return -1;
  }
  SLX_GPIO* g = h->pGpio;
  uint16_t pins = cfg->nPins & 0xFF;
  int r = 0;
  // Clear takes precedence: set and event modes given along with it are ignored.
  if (cfg->nMode & SLX_GPIO_MODE_CLEAR) {
    g->cfgCmd[2] = static_cast<uint16_t>(g->cfgCmd[2] & ~pins);
  } else {
    if (cfg->nMode & SLX_GPIO_MODE_SET) g->cfgCmd[2] = static_cast<uint16_t>(g->cfgCmd[2] | pins);
    if (cfg->nMode & SLX_GPIO_MODE_EVENT) r = _GpioEvtCtrl(h, cfg);
  }
  // The configuration is sent only if the event setup worked. It carries all pins and the module
  // enable bit that a reservation left in the prepared command.
  if (r == 0) r = SLX_CmdWrite(h->pDev, g->cfgCmd);
  SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: %s configuring, (mask 0x%04x, mode 0x%08x, callback %p, handle 0x%p)\n", dnum(h),
            r ? "error" : "success", cfg->nPins, cfg->nMode, reinterpret_cast<void*>(cfg->cb), static_cast<void*>(h));
  return r;
}

int SLX_GpioConfig(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg) {
  if (!h || !cfg || !h->pGpio) return -1;
  return _GpioConfig(h, cfg);
}

int SLX_GpioRelease(SLX_GPIO_HANDLE* h) {
  if (!h || !h->pDev || !h->pDev->pGpio) return -1;
  SLX_GPIO* g = h->pDev->pGpio;
  // The address must lie within the block's own array, so a copy of a handle is refused even if
  // its contents match.
  bool ours = h >= &g->handles[0] && h < &g->handles[8];
  if (!ours) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error releasing: (mask 0x%04x, handle 0x%p)\n", dnum(h), h->nPins,
              static_cast<void*>(h));
    return -1;
  }
  // Later events on these pins must no longer reach the former owner.
  for (int p = 0; p < 8; p++)
    if (h->nPins & (1 << p)) g->callbacks[p] = _GpioNull;
  SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: success releasing: (pins %02x)\n", dnum(h), h->nPins);
  g->nReserved = static_cast<uint16_t>(g->nReserved & ~h->nPins);
  if (h->pDev->pDcDcGpio == h) h->pDev->pDcDcGpio = nullptr;
  h->nPins = 0;
  h->nErr = 0;
  // Only when the last reserved pin goes is the module switched off and a command sent. The handle
  // is already free by then, so -1 from the failed write does not mean that the pins are still
  // held.
  if (g->nReserved == 0) {
    g->cfgCmd[2] = static_cast<uint16_t>(g->cfgCmd[2] & ~0x8000);
    if (SLX_CmdWrite(h->pDev, g->cfgCmd) != 0) {
      SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error disabling GPIO module\n", dnum(h));
      return -1;
    }
  }
  return 0;
}

// Replaces the values of the chosen pins and clears their high bits: from 0xFF00, pins 0x03 with
// values 0x01 give 0xFC01. The result stays in dataCmd, so pins set earlier are sent again with
// their old values.
int _GpioSet(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins) {
  SLX_GPIO* g = h->pGpio;
  pins &= 0xFF;
  g->dataCmd[2] = static_cast<uint16_t>((g->dataCmd[2] & ~pins & ~(pins << 8)) | (values & pins));
  return SLX_CmdWrite(h->pDev, g->dataCmd);
}

int _GpioGet(SLX_GPIO_HANDLE* h, uint16_t* values, uint16_t pins) {
  // The reply goes into a local array because dataCmd must keep the values set so far. On failure
  // *values is left untouched.
  uint16_t cmd[3];
  SLX_CmdHdrSet(cmd, 0, 6, SLX_CMD_GPIO_DATA, 2);
  int r = SLX_CmdRead(h->pDev, cmd, cmd);
  if (r == 0) *values = static_cast<uint16_t>(cmd[2] & pins & 0xFF);
  return r;
}

int SLX_GpioSet(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins) {
  if (!h || !h->pGpio) return -1;
  if (!owned(h, pins)) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error setting bits, not owned by module, (requsted %04x, reserved %04x)\n",
              dnum(h), pins, h->nPins);
    h->nErr = SLX_statusGpioReserveErr;
    return -1;
  }
  int r = _GpioSet(h, values, pins);
  SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: %s setting bits, (set 0x%04x, mask 0x%04x, handle 0x%p)\n", dnum(h),
            r ? "error" : "success", values, pins, static_cast<void*>(h));
  return r;
}

int SLX_GpioGet(SLX_GPIO_HANDLE* h, uint16_t* values, uint16_t pins) {
  if (!h || !h->pGpio || !values) return -1;
  if (!owned(h, pins)) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX%d: GPIO: error getting bits, not owned by module (requsted %04x, reserved %04x)\n",
              dnum(h), pins, h->nPins);
    h->nErr = SLX_statusGpioReserveErr;
    return -1;
  }
  int r = _GpioGet(h, values, pins);
  SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: %s getting bits, (get 0x%04x, mask 0x%04x, handle 0x%p)\n", dnum(h),
            r ? "error" : "success", r ? 0 : *values, pins, static_cast<void*>(h));
  return r;
}

// Writes the mask bits of the chosen pins to the given values, where 1 blocks an event and 0 lets
// it through. With mask 0xF8F8, pins 0x0C, values 0x04 and the high byte selected, the result is
// 0xF4F8. Unlike _GpioEvtCtrl it can also block events again, and it leaves the callbacks alone.
int SLX_GpioIntMask(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins, uint32_t mode) {
  if (!h || !h->pGpio) return -1;
  if (!owned(h, pins)) {
    SLXOS_PRN(SLXOS_PRN_HIGH,
              "SLX%d: GPIO: error setting interrupt mask, not owned by module, (requsted %04x, reserved %04x)\n", dnum(h),
              pins, h->nPins);
    h->nErr = SLX_statusGpioReserveErr;
    return -1;
  }
  uint16_t cmd[3];
  int r = read_evt_mask(h->pDev, cmd);
  if (r == 0) {
    uint16_t p = pins & 0xFF;
    if (mode & SLX_GPIO_EVT_LOW) cmd[2] = static_cast<uint16_t>((cmd[2] & ~p) | (values & p));
    if (mode & SLX_GPIO_EVT_HIGH) cmd[2] = static_cast<uint16_t>((cmd[2] & ~(p << 8)) | ((values & p) << 8));
    r = SLX_CmdWrite(h->pDev, cmd);
  }
  SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: %s setting interrupt mask, (set 0x%04x, mask 0x%04x, mode 0x%08x, handle 0x%p)\n",
            dnum(h), r ? "error" : "success", values, pins, mode, static_cast<void*>(h));
  return r;
}

void SLX_GpioIntDispatch(SLX_DEVICE* dev, uint16_t bits) {
  SLX_GPIO* g = dev->pGpio;
  if (!g) return;
  // Only pins 3 to 7 are dispatched, and unreserved ones are skipped. For pin 7, bits 0x8080 call
  // the callback twice: first with edge 1 for the low byte, then with edge 0 for the high byte.
  for (int p = 3; p <= 7; p++) {
    if (!(g->nReserved & (1 << p))) continue;
    if (bits & (1 << p)) {
      SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: event (bit 0x%04x)\n", static_cast<int>(dev->nDevNum), 1 << p);
      g->callbacks[p](dev->nDevNum, 0, 1);
    }
    if (bits & (1 << (p + 8))) {
      SLXOS_PRN(SLXOS_PRN_LOW, "SLX%d: GPIO: event (bit 0x%04x)\n", static_cast<int>(dev->nDevNum), 1 << (p + 8));
      g->callbacks[p](dev->nDevNum, 0, 0);
    }
  }
}

namespace {

SLX_DEVICE* handle_dev(SLX_GPIO_HANDLE* h) { return h ? h->pDev : nullptr; }

// Replaces any failure with the caller's status code and raises an error event if the device is
// known. The line is passed in so that the event names the calling function's line and not this
// helper's.
int user_result(SLX_DEVICE* dev, int r, int code, uint32_t line) {
  if (r == 0) return 0;
  if (dev) SLX_DevErrorEvent(dev, static_cast<uint16_t>(code), line, __FILE__, nullptr);
  return code;
}

}  // namespace

int SLX_GpioReserveUser(void* rec, uint16_t pins, SLX_GPIO_HANDLE** out) {
  if (!rec || !out) return SLX_statusInvalidArg;
  // A channel is going to be refused, but the refusal is reported on its parent device.
  SLX_DEVICE* dev = is_channel(rec) ? static_cast<SLX_CHANNEL*>(rec)->pParent : static_cast<SLX_DEVICE*>(rec);
  return user_result(dev, SLX_GpioReserve(rec, pins, out), SLX_statusGpioReserveErr, __LINE__);
}

int SLX_GpioReleaseUser(SLX_GPIO_HANDLE* h) {
  if (!h) return SLX_statusInvalidArg;
  // SLX_GpioRelease leaves pDev in the handle, so the order in which the two arguments are
  // evaluated does not matter.
  return user_result(handle_dev(h), SLX_GpioRelease(h), SLX_statusGpioReleaseErr, __LINE__);
}

int SLX_GpioConfigUser(SLX_GPIO_HANDLE* h, const SLX_GPIO_CONFIG* cfg) {
  if (!h || !cfg) return SLX_statusInvalidArg;
  return user_result(handle_dev(h), SLX_GpioConfig(h, cfg), SLX_statusGpioConfigErr, __LINE__);
}

int SLX_GpioSetUser(SLX_GPIO_HANDLE* h, uint16_t values, uint16_t pins) {
  if (!h) return SLX_statusInvalidArg;
  return user_result(handle_dev(h), SLX_GpioSet(h, values, pins), SLX_statusGpioSetErr, __LINE__);
}

int SLX_GpioGetUser(SLX_GPIO_HANDLE* h, uint16_t* values, uint16_t pins) {
  if (!h || !values) return SLX_statusInvalidArg;
  return user_result(handle_dev(h), SLX_GpioGet(h, values, pins), SLX_statusGpioGetErr, __LINE__);
}
