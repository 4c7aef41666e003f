// Tones, caller ID, conferences and the T.38 switch-over: their command
// builders (the mspcmds family, sent alone through VMC_SendMSPReq), request
// handlers (the handler protocol of vmc_engine.h) and interface calls (the
// common shape of vmp_api.h).
#pragma once

#include <cstdint>

#include "dsp/dmgr.h"
#include "dsp/mspcmds.h"
#include "dsp/vmp_api.h"
#include "dsp/vmp_country.h"

// ---- builders: tones and caller ID (mspcmds_tone.cpp) ----

// 0x8009 from a tone definition; -68004 for a definition out of range.
int32_t VMC_StartTonGen(VmcChnl* ch, const VmpToneDef* t);
int32_t VMC_ToneOff(VmcChnl* ch, uint16_t param);
// 0x803A: the caller-ID generator's set-up items (item 5 from the alert
// tone when the record asks for one).
int32_t VMC_CNDSetp(VmcChnl* ch, const VmpCallerIdParams* p);
// 0x8039 (message kind non-zero) or 0x803B with the message.
int32_t VMC_CNDOnOffGen(VmcChnl* ch, const VmpCallerIdParams* p);
int32_t VMC_CNDStop(VmcChnl* ch);
int32_t VMC_CIDDetectionSetp(VmcChnl* ch, const VmpCidDetParams* d);
int32_t VMC_CNDDETCtrlSend(VmcChnl* ch, uint8_t on);

// ---- builders: conferences (mspcmds_bridge.cpp) ----

int32_t VMC_CreateConf(VmcChnl* dev_ch, const uint32_t params[2]);
// A refused send is returned (the destroy then awaits no reply).
int32_t VMC_DestroyConf(VmcChnl* dev_ch, uint16_t conf_no);
int32_t VMC_CreatePart(VmcChnl* dev_ch, uint32_t side, uint16_t timeslot, uint16_t conf_no);
int32_t VMC_ConfSetDTS(VmcChnl* dev_ch, uint16_t conf_no, const uint16_t dts[12]);
int32_t VMC_ConfSetPartDgain(VmcChnl* dev_ch, uint16_t gain);
int32_t VMC_PartAGCSET(VmcChnl* ch, const VmpConfDefaults* d);

// ---- handlers ----

// The caller-ID request's parameters: the country's record, its message,
// and the alert tone the record points to when it asks for one (in the
// same allocation).
struct VmcCallerIdReq {
  VmpCallerIdParams stCid;
  VmpToneDef stAlert;
};

int32_t VMC_StartTone(VmcChnl* ch, GtlMsg* msg);           // params: VmpToneDef
int32_t VMC_StopTone(VmcChnl* ch, GtlMsg* msg);            // params: u16
int32_t VMC_StartCallerId(VmcChnl* ch, GtlMsg* msg);       // params: VmcCallerIdReq
int32_t VMC_StopCallerId(VmcChnl* ch, GtlMsg* msg);        // no params
int32_t VMC_EnableCIDDetection(VmcChnl* ch, GtlMsg* msg);  // params: VmpCidDetParams (+ work)

// A conference request's template.
struct VmcConfTmpl {
  uint32_t ulConfId;
  uint32_t aulParams[2];
  uint32_t ulDtsFlag;
  uint32_t bHaveDts;
  uint16_t ausDts[12];
};
// Registers conference number no of the device under the template's id with
// copies of its parameters and DTS parameters (the conference defaults'
// when it has none; the send switch forced on by the DTS flag). None when
// the number or id cannot be registered or memory runs out.
VmcConf* VMC_InitConference(VmpDevice* d, uint16_t no, const VmcConfTmpl* t);
int32_t VMC_CreateConference(VmcChnl* ch, GtlMsg* msg);   // params: VmcConfTmpl
int32_t VMC_CreateParticipant(VmcChnl* ch, GtlMsg* msg);  // params: a VmcChnl template
int32_t VMC_DestroyConference(VmcChnl* ch, GtlMsg* msg);  // params: u32 conference id
int32_t VMC_DestroyParticipant(VmcChnl* ch, GtlMsg* msg);  // params: u16 participant channel
// Unregisters a conference and frees its parameter records.
void VMC_FreeConf(VmcConf* c);

// The T.38 options record.
struct VmpT38Options {
  uint32_t uiUseDefaults;
  VmpFaxOpt stFaxOpt;
  uint8_t ucFaxLevel;
  uint8_t aucRsvd1[3];
  uint32_t uAutoFaxSwitch;
  uint16_t usFaxSwitchMask;
  uint8_t aucRsvd2[2];
};
static_assert(sizeof(VmpT38Options) == 32);
// VMC_SwitchToT38: vmc_engine.h; params: VmpT38Options or none.
int32_t VMC_SetT38Options(VmcChnl* ch, GtlMsg* msg);  // params: VmpT38Options

// ---- interface calls ----

int32_t VMP_StartTone(uint32_t conn_id, uint8_t dir, uint32_t tone_id, uint32_t country, const VmpRequestInfo* info);
int32_t VMP_StopTone(uint32_t conn_id, uint16_t param, const VmpRequestInfo* info);
int32_t VMP_StartCallerId(uint32_t conn_id, const char* msg, uint8_t kind, uint32_t country,
                          const VmpRequestInfo* info);
int32_t VMP_StopCallerId(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_EnableCIDDetection(uint32_t conn_id, uint32_t country, uint8_t value, const VmpRequestInfo* info);

int32_t VMP_CreateConference(uint32_t dev_id, uint32_t conf_id, const uint32_t params[2], uint32_t dts_flag,
                             const uint16_t* dts, const VmpRequestInfo* info);
int32_t APPITF_CreateParticipant(uint32_t conf_id, uint32_t conn_id, uint16_t timeslot, uint8_t au_law,
                                 const void* side, const VmpRequestInfo* info, VmpEventCallback cb);
int32_t VMP_CreateTdmSideParticipant(uint32_t conf_id, uint32_t conn_id, uint16_t timeslot, uint8_t au_law,
                                     const VmpRequestInfo* info, VmpEventCallback cb);
int32_t VMP_CreateIpSideParticipant(uint32_t conf_id, uint32_t conn_id, const VmpRequestInfo* info,
                                    VmpEventCallback cb);
int32_t VMP_DestroyParticipant(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_EnableParticipant(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_DisableParticipant(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_DestroyConference(uint32_t conf_id, const VmpRequestInfo* info);
int32_t VMP_PutParticipantOnHold(uint32_t conn_id, uint8_t hold, uint32_t src_id, const VmpRequestInfo* info);
int32_t VMP_MuteParticipant(uint32_t conn_id, uint32_t mute, const VmpRequestInfo* info);

int32_t VMP_SwitchToT38(uint32_t conn_id, const VmpT38Options* opt, const VmpRequestInfo* info);
int32_t VMP_ConfigureT38Options(uint32_t conn_id, const VmpT38Options* opt, const VmpRequestInfo* info);

// The connection of an interface call, its device up; NULL with *rc set
// (-68002 logging not_found, -68017 logging "<name>: Device is not up").
VmcChnl* VMP_ConnOf(uint32_t conn_id, const char* not_found, const char* name, int32_t* rc);
