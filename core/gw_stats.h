// Statistics service for the peer.
#pragma once

void Get_NMS_Status();
