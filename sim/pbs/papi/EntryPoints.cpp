// The entry points that the Profibus driver binds by name, each a thin call into the simulated card.
#include "sim/pbs/papi/SimCard.h"

#define ZOV_ENTRY extern "C" __attribute__((visibility("default")))

using zov::papi::SimCard;

ZOV_ENTRY uint32_t profi_get_versions(char* text1, char* text2) { return SimCard::instance().getVersions(text1, text2); }
ZOV_ENTRY uint32_t profi_set_default(uint8_t, uint8_t, uint32_t, uint32_t) { return SimCard::instance().setDefault(); }
// A build of the library without this entry point lets tests see the driver refuse such a library.
#ifndef ZOV_PAPI_WITHOUT_SERIAL
ZOV_ENTRY uint32_t profi_get_serial_device_number(uint8_t* serial) { return SimCard::instance().serialNumber(serial); }
#endif
ZOV_ENTRY uint32_t profi_end() { return SimCard::instance().end(); }
ZOV_ENTRY uint32_t profi_rcv_con_ind(T_REQ_BLOCK* block, uint8_t* data, uint16_t* length) {
  return SimCard::instance().receive(block, data, length);
}
ZOV_ENTRY uint32_t profi_get_data(uint8_t area, uint16_t offset, uint16_t* length, uint8_t* buffer) {
  return SimCard::instance().getData(area, offset, length, buffer);
}
ZOV_ENTRY uint32_t profi_snd_req_res(T_REQ_BLOCK* block, void* data, uint32_t) {
  return SimCard::instance().request(block, data);
}
ZOV_ENTRY uint32_t profi_set_data(uint8_t area, uint16_t offset, uint16_t length, const uint8_t* buffer) {
  return SimCard::instance().setData(area, offset, length, buffer);
}
ZOV_ENTRY uint32_t profi_get_last_error() { return SimCard::instance().lastError(); }
