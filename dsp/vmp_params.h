// Channel parameter records whose fields become media-processor command
// words: the VoIP record (324 bytes) and the FoIP record (100 bytes). The
// library keeps one default copy of each; every new channel gets its own.
#pragma once

#include <cstdint>

struct VmpVopena {
  uint32_t uVoiceOperation;  // 0 voice path off, 1 on, 2 fax, 10 TDM-side participant
  uint32_t uRtpHeaderV, uRtpHeaderP, uRtpHeaderX, uRtpHeaderCC, uRtpHeaderPT;
  uint32_t uSSRC;
  uint32_t auCsrc[2];
};

struct VmpJbopt {
  uint16_t ausJ[6];  // J1..J6
};

struct VmpDtmfOpt {
  uint8_t aucD[6];  // D0..D5
};

struct VmpDgain {
  int32_t iG0, iG1;
};

struct VmpEcan {
  uint8_t aucE[11];  // E0..E10
};

// The same layout in both records: B0..B19, W20, B22, B23.
struct VmpVceOpt {
  uint8_t ucPacketInterval;  // B0, ms 5..200
  uint8_t ucB1, ucB2, ucB3;
  uint8_t ucDisable;  // B4: 1 = the connection is disabled
  uint8_t ucB5, ucB6;
  uint8_t ucAuLaw;  // B7
  uint8_t ucB8, ucB9, ucB10, ucB11, ucB12, ucB13, ucB14, ucB15, ucB16, ucB17, ucB18, ucB19;
  uint16_t usW20;
  uint8_t ucB22, ucB23;
};

struct VmpToneCtrl {
  uint32_t auT[8];  // T0..T7
};

struct VmpToneRelay {
  uint32_t uR0;
  uint8_t ucR1;
  uint32_t uR2;
};

struct VmpIpHdr {
  uint8_t ucHdrFlag;  // H
  uint8_t ucHdrByte;  // M
  uint8_t ucVersion;
  uint8_t ucHdrLen;  // in 32-bit words
  uint8_t ucTos;
  uint16_t usTotalLen;
  uint16_t usIdent;
  uint8_t aucFlags[2];  // flags and fragment offset as stored bytes
  uint8_t ucProtocol;
  uint8_t ucTtl;
  uint16_t usChecksum;
  uint16_t usUdpLen;
  uint16_t usUdpChecksum;
};

struct VmpFaxOpt {
  uint8_t ucF0;
  uint32_t uF4;
  uint8_t ucF8, ucF9, ucF10, ucF11, ucF12, ucF13, ucF14;
  // Field by field: the padding of a caller's record is not an option.
  bool operator==(const VmpFaxOpt&) const = default;
};

struct VmpVoipParams {
  VmpVopena stVopena;
  VmpJbopt stJbopt;
  VmpDtmfOpt stDtmfOpt;
  VmpDgain stDgain;
  VmpEcan stEcan;
  VmpVceOpt stVceOpt;
  uint32_t astPayloadType[32];  // RTP payload type per codec index, 255 none
  uint32_t uCurrentCodec;
  VmpToneCtrl stToneCtrl;
  VmpToneRelay stToneRelay;
  VmpIpHdr stIpHdr;
  VmpFaxOpt stFaxOpt;  // used when the channel is later switched to T.38
  uint8_t ucFaxLevel;  // 0..15
  uint32_t uAutoFaxSwitch;   // 1: switch to T.38 by itself on a fax-tone event
  uint16_t usFaxSwitchMask;  // fax events that start that switch
};

struct VmpFoipParams {
  uint8_t aucFirst[36];  // read by no builder
  VmpVceOpt stVceOpt;
  VmpFaxOpt stFaxOpt;
  VmpIpHdr stIpHdr;
  uint8_t ucFaxLevel;
};

static_assert(sizeof(VmpVceOpt) == 24 && sizeof(VmpIpHdr) == 20 && sizeof(VmpFaxOpt) == 16);
static_assert(sizeof(VmpVoipParams) == 324);
static_assert(sizeof(VmpFoipParams) == 100);
