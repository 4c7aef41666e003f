#include "core/daxl.h"

int main() { return daxl_main(); }
