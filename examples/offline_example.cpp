// Sends a few requests through the offline driver and prints the answers.
#include <cstdio>

#include "platform/MessageLoop.h"
#include "protocol/Offline.h"

using namespace zov;

int main() {
  tOffline drv(nullptr);
  std::printf("%s\n\n", drv.getVersion().c_str());
  drv.setTimeOut(20);
  drv.OpenLine();
  int answered = 0;
  // Answers come only through this callback while the loop below handles messages; the counter
  // ends that loop after three answers.
  drv.setOnRspAvail([&](platform::TComponent*, TRecTel tel) {
    std::printf("answer: id %d inverter %d service %d ack %d %s\n", tel.ReqId, tel.InvAdr, tel.Service, tel.Ack,
                tel.IsRead ? "read" : "write");
    ++answered;
  });
  for (int inv = 1; inv <= 3; ++inv) std::printf("request id %d sent\n", drv.SendRdReq(inv, 0, TServRec{}));
  while (answered < 3) platform::loop::HandleMessage();
  TRecTel tel{};
  // The blocking call fills tel, and the example prints its return value and tel's fields without
  // registering a callback.
  int r = drv.WaitWrReq(5, 16, TServRec{}, tel);
  std::printf("blocking write: result %d ack %d id %d\n", r, tel.Ack, tel.ReqId);
  return 0;
}
