// The entry points that the CAN driver binds by name, each a thin call into the simulated bus.
#include "sim/can/nican/SimBus.h"

#define ZOV_ENTRY extern "C" __attribute__((visibility("default")))

using zov::nican::SimBus;

ZOV_ENTRY NcStatus ncConfig(const char* ObjName, uint32_t NumAttrs, const uint32_t* AttrIds,
                            const uint32_t* AttrValues) {
  return SimBus::instance().config(ObjName, NumAttrs, AttrIds, AttrValues);
}
ZOV_ENTRY NcStatus ncOpenObject(const char* ObjName, NcHandle* ObjHandle) {
  return SimBus::instance().open(ObjName, ObjHandle);
}
ZOV_ENTRY NcStatus ncCloseObject(NcHandle ObjHandle) { return SimBus::instance().close(ObjHandle); }
ZOV_ENTRY NcStatus ncRead(NcHandle ObjHandle, uint32_t DataSize, void* Data) {
  return SimBus::instance().read(ObjHandle, DataSize, Data);
}
ZOV_ENTRY NcStatus ncWrite(NcHandle ObjHandle, uint32_t DataSize, const void* Data) {
  return SimBus::instance().write(ObjHandle, DataSize, Data);
}
ZOV_ENTRY NcStatus ncGetAttribute(NcHandle ObjHandle, uint32_t AttrId, uint32_t AttrSize, void* Attr) {
  return SimBus::instance().getAttribute(ObjHandle, AttrId, AttrSize, Attr);
}
ZOV_ENTRY NcStatus ncAction(NcHandle ObjHandle, uint32_t Opcode, uint32_t Param) {
  return SimBus::instance().action(ObjHandle, Opcode, Param);
}
ZOV_ENTRY NcStatus ncCreateNotification(NcHandle ObjHandle, NcState DesiredState, uint32_t Timeout, void* RefData,
                                        NcNotifyCallback Callback) {
  return SimBus::instance().notification(ObjHandle, DesiredState, Timeout, RefData, Callback);
}
// A build of the library without this entry point lets tests see the driver refuse such a library.
#ifndef ZOV_NICAN_WITHOUT_RESET
ZOV_ENTRY NcStatus ncReset(const char* IntfName, uint32_t Param) { return SimBus::instance().reset(IntfName, Param); }
#endif
