/*
 * Checks that each protocol driver publishes its settings through the platform property table, and
 * that reading and writing component text goes through the drivers' own setters and getters.
 * PropertyNames gives the published names in table order. Each test compares that order to the
 * base's TimeOut, RetryCnt, OnReqAvail and OnRspAvail, then the driver's own settings, then
 * Version. The tests read text with ReadComponent, check the getters, write the text back with
 * WriteComponent and compare it, so a round trip must give the same text. Event properties are
 * bound by name through a TEventHandlers table passed to the reader.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ComponentText.h"
#include "platform/MessageLoop.h"
#include "platform/PropertyTable.h"
#include "protocol/ansi/Ansi.h"
#include "protocol/can/Can.h"
#include "protocol/ibs/Ibs.h"
#include "protocol/ip/Ip.h"
#include "protocol/common/Offline.h"
#include "protocol/qbx7/Qbx7.h"

using namespace zov;
namespace pf = zov::platform;

namespace {

// Collects the names in the order Properties()->All() yields them; the tests compare whole
// vectors, so both the set and the order of the table are checked.
std::vector<std::string> PropertyNames(const pf::TPersistent& o) {
  std::vector<std::string> names;
  for (const pf::PropertyInfo* p : o.Properties()->All()) names.push_back(p->Name);
  return names;
}

TEST(OfflineProperties, PublishesTheBaseThenVersionReadOnly) {
  tOffline drv(nullptr);
  EXPECT_EQ(PropertyNames(drv),
            (std::vector<std::string>{"TimeOut", "RetryCnt", "OnReqAvail", "OnRspAvail", "Version"}));
  EXPECT_EQ(std::get<std::string>(pf::GetPropValue(drv, "Version")), drv.getVersion());
  EXPECT_THROW(pf::SetPropValue(drv, "Version", std::string("x")), pf::PropertyError);

  // The name set here becomes the object name in the written header; RetryCnt appears at its
  // default of 5 although the test never set it.
  drv.setName("fOffline");
  drv.setTimeOut(10);
  // Version is not stored (no writer); unassigned events are not either.
  EXPECT_EQ(pf::WriteComponent(drv), "object fOffline: tOffline\n  TimeOut = 10\n  RetryCnt = 5\nend\n");

  // Unlike the IP, IBS and ANSI drivers, whose stored Version is accepted and ignored, this driver
  // refuses text that assigns Version, and its message says the property is read-only.
  pf::TStoreResult r = pf::ReadComponent(drv, "object fOffline: tOffline\n  Version = 'Offline Driver'\nend\n");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message.find("read-only"), std::string::npos) << r.Message;
}

// Each stored RetryCnt goes through setRetryCnt, so its 1..50 limit applies: "0" and "-5" read as
// 1, "7" stays 7, "51" and "1000" read as 50.
TEST(OfflineProperties, StoredValuesGoThroughTheDriversWriters) {
  struct Case {
    const char* retry;
    int32_t reads;
  } cases[] = {{"0", 1}, {"-5", 1}, {"7", 7}, {"51", 50}, {"1000", 50}};
  for (const Case& c : cases) {
    tOffline drv(nullptr);
    // A header with only the class name and no object name is accepted as well.
    const std::string text = std::string("object tOffline\n  TimeOut = 250\n  RetryCnt = ") + c.retry + "\nend\n";
    ASSERT_TRUE(pf::ReadComponent(drv, text)) << text;
    EXPECT_EQ(drv.getRetryCnt(), c.reads) << c.retry;
    EXPECT_EQ(drv.getTimeOut(), 250);
  }
  tOffline drv(nullptr);
  // 4294967296 is 2^32, beyond any 32-bit value: the read fails and RetryCnt keeps its default of
  // 5, so a value that cannot be taken leaves the property as it was.
  EXPECT_FALSE(pf::ReadComponent(drv, "object tOffline\n  RetryCnt = 4294967296\nend\n"));
  EXPECT_EQ(drv.getRetryCnt(), 5);
}

// The event names in the text are looked up in the handlers table. The offline driver accepts
// OnReqAvail but keeps no request handler, so only OnRspAvail is assigned and written back.
TEST(OfflineProperties, EventsBoundByNameAnswerRequests) {
  pf::VirtualTime vt;
  tOffline drv(nullptr);
  std::vector<TRecTel> answers;
  int requests = 0;
  pf::TEventHandlers handlers;
  handlers.Add<tOnRsp>("OfflineRsp", [&](pf::TComponent* sender, TRecTel tel) {
    EXPECT_EQ(sender, &drv);
    answers.push_back(tel);
  });
  handlers.Add<tOnReq>("OfflineReq", [&](pf::TComponent*, TRecTel) { ++requests; });
  const char* text =
      "object fOffline: tOffline\n"
      "  TimeOut = 20\n"
      "  OnReqAvail = OfflineReq\n"
      "  OnRspAvail = OfflineRsp\n"
      "end\n";
  pf::TStoreResult r = pf::ReadComponent(drv, text, &handlers);
  ASSERT_TRUE(r) << r.Message;
  EXPECT_TRUE(pf::IsEventAssigned(drv, "OnRspAvail"));
  EXPECT_FALSE(pf::IsEventAssigned(drv, "OnReqAvail"));  // accepted and ignored by this driver

  // The line opens with 0, and the first read request, to address 3 with service 2, gets id 1. The
  // loop then runs 30 ms, past the 20 ms time-out read from the text, so exactly one answer
  // arrives with Ack 16 and the request's address.
  ASSERT_EQ(drv.OpenLine(), 0);
  EXPECT_EQ(drv.SendRdReq(3, 2, TServRec{}), 1);
  const uint64_t end = pf::NowMicros() + 30'000;
  while (pf::NowMicros() < end) pf::loop::HandleMessage(end);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Ack, 16);
  EXPECT_EQ(answers[0].InvAdr, 3);
  // The request handler was never stored, so no request event reached it.
  EXPECT_EQ(requests, 0);

  // Written back: the bound answer handler, not the ignored request handler.
  EXPECT_EQ(pf::WriteComponent(drv),
            "object fOffline: tOffline\n  TimeOut = 20\n  RetryCnt = 5\n  OnRspAvail = OfflineRsp\nend\n");
}

// Values set through the setters are written in table order, with Version as a quoted string whose
// line breaks are written as #13#10. A fresh driver that reads this text gives the same getters
// and writes identical text.
TEST(IpProperties, RoundTripOfTheSettingsThroughTheDriversWriters) {
  TIp drv(nullptr);
  EXPECT_EQ(PropertyNames(drv), (std::vector<std::string>{"TimeOut", "RetryCnt", "OnReqAvail", "OnRspAvail",
                                                          "IpAddress", "IpPort", "UDP", "Version"}));
  drv.setName("fIp");
  drv.setIpAddress("192.168.7.21");
  drv.setIpPort(502);
  drv.setUDP(true);
  drv.setRetryCnt(3);
  drv.setTimeOut(1500);
  const std::string text = pf::WriteComponent(drv);
  EXPECT_EQ(text,
            "object fIp: TIp\n"
            "  TimeOut = 1500\n"
            "  RetryCnt = 3\n"
            "  IpAddress = '192.168.7.21'\n"
            "  IpPort = 502\n"
            "  UDP = True\n"
            "  Version = 'IP Driver'#13#10'Version: 1.3'#13#10'Date: 12.11.2002'\n"
            "end\n");

  TIp back(nullptr);
  pf::TStoreResult r = pf::ReadComponent(back, text);
  ASSERT_TRUE(r) << r.Message;
  EXPECT_EQ(back.getIpAddress(), "192.168.7.21");
  EXPECT_EQ(back.getIpPort(), 502);
  EXPECT_TRUE(back.getUDP());
  EXPECT_EQ(back.getRetryCnt(), 3);
  EXPECT_EQ(back.getTimeOut(), 1500);
  // Writing the read-back driver reproduces the text exactly, so the reader and the writer are
  // inverse for these values.
  EXPECT_EQ(pf::WriteComponent(back), text);

  // The driver's own rules apply to stored values: a time-out below 50 ms is stored as 50, and a
  // stored Version is accepted and changes nothing.
  ASSERT_TRUE(pf::ReadComponent(back, "object fIp: TIp\n  TimeOut = 5\n  Version = 'Other 9.9'\nend\n"));
  EXPECT_EQ(back.getTimeOut(), 50);
  EXPECT_EQ(back.getVersion(), drv.getVersion());
}

// Baudrate is stored by the enum value's name, B_250K, not by number. getBaudRate indexes
// CanBdrates, which gives 250000 for it.
TEST(CanProperties, StoredSettingsReachTheDriverByValueName) {
  TCan drv(nullptr);
  EXPECT_EQ(PropertyNames(drv), (std::vector<std::string>{"TimeOut", "RetryCnt", "OnReqAvail", "OnRspAvail",
                                                          "Baudrate", "CardId", "WaitTout", "Version"}));
  const char* text =
      "object fCan: TCan\n"
      "  TimeOut = 200\n"
      "  RetryCnt = 5\n"
      "  Baudrate = B_250K\n"
      "  CardId = 'CAN1'\n"
      "  WaitTout = True\n"
      "  Version = 'CAN Driver'#13#10'Version: 1.3'#13#10'Date: 06.09.2002'\n"
      "end\n";
  pf::TStoreResult r = pf::ReadComponent(drv, text);
  ASSERT_TRUE(r) << r.Message;
  EXPECT_EQ(CanBdrates[static_cast<std::size_t>(drv.getBaudRate())], 250000);
  EXPECT_EQ(drv.getCardId(), "CAN1");
  EXPECT_TRUE(drv.getWaitTout());
  EXPECT_EQ(pf::WriteComponent(drv), text);

  // B_250 is not a value name: the read fails, and its message lists the valid names, checked by
  // looking for B_1000K.
  r = pf::ReadComponent(drv, "object fCan: TCan\n  Baudrate = B_250\nend\n");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message.find("B_1000K"), std::string::npos) << "the message lists the names: " << r.Message;
}

// TimeOut always reads 55 here, whatever is stored. CardNo keeps 4 when 9 is stored, because
// setCardNo takes only 1..8. The stored Version is ignored, and a request handler passed to
// setOnReqAvail is not kept.
TEST(IbsProperties, CardNumberIsStoredAndTimeOutAlwaysReads55) {
  tIbs drv(nullptr);
  EXPECT_EQ(PropertyNames(drv),
            (std::vector<std::string>{"TimeOut", "RetryCnt", "OnReqAvail", "OnRspAvail", "CardNo", "Version"}));
  const char* text =
      "object fIbs: tIbs\n"
      "  TimeOut = 55\n"
      "  RetryCnt = 3\n"
      "  CardNo = 4\n"
      "  Version = 'Interbus - G4 Driver'#13#10'Version: 1.40'#13#10'Date: 06.09.2002'\n"
      "end\n";
  pf::TStoreResult r = pf::ReadComponent(drv, text);
  ASSERT_TRUE(r) << r.Message;
  EXPECT_EQ(drv.getCardNo(), 4);
  EXPECT_EQ(pf::WriteComponent(drv), text);
  ASSERT_TRUE(pf::ReadComponent(drv, "object fIbs: tIbs\n  TimeOut = 200\n  CardNo = 9\n  Version = 'x'\nend\n"));
  EXPECT_EQ(drv.getTimeOut(), 55);
  EXPECT_EQ(drv.getCardNo(), 4);
  EXPECT_EQ(drv.getVersion(), "Interbus - G4 Driver\r\nVersion: 1.40\r\nDate: 06.09.2002");
  drv.setOnReqAvail([](pf::TComponent*, TRecTel) {});
  EXPECT_FALSE(drv.getOnReqAvail());
}

// The line settings of both serial drivers, from the serial base's table.
TEST(SerialProperties, BothSerialDriversTakeTheStoredLineSettings) {
  // cls names the class in the text header, and make returns the driver as its
  // tCustomSerialZovProt base, so the same checks run through the base's getters for both drivers.
  struct Case {
    const char* cls;
    std::function<std::unique_ptr<tCustomSerialZovProt>()> make;
  } cases[] = {
      {"TAnsi", [] { return std::make_unique<TAnsi>(nullptr); }},
      {"tQbx7", [] { return std::make_unique<tQbx7>(nullptr); }},
  };
  for (const Case& c : cases) {
    auto drv = c.make();
    const std::string text = std::string("object ") + c.cls +
                             "\n  Baudrate = B_9600\n  Comport = Com3\n  SendSlow = True\n  RTSDelay = 250\nend\n";
    pf::TStoreResult r = pf::ReadComponent(*drv, text);
    ASSERT_TRUE(r) << c.cls << ": " << r.Message;
    // Baudrate is an index into the baudrates table, so B_9600 must map to the entry 9600.
    EXPECT_EQ(baudrates[static_cast<std::size_t>(drv->getBaudrate())], 9600) << c.cls;
    EXPECT_EQ(drv->getComport(), TComPort::Com3) << c.cls;
    EXPECT_TRUE(drv->getSendslow()) << c.cls;
    EXPECT_EQ(drv->getRtsDelay(), 250) << c.cls;

    const std::string written = pf::WriteComponent(*drv);
    // The four settings come back in table order, followed by MControl = 0, which the text never
    // set.
    EXPECT_NE(written.find("  Baudrate = B_9600\n  Comport = Com3\n  SendSlow = True\n  RTSDelay = 250\n  MControl = 0\n"),
              std::string::npos)
        << written;
    // A fresh driver that reads the written text must write it identically.
    auto back = c.make();
    ASSERT_TRUE(pf::ReadComponent(*back, written)) << written;
    EXPECT_EQ(pf::WriteComponent(*back), written) << c.cls;

    // Com10 is refused: the read fails and the Comport read earlier, Com3, stays.
    r = pf::ReadComponent(*drv, std::string("object ") + c.cls + "\n  Comport = Com10\nend\n");
    EXPECT_FALSE(r) << c.cls;
    EXPECT_EQ(drv->getComport(), TComPort::Com3);
  }
}

TEST(SerialProperties, AnsiPublishesTheModemCommandTrimmedByTheDriver) {
  TAnsi drv(nullptr);
  EXPECT_EQ(PropertyNames(drv),
            (std::vector<std::string>{"TimeOut", "RetryCnt", "OnReqAvail", "OnRspAvail", "Baudrate", "Comport",
                                      "SendSlow", "RTSDelay", "MControl", "ModemCMD", "Version"}));
  // The command is stored with leading blanks and a trailing #9 and blank; the setter trims them
  // to ATDT0815, and the writer stores the trimmed form.
  ASSERT_TRUE(pf::ReadComponent(drv, "object fAnsi: TAnsi\n  ModemCMD = '  ATDT0815'#9' '\n  Version = 'x'\nend\n"));
  EXPECT_EQ(drv.getModemCMD(), "ATDT0815");
  // The stored 'x' changes nothing: the getter gives the driver's fixed version text.
  EXPECT_EQ(drv.getVersion(), "DIN 66019 II Driver\r\nVersion: 2.3\r\nDate: 20.03.2003");
  EXPECT_NE(pf::WriteComponent(drv).find("  ModemCMD = 'ATDT0815'\n"), std::string::npos);
}

TEST(SerialProperties, Qbx7KeepsItsOwnLimitsOnStoredValues) {
  tQbx7 drv(nullptr);
  EXPECT_EQ(PropertyNames(drv),
            (std::vector<std::string>{"TimeOut", "RetryCnt", "OnReqAvail", "OnRspAvail", "Baudrate", "Comport",
                                      "SendSlow", "RTSDelay", "MControl", "Master", "NextReqId", "Version"}));
  // The setters limit TimeOut to 10..10000 and take NextReqId only within 1..15: 5 reads as 10,
  // 20000 as 10000, and 16 leaves 7.
  ASSERT_TRUE(pf::ReadComponent(drv, "object fQbx7: tQbx7\n  TimeOut = 5\n  Master = False\n  NextReqId = 7\nend\n"));
  EXPECT_EQ(drv.getTimeOut(), 10);
  EXPECT_FALSE(drv.getMaster());
  EXPECT_EQ(drv.getNextReqId(), 7);
  ASSERT_TRUE(pf::ReadComponent(drv, "object fQbx7: tQbx7\n  TimeOut = 20000\n  NextReqId = 16\nend\n"));
  EXPECT_EQ(drv.getTimeOut(), 10000);
  EXPECT_EQ(drv.getNextReqId(), 7) << "an id outside 1..15 is ignored";

  // tQbx7 keeps OnReqAvail: a handler bound by name is stored again.
  pf::TEventHandlers handlers;
  // Unlike the offline and IBS drivers, tQbx7 keeps a request handler, so the bound name counts as
  // assigned and is written back.
  handlers.Add<tOnReq>("InvRequest", [](pf::TComponent*, TRecTel) {});
  ASSERT_TRUE(pf::ReadComponent(drv, "object fQbx7: tQbx7\n  OnReqAvail = InvRequest\nend\n", &handlers));
  EXPECT_TRUE(pf::IsEventAssigned(drv, "OnReqAvail"));
  EXPECT_NE(pf::WriteComponent(drv).find("  OnReqAvail = InvRequest\n"), std::string::npos);
}

}  // namespace
