// Start-up configuration: the configuration keys turned into the globals
// the gateway reads (core/base/gw_initval.h).
//
// GW_InitVal (start-up step 9): clears the registration state, loads the
// store and turns the keys into globals (one commit), applies DiffServ, then reads the own identity: fixed mode from
// /dev/bootenv (records in host order, globals in network order), DHCP mode
// from eth0 (get_my_*). RESETCAUSE gives the first registration's start point
// and is set to "NO". The IPsec key texts are installation settings (default=
// and shared= lines of /etc/ipsec_keys), never in the store, never logged.
#pragma once

int GW_InitVal();
int InitConfigParams();
void ConfigSetDualFilter();
void ConfigSetNetworkJitter();
void ConfigSetNetworkResource();
void ConfigSetTraceOption();
void ConfigSetVLAN();
void ConfigSetImpedance();
