// Parameter store (being built): every operation reports no store yet.
#include "platform/config.h"

uint16_t EccCrc16(uint16_t start, const void*, size_t) { return start; }
int ConfigParamInit() { return CONFIG_ERR_NOSTORE; }
int ConfigGetParam(const char*, char*, size_t) { return CONFIG_NOT_FOUND; }
int ConfigSetParam(const char*, const char*) { return CONFIG_ERR_NOSTORE; }
int ConfigCommit() { return 0; }
int ConfigGetParamName(int, char*, size_t) { return CONFIG_NOT_FOUND; }
int ConfigClearAll() { return CONFIG_ERR_NOSTORE; }
int ConfigGetInfo(int*, int*) { return CONFIG_NOT_FOUND; }
int configTestFuncWrite(int, int, const void*, int) { return -1; }

namespace config_testing {
void cut_writes(long, void (*)()) {}
void fail_allocs(int) {}
void forget() {}
unsigned long image_writes() { return 0; }
}  // namespace config_testing
