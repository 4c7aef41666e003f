// SLX events: the poll of one chip (fill register, interrupt and hardware
// status, event mailbox), the drain of the event mailbox and the decoders
// of line, system, GPIO, tone and DTMF messages. Every decoded event goes
// through the driver's event slot, which keeps the last one; the line
// decoder also leaves the channel's last hook event, the device's
// ground-fault marks and the channel's recovery request for the board glue.
#include "line/drv_slx/src/slx_evt.h"

#include "line/drv_slx/src/slx_alm.h"
#include "line/drv_slx/src/slx_gpio.h"

namespace {

// The event lives on this stack frame, so the pointer is good only during the call. Fields not set
// here are zero.
void dispatch(SLX_DEVICE* dev, uint16_t ch, uint32_t module, uint32_t id, uint32_t data = 0) {
  SlxEvent e{};
  e.nCh = ch;
  e.nModule = module;
  e.nEventId = id;
  e.nData = data;
  SLX_TEL_Event_Dispatch(dev, &e);
}

void host_access_msg(SLX_DEVICE* dev, int line) {
  SLXOS_PRN(SLXOS_PRN_HIGH, "[%s, %d], SLX%d: error on host register access\n", "slx_evt.cpp", line,
            static_cast<int>(dev->nDevNum));
}

// Line status bits.
enum : uint16_t {
  kOnHook = 1u << 0,
  kOffHook = 1u << 1,
  kGroundKeyPd = 1u << 5,
  kOverCurrent = 1u << 6,
  kGroundFaultPd = 1u << 7,
  kTestDone = 1u << 8,
  kBit10 = 1u << 10,
  kGroundKey = 1u << 11,
  kGroundFault = 1u << 12,
  kBit13 = 1u << 13,
  kBit15 = 1u << 15,
};

// The low byte of the second header word is the payload length in bytes. Words beyond it read as
// 0, so decoders may ask for fields a short message lacks: with length 4, word 1 is returned and
// word 2 gives 0.
uint16_t payload(const uint16_t* msg, unsigned i) {
  unsigned bytes = msg[1] & 0xFFu;
  return 2u * i + 2u <= bytes ? msg[2 + i] : 0;
}

}  // namespace

// Returns 1 when the event mailbox was served or the fill register held no usable value, else 0. A
// failed read of the fill register also gives 0 and raises no event.
int SLX_interrupt_handler(SLX_DEVICE* dev) {
  uint16_t len = 0;
  if (SLX_RegRead(dev, SLX_HOST_LEN_CB, &len) == -1) {
    host_access_msg(dev, __LINE__);
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX_interrupt_handler() : SLX_HOST_LEN_CB : nRegCBLen=0x%04x > ERROR!!!\r\n", len);
    return 0;
  }
  // With 0 or 0xFFFF in the fill register, the interrupt status is not read and the mailbox is not
  // drained.
  if (len == 0 || len == 0xFFFF) {
    dispatch(dev, 0, 0, SLX_EVENT_MBX_LEN);
    if (dev->nEventHandlingMode == 1)
      SLXOS_PRN(SLXOS_PRN_HIGH, "SLX_interrupt_handler() : SLX_EVENT_INTERRUPT : pDev->nEventHandlingMode =0x%08x !!!\r\n",
                dev->nEventHandlingMode);
    return 1;
  }
  bool failed = false;
  int result = 0;
  uint16_t is = 0;
  if (SLX_RegRead(dev, SLX_HOST_INT_STAT, &is) == -1) {
    failed = true;
  } else {
    if (is & 0x0001) {
      uint16_t hs = 0;
      if (SLX_RegRead(dev, SLX_HOST_HW_STAT, &hs) == -1) {
        failed = true;
      } else {
        static const struct {
          uint16_t bit;
          uint32_t id;
        } kHw[] = {{0x0800, SLX_EVENT_HW_BIT11}, {0x0002, SLX_EVENT_HW_BIT1}, {0x0200, SLX_EVENT_HW_BIT9},
                   {0x0001, SLX_EVENT_HW_BIT0},  {0x0100, SLX_EVENT_HW_BIT8}};
        for (const auto& h : kHw)
          if (hs & h.bit) dispatch(dev, 0, 0, h.id);
        // Writes back exactly the bits that were read, so a bit that came up in between is not
        // part of the write.
        if (SLX_RegWrite(dev, SLX_HOST_HW_STAT, hs) == -1) failed = true;
      }
    }
    // Served even when the hardware status access failed. The drain's own error is not passed on;
    // the result is 1 either way.
    if (is & 0xC000) {
      slx_HandleEventMbxIrq(dev);
      result = 1;
    }
  }
  // Failures from the steps above are collected, so one poll raises at most one access event.
  if (failed) {
    host_access_msg(dev, __LINE__);
    dispatch(dev, 0, 0, SLX_EVENT_HOST_ACCESS);
  }
  return result;
}

