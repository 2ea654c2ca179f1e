// A program that links only the protocol library: the stand-in it loads by name attaches the slaves
// that ZOV_SIM_PBS names, and the driver reads from them without any code of the simulation here.
#include <cstdio>

#include "platform/MessageLoop.h"
#include "protocol/pbs/Pbs.h"

int main() {
  using namespace zov;
  tPBS pbs(nullptr);
  pbs.SetSlaveList({"4", "9"});
  pbs.setTimeOut(500);
  if (int r = pbs.OpenLine(); r != 0) {
    std::printf("OpenLine: %d\n", r);
    return 1;
  }
  int failed = 0;
  for (int station : {4, 9}) {
    TServRec rec;
    rec.modify<TSrvParamWord>([](TSrvParamWord& p) { p.Address = 1; });
    TRecTel tel{};
    const int32_t r = pbs.WaitRdReq(station, -1, rec, tel);
    std::printf("station %d: result %d ack %d value %d\n", station, r, tel.Ack, tel.ServRec.as<TSrvParamWord>().Data);
    if (r != 0 || tel.Ack != 0 || tel.ServRec.as<TSrvParamWord>().Data != 1500) ++failed;
  }
  pbs.CloseLine();
  std::printf("%d passed, %d failed\n", 2 - failed, failed);
  return failed ? 1 : 0;
}
