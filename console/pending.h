// Console services of later work (see ARCHITECTURE.md, pending interfaces).
#pragma once

// Memory windows of the diagnostics; 0.
int BULS_Initialize();
// Starts the login thread and the power-supply monitor.
void mnt_StartTasks();
