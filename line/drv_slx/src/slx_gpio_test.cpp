// SLX GPIO: reservation, configuration with events and callbacks, event
// dispatch, release, set and get, against the simulated chips.
#include <vector>

#include "line/drv_slx/testing/slx_fixture.h"

namespace {

using slx_test::SlxDriverTest;
using Words = std::vector<uint16_t>;

// Calls the GPIO functions on prepared devices and checks three places: the return codes and
// messages, the driver's own block (reserved mask and prepared commands), and the words that
// arrived in the simulated chip. Callback activity is collected by record() in a list shared by
// the whole program, which a test has to clear before use. In the chip's map, key {2, 0} holds the
// pin configuration, {3, 0} the pin data and {12, 0} the event mask.
class SlxGpio : public SlxDriverTest {};

// Callbacks are plain function pointers and cannot carry a test's state, so the calls are gathered
// in a function-local static.
std::vector<std::vector<uint32_t>>& calls() {
  static std::vector<std::vector<uint32_t>> c;
  return c;
}
void record(uint32_t dev, uint32_t unused, uint32_t edge) { calls().push_back({dev, unused, edge}); }

TEST_F(SlxGpio, ReservePinsOnce) {
  SLX_DEVICE* d = prepare(1);
  SLX_GPIO_HANDLE* h = nullptr;
  ASSERT_EQ(SLX_GpioReserve(d, 0xC0, &h), 0);
  EXPECT_EQ(h->nPins, 0xC0);
  EXPECT_EQ(d->pGpio->nReserved, 0xC0);
  EXPECT_EQ(d->pGpio->cfgCmd[2], 0x80FF) << "module enable prepared for the next configuration";
  SLX_GPIO_HANDLE* h2 = nullptr;
  EXPECT_EQ(SLX_GpioReserve(d, 0x40, &h2), -1);
  EXPECT_TRUE(printed("SLX1: GPIO: error reserving: requested pins not free, (request 0x40, reserved 0xc0)\n"));
  EXPECT_EQ(h2, nullptr);
  // Pins 0 to 5 take six more handles, seven with the first one.
  for (uint16_t p = 0; p < 6; p++) ASSERT_EQ(SLX_GpioReserve(d, static_cast<uint16_t>(1 << p), &h2), 0);
  // 0x100 is not one of the eight pins; it is merely a free bit that uses up the last handle.
  // 0x200 below is free too, so its refusal can come only from the lack of a handle.
  EXPECT_EQ(SLX_GpioReserve(d, 0x100, &h2), 0) << "the eighth handle";
  EXPECT_EQ(SLX_GpioReserve(d, 0x200, &h2), -1) << "no free handle";
  EXPECT_EQ(SLX_GpioReserve(&d->pChannel[0], 0x200, &h2), -1);
  EXPECT_TRUE(printed("SLX1: GPIO: error reserving: channel GPIOs not available\n"));
  EXPECT_EQ(SLX_GpioReserveUser(d, 0x40, &h2), SLX_statusGpioReserveErr);
  EXPECT_EQ(d->lastEvent.nData, SLX_statusGpioReserveErr);
}

TEST_F(SlxGpio, InitOnAChannelRecordOnlyPrints) {
  SLX_DEVICE* d = prepare(0);
  SLX_GPIO* before = d->pGpio;
  SLX_GpioInit(&d->pChannel[1]);
  EXPECT_TRUE(printed("SLX0: GPIO: error initialising: channel GPIOs not available\n"));
  EXPECT_EQ(d->pGpio, before);
}

TEST_F(SlxGpio, EventsReachTheCallbacksOfReservedPins) {
  SLX_DEVICE* d = prepare(2);
  calls().clear();
  SLX_GPIO_HANDLE* h = nullptr;
  ASSERT_EQ(SLX_GpioReserve(d, 0xC0, &h), 0);
  // Pin 6 without a callback of its own: _GpioNull, which prints at print level 1 only.
  SLX_GpioIntDispatch(d, 0x0040);
  EXPECT_EQ(slx_test::out(), "");
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_LOW;
  // 0x0048 holds bits 6 and 3, and just pin 6 produces output. "SLX20" in the expected text is
  // device 2 followed by the unused argument 0.
  SLX_GpioIntDispatch(d, 0x0048);
  EXPECT_EQ(slx_test::out(), "SLX2: GPIO: event (bit 0x0040)\nSLX20: GPIO: _GpioNull(0x01)\n")
      << "pin 3 is not reserved";
  SLXOS_PrnUsrModule_SLX = SLXOS_PRN_HIGH;

  // Pin 7 with events on both edges and a callback.
  SLX_GPIO_CONFIG cfg{0x80, SLX_GPIO_MODE_SET | SLX_GPIO_MODE_EVENT | SLX_GPIO_EVT_LOW | SLX_GPIO_EVT_HIGH, record};
  ASSERT_EQ(SLX_GpioConfig(h, &cfg), 0);
  sim::slx::Chip c = sim::slx::chip(2);
  EXPECT_EQ(c.dev.at({12, 0}), Words{0x7878}) << "pin 7 unmasked in both event bytes";
  EXPECT_EQ(c.dev.at({2, 0}), Words{0x80FF}) << "configuration with the module on";
  // One call per edge is expected: the low byte's bit gives edge 1, then the high byte's bit gives
  // edge 0.
  SLX_GpioIntDispatch(d, 0x8080);
  EXPECT_EQ(calls(), (std::vector<std::vector<uint32_t>>{{2, 0, 1}, {2, 0, 0}}));
}

TEST_F(SlxGpio, OwnershipIsChecked) {
  SLX_DEVICE* d = prepare(0);
  SLX_GPIO_HANDLE* h = nullptr;
  ASSERT_EQ(SLX_GpioReserve(d, 0x30, &h), 0);
  // 0x70 includes pin 6, which the handle does not own, so the whole request fails although pins 4
  // and 5 are its own.
  SLX_GPIO_CONFIG cfg{0x70, SLX_GPIO_MODE_SET, nullptr};
  EXPECT_EQ(SLX_GpioConfig(h, &cfg), -1);
  EXPECT_EQ(h->nErr, SLX_statusGpioReserveErr);
  EXPECT_TRUE(printed("SLX0: GPIO: error configuring, not owned by module, (requested 0x0070, reserved 0x0030)\n"));
  // The same refusal comes back as a configuration status code, no longer as -1.
  EXPECT_EQ(SLX_GpioConfigUser(h, &cfg), SLX_statusGpioConfigErr);
  uint16_t v = 0;
  EXPECT_EQ(SLX_GpioSet(h, 0xFF, 0x01), -1);
  EXPECT_TRUE(printed("error setting bits, not owned by module, (requsted 0001, reserved 0030)"));
  EXPECT_EQ(SLX_GpioGet(h, &v, 0x01), -1);
  EXPECT_TRUE(printed("error getting bits, not owned by module (requsted 0001, reserved 0030)"));
  EXPECT_EQ(SLX_GpioIntMask(h, 0, 0x01, SLX_GPIO_EVT_LOW), -1);
  EXPECT_TRUE(printed("error setting interrupt mask, not owned by module, (requsted 0001, reserved 0030)"));
}

TEST_F(SlxGpio, SetGetAndRelease) {
  SLX_DEVICE* d = prepare(3);
  SLX_GPIO_HANDLE *a = nullptr, *b = nullptr;
  ASSERT_EQ(SLX_GpioReserve(d, 0x03, &a), 0);
  ASSERT_EQ(SLX_GpioReserve(d, 0x0C, &b), 0);
  ASSERT_EQ(SLX_GpioSet(a, 0x01, 0x03), 0);
  EXPECT_EQ(sim::slx::chip(3).dev.at({3, 0}), Words{0xFC01}) << "values set, their high bits cleared";
  // Starting from all ones shows that the read replaces the whole word and keeps nothing outside
  // the requested pins.
  uint16_t v = 0xFFFF;
  ASSERT_EQ(SLX_GpioGet(a, &v, 0x03), 0);
  EXPECT_EQ(v, 0x01);
  // Pin 2 is blocked and pin 3 let through in the high byte: 0xF8 without 0x0C, plus 0x04, gives
  // 0xF4.
  ASSERT_EQ(SLX_GpioIntMask(b, 0x04, 0x0C, SLX_GPIO_EVT_HIGH), 0);
  EXPECT_EQ(sim::slx::chip(3).dev.at({12, 0}), Words{0xF4F8}) << "pins 2 and 3 of the high byte take the values";

  ASSERT_EQ(SLX_GpioRelease(a), 0);
  EXPECT_EQ(d->pGpio->nReserved, 0x0C);
  EXPECT_EQ(d->pGpio->cfgCmd[2] & 0x8000, 0x8000) << "pins remain: module stays on";
  ASSERT_EQ(SLX_GpioRelease(b), 0);
  EXPECT_EQ(sim::slx::chip(3).dev.at({2, 0}), Words{0x00FF}) << "last pins released: module off";
  // The stray handle names the right device and block but lies outside the block's array, which is
  // enough for the release to be refused.
  SLX_GPIO_HANDLE stray{d, d->pGpio, 0x01, 0};
  EXPECT_EQ(SLX_GpioRelease(&stray), -1);
  EXPECT_TRUE(printed("SLX3: GPIO: error releasing: (mask 0x0001, handle 0x"));
}

}  // namespace
