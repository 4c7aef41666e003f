// Pending: the DSP library's country table comes with the library defaults
// issue; only the caller-ID field the gateway patches is here.
#pragma once

#include <cstdint>

struct VmpOnhookParam {
  uint16_t usMarkBits;
};
struct VmpCallerIdParams {
  VmpOnhookParam stOnhookParam;
};
struct CountryInfo {
  VmpCallerIdParams stCallerIdParams;
};

constexpr int kVmpCountries = 2;
extern CountryInfo astCountryInfoList_g[kVmpCountries];
