// Per-port DSP event callbacks: slot = port, registered for the port's
// connection when its channel is opened.
#pragma once

#include "dsp/vmc_engine.h"

extern VmpEventCallback apfnConnEventCallbacks_daxl[32];
