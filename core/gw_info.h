// Console information routines.
#pragma once

#include <cstdint>

void print_timestamp();
// 1 for the European nation codes.
int CheckNationCodeEurope(uint16_t nation);
