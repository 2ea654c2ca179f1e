// The entry points that the InterBus driver binds by name, each a thin call into the simulated
// controller.
#include "sim/ibs/ibddi/IbsController.h"

#define ZOV_ENTRY extern "C" __attribute__((visibility("default")))

using zov::ibssim::IbsController;

ZOV_ENTRY IbsResult DDI_DevOpenNode(const char* NodeName, int32_t AccessMode, IbsNode* NodeHd) {
  return IbsController::instance().openNode(NodeName, AccessMode, NodeHd);
}
ZOV_ENTRY IbsResult DDI_DevCloseNode(IbsNode NodeHd) { return IbsController::instance().closeNode(NodeHd); }
ZOV_ENTRY IbsResult DDI_MXI_SndMessage(IbsNode NodeHd, TMxiAccess* Access) {
  return IbsController::instance().send(NodeHd, Access);
}
ZOV_ENTRY IbsResult DDI_MXI_RcvMessage(IbsNode NodeHd, TMxiAccess* Access) {
  return IbsController::instance().receive(NodeHd, Access);
}
ZOV_ENTRY IbsResult GetIBSDiagnostic(IbsNode NodeHd, TIbsDiag* Diag) {
  return IbsController::instance().diagnostic(NodeHd, Diag);
}
ZOV_ENTRY IbsResult DDI_DTI_ReadData(IbsNode NodeHd, TDtiAccess* Access) {
  return IbsController::instance().readData(NodeHd, Access);
}
// A build of the library without this entry point lets tests see the driver refuse such a library.
#ifndef ZOV_IBDDI_WITHOUT_WRITE
ZOV_ENTRY IbsResult DDI_DTI_WriteData(IbsNode NodeHd, TDtiAccess* Access) {
  return IbsController::instance().writeData(NodeHd, Access);
}
#endif