// Reads the mailbox piece by piece and hands each message to the decoder for its group, found in
// the high byte of the second header word. Unknown groups are skipped. The loop ends at the first
// failed read or after SLX_EVT_READS_MAX pieces, which bounds the time spent in one poll.
int slx_HandleEventMbxIrq(SLX_DEVICE* dev) {
  int r = 0;
  for (unsigned n = 0; n < SLX_EVT_READS_MAX; n++) {
    uint16_t buf[SLX_EVT_PIECE / 2];
    // Set afresh for each read, because the call takes it by pointer and its value afterwards is
    // the byte count to walk.
    uint8_t cnt = SLX_EVT_PIECE;
    r = SLX_EvtRead(dev, buf, &cnt);
    if (r) return r;
    slx_evt_walk(buf, cnt, [dev](const uint16_t* m, unsigned) {
      switch (m[1] >> 8) {
        case SLX_EVT_LINE:
          irq_slx_LineEvent(dev, m);
          break;
        case SLX_EVT_SYSTEM:
          irq_slx_SysEvent(dev, m);
          break;
        case SLX_EVT_GPIO:
          irq_slx_GpioEvent(dev, m);
          break;
        case SLX_EVT_TONE:
          irq_slx_ToneEvent(dev, m);
          break;
        case SLX_EVT_DTMF:
          irq_slx_DtmfEvent(dev, m);
          break;
        default:
          break;
      }
    });
  }
  return r;
}

