// Console information routines.
#pragma once

void print_timestamp();
