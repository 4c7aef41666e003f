// The daxl program: main calls the gateway's start-up and main loop.
#include "core/daxl.h"

int main() { return daxl_main(); }
