// The gateway's side of the web pages: the token values, the forms' effects,
// the log page and the default upload callback.
#pragma once

#include <cstdint>

#include "web/http.h"

// Staged LAN and LLDP settings, applied by a "REDIRECT" field.
extern uint8_t g_ucLLDP, g_ucLLDPMED;
extern int32_t g_bAutoNegoWr, g_b100MBWr, g_bFullWr;
// The staged settings as at start (all 0).
void WebCallbacksReset();

int DefaultWebSubstCallback(HttpSubstVar* var);
int DefaultWebPostCallback(HttpSocket* slot, PostVarList* form, void* unused);
// Takes nothing in; 0 (failure).
int DefaultWebFileUploadCallback(int type, int value, const char* fileName, uint8_t flags, const uint8_t* data,
                                 int length);
// Applies the staged settings for the page a "REDIRECT" field names.
void mnt_ConfigSetParam(const char* name, const char* value);
// The log page of a LOGVIEW form into the slot's iFile: 5, else 0.
int LogView(HttpSocket* slot, PostVarList* form);
// The fault-log part of the log page, written to fd.
void Http_Reset_Log(char* buffer, uint8_t options, int fd);

// The web password (web/web_password.cpp), kept in $PWVAL as a salted
// PBKDF2-HMAC-SHA256 text; never in the clear, never logged.
// Stores the password's hash (empty: removes the password); the store's result.
int WebPasswordSet(const char* password);
// True when the password matches the stored one (compared in constant
// time). A value stored by older firmware (the 16-bit CRC) is accepted
// once and replaced by the hash.
bool WebPasswordCheck(const char* password);
