// Pending: see vmp_country.h.
#include "dsp/vmp_country.h"

CountryInfo astCountryInfoList_g[kVmpCountries] = {{{{180}}}, {{{180}}}};