// One message can carry several status bits, and each group of bits is handled in turn, so one
// call may dispatch several events: faults first, then hook changes, then the test result. The
// line index in the message starts at 0, the channel number in the events at 1.
void irq_slx_LineEvent(SLX_DEVICE* dev, const uint16_t* msg) {
  unsigned idx = msg[0] & 0xFF;
  if (idx > 1) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX FW error, reporting line event on wrong channel %d\n", static_cast<int>(idx));
    return;
  }
  if (!(dev->nDevState & SLX_DEV_STARTED)) {
    SLXOS_PRN(SLXOS_PRN_LOW, "WARNING: Skipping SLX Line Event on not initialized driver.\n");
    return;
  }
  SLXOS_PRN(SLXOS_PRN_LOW, "irq_slx_LineEvent() : Start >>>>>\n");
  SLX_CHANNEL* ch = &dev->pChannel[idx];
  auto nCh = static_cast<uint16_t>(idx + 1);
  uint16_t stamp = payload(msg, 0), st = payload(msg, 1);
  auto line = [&](uint32_t id, uint32_t data = 0) { dispatch(dev, nCh, 1, id, data); };
  // The power-down bit wins over the plain ground fault, so only one of the two events is sent.
  // Only the power-down case corrects the line mode cache, marks the device and requests recovery.
  if (st & kGroundFaultPd) {
    SLX_ALM_CorrectLinemodeCache(ch, 0);
    dev->aGFMark[idx] = 1;
    ch->bGfRecoveryPending = 1;
    line(SLX_EVENT_FAULT_LINE_GF_PD);
  } else if (st & kGroundFault) {
    line(SLX_EVENT_FAULT_LINE_GF);
  }
  if (st & kOverCurrent) line(SLX_EVENT_FAULT_LINE_OVERCURRENT);
  if (st & (kGroundKeyPd | kGroundKey)) {
    uint32_t id = (st & kGroundKeyPd) ? SLX_EVENT_FAULT_LINE_GK_HIGH : SLX_EVENT_FAULT_LINE_GK;
    // If the channel is already flagged as powered down by a ground fault, the cache is corrected
    // before the event goes out as well as after it.
    if ((st & kGroundKeyPd) && ch->bGfPowerDown) SLX_ALM_CorrectLinemodeCache(ch, 0);
    line(id);
    SLX_ALM_CorrectLinemodeCache(ch, 0);
    // Stores the event id, which replaces the 1 that a ground fault in the same message has just
    // set.
    dev->aGFMark[idx] = id;
    ch->bGfRecoveryPending = 1;
  }
  if (st & (kBit15 | kBit13)) line((st & kBit15) ? SLX_EVENT_FAULT_LINE_BIT15 : SLX_EVENT_FAULT_LINE_BIT13);
  bool hook = st & (kOnHook | kOffHook);
  // Counts down to the hook event to be dropped: at 2 this event still passes and the count
  // becomes 1; at 1 the event is dropped and the count returns to 0. Any other value only logs a
  // warning and lets the event pass.
  if (hook && ch->nDiscardHookEvent != 0) {
    if (ch->nDiscardHookEvent == 2) {
      ch->nDiscardHookEvent = 1;
    } else if (ch->nDiscardHookEvent == 1) {
      ch->nDiscardHookEvent = 0;
      // A dropped event also leaves bOffHook and nLastHookEvent as they were.
      hook = false;
      SLXOS_PRN(SLXOS_PRN_LOW, "Discarding Slx event hook %s, dev:%d, ch:%d.\n", (st & kOnHook) ? "make" : "break",
                static_cast<int>(dev->nDevNum), static_cast<int>(idx));
    } else {
      SLXOS_PRN(SLXOS_PRN_LOW, "WARNING: Wrong nDiscardHookEvent value %d (SLX_CHANNEL),dev:%d, ch:%d.\n",
                ch->nDiscardHookEvent, static_cast<int>(dev->nDevNum), static_cast<int>(idx));
    }
  }
  // If both hook bits are set, off-hook is handled first and the channel ends up on-hook.
  if (hook && (st & kOffHook)) {
    uint16_t data = SLX_ALM_HookTime(ch, stamp);
    ch->nLastHookEvent = SLX_EVENT_OFFHOOK;
    ch->bOffHook = 1;
    line(SLX_EVENT_OFFHOOK, data);
    SLX_ALM_CorrectLinemodeCache(ch, SLX_OPMODE_ACTIVE);
  }
  if (hook && (st & kOnHook)) {
    // The stamp is moved back by 80 in 16-bit arithmetic and may wrap: 50 becomes 65506.
    uint16_t data = SLX_ALM_HookTime(ch, static_cast<uint16_t>(stamp - 80));
    ch->nLastHookEvent = SLX_EVENT_ONHOOK;
    ch->bOffHook = 0;
    line(SLX_EVENT_ONHOOK, data);
  }
  if (st & kTestDone) {
    SLX_ALM_CorrectLinemodeCache(ch, 0);
    line(SLX_EVENT_LT_GR909_RDY);
  }
  if (st & kBit10) line(SLX_EVENT_LINE_BIT10);
  SLXOS_PRN(SLXOS_PRN_LOW, "irq_slx_LineEvent() : End >>>>>\n");
}

