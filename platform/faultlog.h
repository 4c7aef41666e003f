// Fault log and symbol map.
#pragma once

int resizefaultlog(int n);
