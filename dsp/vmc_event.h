// Receive classification and event decoding: every message from the
// transport goes to one of three roads (events, alert messages for the
// application's hook, responses for the request engine); events become a
// numbered code and a record for the registered event callback. Fax tones
// can start the library's own switch of a VoIP call to T.38, whose end is
// an event of its own; the link state goes to the application's hook.
#pragma once

#include <cstdint>

#include "dsp/gtl_msg.h"

struct VmcChnl;

enum VmpEventCode : uint32_t {
  eVMP_SPI_EVENT = 0,
  eVMP_TONE_DETECT_EVENT = 1,
  eVMP_TONE_GEN_CMPLT_EVENT = 2,
  eVMP_PT_CHANGE_EVENT = 3,
  eVMP_SSRC_CHANGE_EVENT = 4,
  eVMP_SSRC_VIOLATION_EVENT = 5,
  eVMP_NTE_TRANSMIT_COMPLETE_EVENT = 6,
  eVMP_NTE_RECVD_EVENT = 7,
  eVMP_CALLER_ID_CMPLT_EVENT = 8,
  eVMP_G711_CONCURRENT_DECODER_EVENT = 9,
  eVMP_PASSTHRU_CONCURRENT_DECODER_EVENT = 10,
  eVMP_CALLER_ID_DETECTED_EVENT = 11,
  eVMP_REMOTE_DETECT_EVENT = 12,
  eVMP_FAX_SWITCH_CMPLT_EVENT = 13,
  eVMP_ALERT_IND = 14,
  eVMP_UNDEFINED_EVENT = 15,
};

// Fax events of the automatic switch.
enum : uint32_t { eLOCAL_CNG = 1, eREM_CNG = 2, eLOCAL_ANS = 4, eREM_ANS = 8, eREM_UDPTL = 8, eLOCAL_V21 = 16 };

constexpr int kVmpEventWords = 128;

// The event record (272 bytes), by event code.
struct VmpEventData {
  union {
    struct {
      uint32_t uiDevId;
      uint32_t uiData;  // w4 | w5 << 16
    } stSpi;  // 0
    struct {
      uint32_t uiConnId;
      uint16_t usTone;  // w4
      uint16_t usW7;
      uint32_t uiTimeStamp;  // w5 | w6 << 16
    } stTone;  // 1
    struct {
      uint32_t uiConnId;
      uint16_t usWord;  // w4
    } stConnWord;  // 2, 8, 9, 10
    struct {
      uint32_t uiConnId;
      uint32_t uiValue;  // 3: w4; 4, 5: w4 | w5 << 16
    } stConnValue;
    struct {
      uint32_t uiConnId;
    } stNteTx;  // 6
    struct {
      uint32_t uiConnId;
      uint32_t uiPayload;  // w4 << 16 | w5
      uint16_t usPtOverride;  // w6
      uint32_t uiSsrc;  // w8 << 16 | w9
      uint16_t usPayloadType;  // w7
    } stNteRx;  // 7
    struct {
      uint32_t uiConnId;
      uint16_t usW4;
      uint8_t ucW5High;
      const uint16_t* pusData;  // w5 of the received FIFO, valid during the callback
    } stCidDet;  // 11
    struct {
      uint32_t uiConnId;
      uint8_t ucEvent;  // high byte of w4
      uint8_t ucPktType;  // low byte of w4
      uint16_t usW5;
    } stRemDet;  // 12
    struct {
      uint32_t uiConnId;
      int32_t iStatus;
      uint32_t uiFaxEvent;
    } stFaxSwitch;  // 13
    struct {
      uint8_t ucLevel;  // 1 device, 0 channel
      uint32_t uiId;    // device id, or the DSP channel w6
      uint16_t usW4;
      uint8_t ucW5Low;
      uint16_t usW7;
      uint32_t uiW12W13;  // w12 | w13 << 16
    } stAlert;  // 14
    struct {
      uint8_t ucLevel;  // 1 the device's own channel
      uint32_t uiId;    // device id or connection id
      uint8_t ucIndex, ucClass, ucType;
      uint16_t usFcode;
      uint16_t usCount;  // words that follow, at most 128
      uint16_t ausWords[kVmpEventWords];  // from w3 on
    } stUndef;  // 15
  };
};
static_assert(sizeof(VmpEventData) == 272);

void VMC_GTLReadCallback(uint32_t dev_id, GtlMsg* msg);
// Returns once no received message is being handled (at once on the
// receive thread itself).
void VMC_RxBarrier();
void VMC_ProcessEvent(uint32_t dev_id, GtlMsg* msg);
// Submits the automatic T.38 switch of a channel; its end is always event 13
// (through the completion callback, or at once when it ended at submission).
void VMC_SendProcessFaxEvent(VmcChnl* ch, uint32_t fax_event);
void VMC_NotifyT38Switchover(uint32_t conn_id, uint8_t level, int32_t status, void* data, uint32_t len,
                             uint32_t req_id);
