// Polling supervision.
#pragma once

void Polling_Ack(int port);
void Polling_Supervision();  // step 7 of the tick work
