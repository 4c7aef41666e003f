// The state of the core's base as the program starts: GW_BaseReset puts
// back the values of every file of core/base (call IDs and the send state,
// the peer identity, the values the peer gives, the start-up values, the
// tick counter and switches, the DSP alarms, the reset log's time text, the
// model texts). The board's probed facts (CPU type, model, ports, board
// type and issue), the devices opened and the main loop's exit switch are
// not state of a call or of registration and stay as the probe or the main
// loop left them.
#pragma once

// Start-up (GW_SetGlobalVar) and the tests.
void GW_BaseReset();