void irq_slx_SysEvent(SLX_DEVICE* dev, const uint16_t* msg) {
  uint16_t st = payload(msg, 1);
  if (st & 0x0002) {
    // The mailbox is reset before the command error is dispatched, so the receiver of the event
    // finds it already reset.
    SLX_MbxReset(dev);
    SlxEvent e{};
    e.nModule = 0;
    e.nEventId = SLX_EVENT_CMD_ERR;
    e.nData = 2;
    e.aData[0] = payload(msg, 2);
    // Joins two payload words, the first one high: 0x0601 and 0x0203 give 0x06010203.
    e.aData[1] = static_cast<uint32_t>(payload(msg, 3)) << 16 | payload(msg, 4);
    SLX_TEL_Event_Dispatch(dev, &e);
  }
  if (st & 0x0001) dispatch(dev, 0, 0, SLX_EVENT_SYS_BIT0);
  if (st & 0x0004) {
    uint16_t reason = payload(msg, 2);
    // Hardware revision 0 ignores the reason word: the first start-up message marks the chip as
    // up, and a later one raises an event. Other revisions go by the reason, and values other than
    // 0 and 4 to 6 do nothing.
    if (dev->nHwRev == 0) {
      if (dev->nDevState & SLX_DEV_UP)
        dispatch(dev, 0, 0, SLX_EVENT_STARTUP_AGAIN);
      else
        dev->nDevState |= SLX_DEV_UP;
    } else if (reason == 0) {
      dev->nDevState |= SLX_DEV_UP;
      SLXOS_PRN(SLXOS_PRN_HIGH, "irq_slx_SysEvent(dev:%d) : Chip Startup Finished >>> DS_DEV_UP \r\n",
                static_cast<int>(dev->nDevNum));
    } else if (reason >= 4 && reason <= 6) {
      // Keeps at most SLX_DEV_UP. With the started and prepared bits gone, line events are skipped
      // and SLX_TEL_LL_FW_Init returns SLX_statusNotPrepared until the device is prepared again.
      dev->nDevState &= SLX_DEV_UP;
      dispatch(dev, 0, 0, SLX_EVENT_FW_WATCHDOG);
      SLXOS_PRN(SLXOS_PRN_HIGH, "\nSLX #%d: Firmware watchdog reset and reboot occured.\n\n",
                static_cast<int>(dev->nDevNum));
    }
  }
}

void irq_slx_GpioEvent(SLX_DEVICE* dev, const uint16_t* msg) {
  // The mask drops the low three bits of each byte before the GPIO code sees them.
  SLX_GpioIntDispatch(dev, static_cast<uint16_t>(payload(msg, 1) & 0xF8F8));
}

// Tone messages raise no event; they are only checked, and logged if the channel or the device
// state is wrong.
void irq_slx_ToneEvent(SLX_DEVICE* dev, const uint16_t* msg) {
  if ((msg[0] & 0xFF) > 1) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX FW error, reporting tone event on wrong channel %d\n", msg[0] & 0xFF);
    return;
  }
  if (!(dev->nDevState & SLX_DEV_STARTED))
    SLXOS_PRN(SLXOS_PRN_LOW, "WARNING: Skipping SLX Tone Event on not initialized driver.\n");
}

void irq_slx_DtmfEvent(SLX_DEVICE* dev, const uint16_t* msg) {
  if ((msg[0] & 0xFF) > 1) {
    SLXOS_PRN(SLXOS_PRN_HIGH, "SLX FW error, reporting dtmf event on wrong channel %d\n", msg[0] & 0xFF);
    return;
  }
  // A watchdog reset clears SLX_DEV_STARTED, so DTMF messages are dropped from then on until the
  // initialisation has run again.
  if (!(dev->nDevState & SLX_DEV_STARTED)) {
    SLXOS_PRN(SLXOS_PRN_LOW, "WARNING: Skipping SLX DTMF Event on not initialized driver.\n");
    return;
  }
  dispatch(dev, 0, 1, SLX_EVENT_DTMF, 1);
}

void SLX_HwFaultRecovery_OnTimer(uint32_t, SLX_DEVICE* dev) {
  uint16_t v = 0;
  if (SLX_RegRead(dev, SLX_HOST_LEN_CB, &v) == -1) host_access_msg(dev, __LINE__);
}
