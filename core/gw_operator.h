// Operator-variant caller-ID patches (nation code 0xB39F on the SLX board):
// 96 mark bits in the on-hook caller-ID set-up and in the country table.
#pragma once

void YB_PassThruCmds();
void YB_CountryInfo();
