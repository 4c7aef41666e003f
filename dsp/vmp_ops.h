// The library's device-wide and connection operations: TDM buses, Ethernet
// header and device address; connection create, destroy, enable, disable,
// loopback, IP/UDP addresses, codec, packet interval, payload type, echo
// canceller, named telephone events, SSRC; and pass-through of caller-built
// commands. Every call follows the common shape of vmp_api.h: synchronous
// without a callback in the request info, else asynchronous (-68012).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/vmc_hdlr.h"
#include "dsp/vmp_api.h"

// ---- device ----
int32_t VMP_SetTDMParams(uint32_t dev_id, const VmpTdmParams* t, const VmpRequestInfo* info);
// level 1: id is a device id; 0: a connection id.
int32_t VMP_SetEthMac(uint32_t id, uint8_t level, const uint8_t* src, const uint8_t* dst, const VmpRequestInfo* info);
int32_t VMP_SetDeviceIPAddr(uint32_t dev_id, const VmpDeviceIpInfo* ip, const VmpRequestInfo* info);

// ---- connections ----

// The caller's IP/UDP parameters; network byte order.
struct VmpConnIpParams {
  uint32_t uiDestIp;
  uint16_t usDestUdp;
  uint32_t uiSrcIp;
  uint16_t usSrcUdp;
};

// level 0 connection, 1 device, 2 conference (conference DTS only). A
// synchronous call copies the response FIFO to resp when *resp_len holds it.
int32_t VMP_PassThru(uint32_t id, uint8_t level, GtlMsg* msg, const VmpRequestInfo* info, void* resp,
                     uint32_t* resp_len);
int32_t VMP_CreateConnection(uint32_t dev_id, uint32_t conn_id, uint16_t type, uint16_t timeslot, uint8_t au_law,
                             const VmpRequestInfo* info, VmpEventCallback cb);
int32_t VMP_DestroyConnection(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_EnableConnection(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_DisableConnection(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_Loopback(uint32_t conn1, uint32_t conn2, uint32_t type, const VmpRequestInfo* info);
int32_t VMP_SetConnIpParams(uint32_t conn_id, const VmpConnIpParams* ip, const VmpRequestInfo* info);
int32_t VMP_SetConnDestIpUdp(uint32_t conn_id, uint32_t ip, uint16_t port, const VmpRequestInfo* info);
int32_t VMP_SetConnSrcUdp(uint32_t conn_id, uint16_t port, uint32_t ignored, const VmpRequestInfo* info);
int32_t VMP_SetCodecType(uint32_t conn_id, uint8_t codec, const VmpRequestInfo* info);
int32_t VMP_SetPacketInterval(uint32_t conn_id, uint8_t interval_ms, const VmpRequestInfo* info);
int32_t VMP_SetPayloadType(uint32_t conn_id, uint8_t codec, uint8_t payload_type, uint8_t dir,
                           const VmpRequestInfo* info);
int32_t VMP_EchoCancellorReset(uint32_t conn_id, const VmpRequestInfo* info);
int32_t VMP_SendNteEvent(uint32_t conn_id, uint32_t event, uint16_t part2, uint16_t value, uint32_t event2,
                         uint16_t value2, const VmpRequestInfo* info);
int32_t VMP_SetRtpSsrcHeader(uint32_t conn_id, uint32_t ssrc, const VmpRequestInfo* info);

// ---- shared by the operations ----
// The registered device (NULL: logged "Invalid device id", *rc -68001).
VmpDevice* VMP_DeviceOf(uint32_t dev_id, int32_t* rc);
// The registered device, up (NULL: logged "<name>: Device is not up",
// *rc -68017).
VmpDevice* VMP_DeviceUp(uint32_t dev_id, const char* name, int32_t* rc);
// A zeroed parameter record of size bytes holding the first n of src; NULL
// without memory (logged).
void* VMP_ParamsCopy(const void* src, size_t size, size_t n);
// A request with these parameters (owned from here on; NULL: -68003)
// submitted on ch.
int32_t VMP_Submit(VmcChnl* ch, uint32_t id, uint8_t level, VmcReqHandler h, void* params, const VmpRequestInfo* info);
