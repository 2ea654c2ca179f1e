// The shared library through its exports alone, loaded by path as a program loads it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/ansi/AnsiResponder.h"
#include "sim/ip/IpInverterServer.h"
#include "sim/line/PtyServer.h"
#include "sim/model/InverterModel.h"
#include "support/OlvaneLibrary.h"

namespace {

using zov::testsupport::OlvaneLibrary;

// What the callback saw, and in which thread.
struct Received {
  std::vector<TRecTel> tels;
  std::vector<std::thread::id> threads;
  void clear() {
    tels.clear();
    threads.clear();
  }
};
Received g_first, g_second;
void FirstCallback(TRecTel* tel) {
  g_first.tels.push_back(*tel);
  g_first.threads.push_back(std::this_thread::get_id());
  tel->Ack = 12345;  // the record is the callback's to change; nothing is read back
}
void SecondCallback(TRecTel* tel) {
  g_second.tels.push_back(*tel);
  g_second.threads.push_back(std::this_thread::get_id());
}

TServRec ValueRec(uint16_t address) {
  TServRec rec{};
  rec.Value.Address = address;
  rec.Value.SetMask = 1;
  return rec;
}

// The value of the first parameter set, which a read with set mask 1 returns.
int32_t ValueOf(zov::sim::InverterModel& model, uint16_t address) {
  int32_t v = 0;
  model.readValue(address, 0, v);
  return v;
}

TProtPropRec PropRec(uint8_t prot, uint8_t fill = 0) {
  TProtPropRec rec;
  std::memset(&rec, fill, sizeof rec);
  rec.Prot = prot;
  return rec;
}

std::string IpAddressOf(const TProtPropRec& rec) {
  return std::string(reinterpret_cast<const char*>(rec.IpAddress + 1), rec.IpAddress[0]);
}

void SetIpAddress(TProtPropRec& rec, const std::string& address) {
  rec.IpAddress[0] = static_cast<uint8_t>(address.size());
  std::memcpy(rec.IpAddress + 1, address.data(), address.size());
}

// Sets the IP line's time-out, transport (Option 1: UDP), port and address and assigns inv to it.
void AssignIpLine(OlvaneLibrary& lib, int32_t inv, int32_t timeOut, int32_t option, int32_t port,
                  const std::string& address) {
  TProtPropRec ip = PropRec(4);
  ip.TimeOut = timeOut;
  ip.Option = option;
  ip.IpPort = port;
  SetIpAddress(ip, address);
  lib.setprotproperties(&ip);
  lib.setinvprot(inv, 4);
}

class Olvane : public ::testing::Test {
 protected:
  void SetUp() override {
    g_first.clear();
    g_second.clear();
    lib = std::make_unique<OlvaneLibrary>();
  }
  void TearDown() override {
    lib.reset();
    unsetenv("ZOV_COM1");
    unsetenv("ZOV_COM2");
  }
  std::unique_ptr<OlvaneLibrary> lib;
};

// DIN 66019 II inverters 1 and 2 on a pseudo-terminal that COM1 opens.
struct AnsiPty {
  std::array<zov::sim::InverterModel, 2> models;
  zov::sim::AnsiResponder responder;
  std::unique_ptr<zov::sim::PtyServer> pty;
  AnsiPty() {
    for (int i = 0; i < 2; ++i) {
      zov::sim::InverterModel::fillSample(models[i]);
      responder.serve(static_cast<uint8_t>(i + 1), models[i]);
    }
    pty = std::make_unique<zov::sim::PtyServer>(responder);
    setenv("ZOV_COM1", pty->slavePath().c_str(), 1);
  }
};

TEST_F(Olvane, StartValuesRightAfterLoading) {
  for (int32_t inv = 0; inv < 240; ++inv) {
    ASSERT_EQ(lib->getinvprot(inv), 0) << inv;
    ASSERT_EQ(lib->getactinvprot(inv), 0) << inv;
  }
  for (int32_t sel = 1; sel <= 4; ++sel) EXPECT_EQ(lib->getprotstate(sel), 0) << sel;

  struct Case {
    uint8_t prot;
    int32_t timeOut, baudrate, comport, option, ipPort;
    const char* ipAddress;  // nullptr: not written
  };
  // 0x5A5A5A5A marks a field that the line does not use and that must stay untouched.
  constexpr int32_t kUntouched = 0x5A5A5A5A;
  const Case cases[] = {
      {1, 100, 3, 0, 0, kUntouched, nullptr},
      {2, 100, 5, 1, 0, kUntouched, nullptr},
      {3, 55, kUntouched, kUntouched, kUntouched, kUntouched, nullptr},
      {4, 3000, kUntouched, kUntouched, 0, 8000, "000.000.000.000"},
  };
  for (const Case& c : cases) {
    TProtPropRec rec = PropRec(c.prot, 0x5A);
    lib->getprotproperties(&rec);
    EXPECT_EQ(rec.Prot, c.prot);
    EXPECT_EQ(rec.TimeOut, c.timeOut) << int(c.prot);
    EXPECT_EQ(rec.Baudrate, c.baudrate) << int(c.prot);
    EXPECT_EQ(rec.Comport, c.comport) << int(c.prot);
    EXPECT_EQ(rec.Option, c.option) << int(c.prot);
    EXPECT_EQ(rec.IpPort, c.ipPort) << int(c.prot);
    if (c.ipAddress) EXPECT_EQ(IpAddressOf(rec), c.ipAddress);
    else EXPECT_EQ(rec.IpAddress[0], 0x5A) << int(c.prot);
  }
}

TEST_F(Olvane, FirstRequestGetsHandleOneAndItsAnswerTenMillisecondsLater) {
  lib->setonrspavail(FirstCallback);
  const TServRec rec = ValueRec(1);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(lib->sendrdreq(5, 0, &rec), 1);
  EXPECT_TRUE(g_first.tels.empty()) << "the answer comes from the loop, not from the call";
  ASSERT_TRUE(lib->pumpUntil([] { return !g_first.tels.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(9));
  ASSERT_EQ(g_first.tels.size(), 1u);
  EXPECT_EQ(g_first.tels[0].ReqId, 1);
  EXPECT_EQ(g_first.tels[0].Ack, 16);
  EXPECT_EQ(g_first.tels[0].InvAdr, 5);
  EXPECT_EQ(g_first.threads[0], std::this_thread::get_id()) << "the callback runs in the loading thread";
}

TEST_F(Olvane, BlockingCallToAnAddressWithoutProtocolReturnsAtOnce) {
  lib->setonrspavail(FirstCallback);
  const TServRec rec = ValueRec(1);
  TRecTel tel;
  std::memset(&tel, 0x77, sizeof tel);
  ASSERT_EQ(lib->waitrdreq(9, 0, &rec, &tel), 0);
  EXPECT_EQ(tel.ReqId, -1);
  EXPECT_EQ(tel.Ack, 16);
  EXPECT_EQ(tel.InvAdr, 9);
  lib->pumpFor(50);
  EXPECT_TRUE(g_first.tels.empty()) << "a blocking call's answer raises no callback";
}

TEST_F(Olvane, HandlesAreTakenInTurnAndThe65thIsOneAgain) {
  // The offline driver keeps at most 15 requests pending (its ids), so the 65 go in batches.
  lib->setonrspavail(FirstCallback);
  const TServRec rec = ValueRec(1);
  int32_t sent = 0;
  while (sent < 65) {
    for (int n = 0; n < 10 && sent < 65; ++n, ++sent) {
      const int32_t handle = sent % 2 ? lib->sendwrreq(3, 0, &rec) : lib->sendrdreq(3, 0, &rec);
      ASSERT_EQ(handle, sent % 64 + 1) << "request " << sent + 1;
    }
    ASSERT_TRUE(lib->pumpUntil([&] { return static_cast<int32_t>(g_first.tels.size()) == sent; }));
  }
  EXPECT_EQ(g_first.tels.back().ReqId, 1);
  EXPECT_EQ(g_first.tels[63].ReqId, 64);
}

TEST_F(Olvane, CallbackReplacedAndCleared) {
  const TServRec rec = ValueRec(1);
  lib->setonrspavail(FirstCallback);
  lib->setonrspavail(SecondCallback);
  lib->sendrdreq(1, 0, &rec);
  ASSERT_TRUE(lib->pumpUntil([] { return !g_second.tels.empty(); }));
  EXPECT_TRUE(g_first.tels.empty());

  lib->setonrspavail(nullptr);
  lib->sendrdreq(1, 0, &rec);
  const TServRec other = ValueRec(2);
  TRecTel tel{};
  ASSERT_EQ(lib->waitrdreq(1, 0, &other, &tel), 0);
  lib->pumpFor(60);
  EXPECT_TRUE(g_first.tels.empty());
  EXPECT_EQ(g_second.tels.size(), 1u);

  // A new callback gets the answers from here on, and what it changes in the record is not kept.
  lib->setonrspavail(FirstCallback);
  lib->sendrdreq(1, 0, &rec);
  lib->sendrdreq(1, 0, &rec);
  ASSERT_TRUE(lib->pumpUntil([] { return g_first.tels.size() == 2; }));
  EXPECT_EQ(g_first.tels[1].Ack, 16);
}

TEST_F(Olvane, PropertiesOfAnUnknownLineOnlyClearTheFirstFourBytes) {
  for (uint8_t prot : {0, 5, 6, 255}) {
    TProtPropRec rec = PropRec(prot, 0xAB);
    rec.Prot = prot;
    TProtPropRec expected = rec;
    std::memset(&expected, 0, 4);
    lib->getprotproperties(&rec);
    EXPECT_EQ(std::memcmp(&rec, &expected, sizeof rec), 0) << int(prot);

    // Nothing is written for such a line: the known lines keep their values.
    TProtPropRec set = PropRec(prot, 0x11);
    lib->setprotproperties(&set);
  }
  TProtPropRec ansi = PropRec(1);
  lib->getprotproperties(&ansi);
  EXPECT_EQ(ansi.TimeOut, 100);
  EXPECT_EQ(ansi.Baudrate, 3);
}

TEST_F(Olvane, IpSettingsWithAnEmptyAddressKeepTheAddress) {
  TProtPropRec set = PropRec(4);
  set.TimeOut = 700;
  set.Option = 0x100;  // only the low byte counts: off
  set.IpPort = 9123;
  lib->setprotproperties(&set);
  TProtPropRec got = PropRec(4);
  lib->getprotproperties(&got);
  EXPECT_EQ(got.TimeOut, 700);
  EXPECT_EQ(got.Option, 0);
  EXPECT_EQ(got.IpPort, 9123);
  EXPECT_EQ(IpAddressOf(got), "000.000.000.000");

  set.Option = 2;
  SetIpAddress(set, "127.0.0.9");
  lib->setprotproperties(&set);
  lib->getprotproperties(&got);
  EXPECT_EQ(got.Option, 1);
  EXPECT_EQ(IpAddressOf(got), "127.0.0.9");

  // A length byte above 99 takes the 99 characters the record holds.
  std::memset(set.IpAddress + 1, 'a', 99);
  set.IpAddress[0] = 200;
  lib->setprotproperties(&set);
  lib->getprotproperties(&got);
  EXPECT_EQ(IpAddressOf(got), std::string(99, 'a'));
}

TEST_F(Olvane, SerialSettingsPastTheirTablesAreNotWritten) {
  struct Case {
    int32_t baudrate, comport;
    int32_t wantBaudrate, wantComport;
  };
  const Case cases[] = {
      {7, 8, 7, 8},            // the last entries are written
      {8, 9, 7, 8},            // past the end: kept
      {0x104, 0x202, 4, 2},    // only the low byte is read
      {255, 255, 4, 2},
  };
  for (uint8_t prot : {1, 2}) {
    for (const Case& c : cases) {
      TProtPropRec set = PropRec(prot);
      set.TimeOut = 250;
      set.Baudrate = c.baudrate;
      set.Comport = c.comport;
      set.Option = 1;
      lib->setprotproperties(&set);
      TProtPropRec got = PropRec(prot);
      lib->getprotproperties(&got);
      EXPECT_EQ(got.Baudrate, c.wantBaudrate) << int(prot) << " " << c.baudrate;
      EXPECT_EQ(got.Comport, c.wantComport) << int(prot) << " " << c.comport;
      EXPECT_EQ(got.TimeOut, 250);
      EXPECT_EQ(got.Option, 1);
    }
  }
}

TEST_F(Olvane, NilRecordsAreRefused) {
  lib->setonrspavail(FirstCallback);
  const TServRec rec = ValueRec(1);
  TRecTel tel{};
  EXPECT_EQ(lib->sendrdreq(1, 0, nullptr), -105);
  EXPECT_EQ(lib->sendwrreq(1, 0, nullptr), -105);
  EXPECT_EQ(lib->waitrdreq(1, 0, nullptr, &tel), -105);
  EXPECT_EQ(lib->waitrdreq(1, 0, &rec, nullptr), -105);
  EXPECT_EQ(lib->waitwrreq(1, 0, nullptr, &tel), -105);
  EXPECT_EQ(lib->waitwrreq(1, 0, &rec, nullptr), -105);
  lib->getprotproperties(nullptr);
  lib->setprotproperties(nullptr);
  lib->copydata(nullptr, &tel, 10);
  lib->copydata(&tel, nullptr, 10);
  // No slot was taken by the refused requests.
  EXPECT_EQ(lib->sendrdreq(1, 0, &rec), 1);
  ASSERT_TRUE(lib->pumpUntil([] { return !g_first.tels.empty(); }));
  lib->pumpFor(30);
  EXPECT_EQ(g_first.tels.size(), 1u);
}

TEST_F(Olvane, CopyDataMovesOverlappingRanges) {
  struct Case {
    int sourceAt, destAt, count;
    const char* want;
  };
  const Case cases[] = {
      {0, 1, 10, "00123456789bcdef"},  // one place up, the first byte not repeated
      {1, 0, 10, "123456789aabcdef"},  // one place down
      {0, 8, 8, "0123456701234567"},
      {0, 4, 0, "0123456789abcdef"},   // a count of 0 copies nothing
      {0, 4, -3, "0123456789abcdef"},  // nor does a negative one
  };
  for (const Case& c : cases) {
    char buf[17] = "0123456789abcdef";
    lib->copydata(buf + c.sourceAt, buf + c.destAt, c.count);
    EXPECT_STREQ(buf, c.want) << c.sourceAt << "->" << c.destAt << " x" << c.count;
  }
}

TEST_F(Olvane, AddressesOutsideTheRangeAndUnknownProtocols) {
  lib->setinvprot(300, 1);
  lib->setinvprot(-1, 1);
  EXPECT_EQ(lib->getinvprot(300), 0);
  EXPECT_EQ(lib->getactinvprot(-1), 0);
  EXPECT_EQ(lib->getprotstate(1), 0);

  lib->setinvprot(3, 7);
  setenv("ZOV_COM1", "/nonexistent/tty", 1);
  lib->setinvprot(4, 0x101);  // only the low byte counts: DIN 66019 II, whose line cannot open here
  EXPECT_EQ(lib->getinvprot(3), 7);
  EXPECT_EQ(lib->getactinvprot(3), 0);
  EXPECT_EQ(lib->getinvprot(4), 1);
  lib->setonrspavail(FirstCallback);
  const TServRec rec = ValueRec(1);
  for (int32_t inv : {3, 300, -7}) ASSERT_GT(lib->sendrdreq(inv, 0, &rec), 0) << inv;
  ASSERT_TRUE(lib->pumpUntil([] { return g_first.tels.size() == 3; }));
  for (const TRecTel& t : g_first.tels) EXPECT_EQ(t.Ack, 16) << t.InvAdr;

  lib->closechannels();
  EXPECT_EQ(lib->getinvprot(3), 0);
  EXPECT_EQ(lib->getinvprot(4), 0);
}

TEST_F(Olvane, SerialLineOpensWithItsFirstAddressAndClosesAfterItsLast) {
  AnsiPty sim;
  lib->setinvprot(1, 1);
  ASSERT_EQ(lib->getprotstate(1), 1);
  EXPECT_EQ(lib->getprotstate(257), 1) << "only the low byte of the selector is read";
  EXPECT_EQ(lib->getprotstate(2), 0);
  EXPECT_EQ(lib->getactinvprot(1), 1);
  lib->setinvprot(2, 1);

  TRecTel tel{};
  const TServRec rec = ValueRec(1);
  ASSERT_EQ(lib->waitrdreq(2, 0, &rec, &tel), 0);
  EXPECT_EQ(tel.Ack, 0);
  EXPECT_EQ(tel.ServRec.Value.Data, ValueOf(sim.models[1], 1));

  lib->setinvprot(1, 0);
  EXPECT_EQ(lib->getprotstate(1), 1) << "address 2 still uses the line";
  lib->setinvprot(1, 1);
  lib->closechannels();
  EXPECT_EQ(lib->getprotstate(1), 0);
  EXPECT_EQ(lib->getinvprot(1), 0);
  EXPECT_EQ(lib->getinvprot(2), 0);
  // Closed, the line's addresses are answered by the offline driver.
  ASSERT_EQ(lib->waitrdreq(2, 0, &rec, &tel), 0);
  EXPECT_EQ(tel.Ack, 16);
}

// A blocking call made from the callback while another blocking call of the same QBX7 line runs is
// refused at once: the driver sets only Ack, and the rest of the caller's telegram comes back as the
// caller gave it, but with flags of 0 or 1 whatever bytes the caller left there.
OlvaneLibrary* g_nestedLib = nullptr;
struct NestedWait {
  uint8_t fill, isRead, isRequest;  // the caller's telegram
  uint8_t wantRead, wantRequest;    // its flags afterwards
  int32_t result = 0;
  TRecTel tel{};
};
std::array<NestedWait, 3> g_nested{{{0xA5, 0xA5, 0x5A, 1, 1}, {0xA5, 0, 1, 0, 1}, {0, 2, 0, 1, 0}}};
std::size_t g_nestedCount = 0;
void NestedWaitCallback(TRecTel*) {
  if (g_nestedCount >= g_nested.size()) return;
  NestedWait& c = g_nested[g_nestedCount++];
  std::memset(&c.tel, c.fill, sizeof c.tel);
  c.tel.IsRead = c.isRead;
  c.tel.IsRequest = c.isRequest;
  const TServRec rec = ValueRec(1);
  c.result = g_nestedLib->waitrdreq(1, 0, &rec, &c.tel);
}

TEST_F(Olvane, BlockingCallRefusedAtOnceLeavesTheCallersTelegramWithFlagsOfZeroOrOne) {
  // QBX7 on COM2, a pseudo-terminal where nothing answers: each attempt ends with its time-out.
  zov::sim::AnsiResponder nobody;
  zov::sim::PtyServer pty(nobody);
  setenv("ZOV_COM2", pty.slavePath().c_str(), 1);
  lib->setinvprot(1, 2);
  ASSERT_EQ(lib->getprotstate(2), 1);
  g_nestedLib = lib.get();
  g_nestedCount = 0;
  lib->setonrspavail(NestedWaitCallback);
  const TServRec rec = ValueRec(1);
  for (std::size_t i = 0; i < g_nested.size(); ++i) ASSERT_EQ(lib->sendrdreq(100, 0, &rec), static_cast<int32_t>(i + 1));
  TRecTel tel{};
  EXPECT_EQ(lib->waitrdreq(1, 0, &rec, &tel), 0);
  EXPECT_EQ(tel.Ack, -10) << "nothing answers";
  ASSERT_EQ(g_nestedCount, g_nested.size()) << "the offline answers came during the wait";
  for (const NestedWait& c : g_nested) {
    SCOPED_TRACE(testing::Message() << "fill " << int{c.fill} << ", flags " << int{c.isRead} << " " << int{c.isRequest});
    EXPECT_EQ(c.result, -101);
    EXPECT_EQ(c.tel.Ack, -101);
    EXPECT_EQ((std::array<int, 2>{c.tel.IsRead, c.tel.IsRequest}), (std::array<int, 2>{c.wantRead, c.wantRequest}));
    TRecTel want;
    std::memset(&want, c.fill, sizeof want);
    EXPECT_EQ((std::array<int32_t, 3>{c.tel.ReqId, c.tel.InvAdr, c.tel.Service}),
              (std::array<int32_t, 3>{want.ReqId, want.InvAdr, want.Service}));
    EXPECT_EQ(std::memcmp(c.tel.Filler, want.Filler, sizeof want.Filler), 0);
    EXPECT_EQ(std::memcmp(&c.tel.ServRec, &want.ServRec, sizeof want.ServRec), 0);
  }
  lib->setonrspavail(nullptr);
  g_nestedLib = nullptr;
}

// DIN 66019 II inverter 7 served over TCP on loopback, the sample's values.
struct TcpInverter7 {
  zov::sim::InverterModel model;
  zov::sim::IpInverterServer server{[this](int) {
    auto r = std::make_unique<zov::sim::AnsiResponder>();
    r->serve(7, model);
    return r;
  }};
  TcpInverter7() { zov::sim::InverterModel::fillSample(model); }
  // Starts serving and assigns inverter 7 to the IP line; true when the line opened.
  bool assignTo(OlvaneLibrary& lib) {
    if (!server.startTcp("127.0.0.1", 0)) return false;
    AssignIpLine(lib, 7, 2000, 0, server.tcpPort(), "127.0.0.1");
    return lib.getprotstate(4) == 1;
  }
};

TEST_F(Olvane, RequestsOverTcpToASimulatedInverter) {
  TcpInverter7 inverter;
  ASSERT_TRUE(inverter.assignTo(*lib));
  auto& model = inverter.model;

  lib->setonrspavail(FirstCallback);
  const TServRec rec = ValueRec(1);
  const int32_t handle = lib->sendrdreq(7, 0, &rec);
  ASSERT_EQ(handle, 1);
  ASSERT_TRUE(lib->pumpUntil([] { return !g_first.tels.empty(); }));
  EXPECT_EQ(g_first.tels[0].ReqId, handle);
  EXPECT_EQ(g_first.tels[0].Ack, 0);
  EXPECT_EQ(g_first.tels[0].ServRec.Value.Data, ValueOf(model, 1));
}

// The callback may call the library again: inside the answer of one request it makes a blocking read
// of the same line and sends the line's next request; inside that request's answer it closes the lines.
struct Reentry {
  int32_t waitResult = 1, handle = 0;
  TRecTel waitTel{};
};
Reentry g_reentry;
void ReentrantCallback(TRecTel* tel) {
  g_first.tels.push_back(*tel);
  if (g_first.tels.size() == 2) g_nestedLib->closechannels();
  if (g_first.tels.size() != 1) return;
  const TServRec rec = ValueRec(2);
  g_reentry.waitResult = g_nestedLib->waitrdreq(7, 0, &rec, &g_reentry.waitTel);
  g_reentry.handle = g_nestedLib->sendrdreq(7, 0, &rec);
}

TEST_F(Olvane, TheCallbackMayCallTheLibraryAgain) {
  TcpInverter7 inverter;
  auto& model = inverter.model;
  ASSERT_NE(ValueOf(model, 1), ValueOf(model, 2)) << "the two reads must be told apart";
  ASSERT_TRUE(inverter.assignTo(*lib));
  g_nestedLib = lib.get();
  g_reentry = {};
  lib->setonrspavail(ReentrantCallback);
  const TServRec rec = ValueRec(1);
  ASSERT_EQ(lib->sendrdreq(7, 0, &rec), 1);
  ASSERT_TRUE(lib->pumpUntil([] { return g_first.tels.size() == 2; }));
  EXPECT_EQ(g_reentry.waitResult, 0);
  EXPECT_EQ(g_reentry.waitTel.Ack, 0);
  EXPECT_EQ(g_reentry.waitTel.ServRec.Value.Data, ValueOf(model, 2));
  EXPECT_EQ(g_reentry.handle, 2);
  EXPECT_EQ(g_first.tels[0].ServRec.Value.Data, ValueOf(model, 1));
  EXPECT_EQ((std::array<int32_t, 3>{g_first.tels[1].ReqId, g_first.tels[1].Ack, g_first.tels[1].ServRec.Value.Data}),
            (std::array<int32_t, 3>{2, 0, ValueOf(model, 2)}));
  EXPECT_EQ(lib->getprotstate(4), 0);
  EXPECT_EQ(lib->getinvprot(7), 0);
  lib->setonrspavail(nullptr);
  g_nestedLib = nullptr;
}

// A silent inverter at 127.0.0.9: counts the request datagrams that reach it.
class SilentUdpInverter {
 public:
  SilentUdpInverter() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000009);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~SilentUdpInverter() { ::close(fd_); }
  uint16_t port() const { return port_; }
  int drain() {
    int n = 0;
    char buf[512];
    while (::recv(fd_, buf, sizeof buf, 0) > 0) ++n;
    return n;
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

TEST_F(Olvane, RetryCountGivesTheNumberOfAttempts) {
  SilentUdpInverter silent;
  AssignIpLine(*lib, 9, 50, 1, silent.port(), "127.0.0.255");
  ASSERT_EQ(lib->getprotstate(4), 1);
  const TServRec rec = ValueRec(1);
  struct Step {
    int32_t retryCnt;  // -1: none given
    int attempts;
  };
  // The drivers' own count until one is given; 0 means one attempt; 50 is ignored.
  for (const Step& step : {Step{-1, 5}, Step{3, 3}, Step{0, 1}, Step{50, 1}, Step{-1, 1}}) {
    if (step.retryCnt >= 0) lib->setretrycnt(step.retryCnt);
    TRecTel tel{};
    ASSERT_EQ(lib->waitrdreq(9, 0, &rec, &tel), 0);
    EXPECT_NE(tel.Ack, 0) << "nobody answers";
    lib->pumpFor(20);
    EXPECT_EQ(silent.drain(), step.attempts) << "after setretrycnt(" << step.retryCnt << ")";
  }
}

// Unloading with a UDP line and a serial line open: the library goes from the process, its threads
// with it, and a second load starts afresh.
TEST(OlvaneUnload, WithLinesOpenLeavesNoThreadBehind) {
  const auto threads = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
    return n;
  };
  AnsiPty sim;
  const int before = threads();
  for (int round = 0; round < 2; ++round) {
    OlvaneLibrary lib;
    ASSERT_EQ(lib.getinvprot(1), 0) << "every load starts afresh";
    // The line sends to its own port, so its listener has a datagram to hand over during the unload.
    const int32_t freedPort = SilentUdpInverter().port();
    AssignIpLine(lib, 5, 200, 1, freedPort, "127.0.0.1");
    lib.setinvprot(1, 1);
    ASSERT_EQ(lib.getprotstate(4), 1);
    ASSERT_EQ(lib.getprotstate(1), 1);
    EXPECT_GT(threads(), before);
    lib.setonrspavail(FirstCallback);
    const TServRec rec = ValueRec(1);
    ASSERT_GT(lib.sendrdreq(1, 0, &rec), 0);
    ASSERT_GT(lib.sendrdreq(5, 0, &rec), 0);
    lib.unload();
    EXPECT_FALSE(lib.mapped()) << "the library is unloaded, not kept by anything of its own";
    EXPECT_EQ(threads(), before);
  }
  unsetenv("ZOV_COM1");
}

}  // namespace
