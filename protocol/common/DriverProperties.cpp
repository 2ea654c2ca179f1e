// Published properties of the drivers. Each table chains to its base's, so a driver publishes
// TimeOut, RetryCnt, OnReqAvail and OnRspAvail of tCustomZovProt (and the line settings of
// tCustomSerialZovProt) before its own. `Version` of every driver but the offline one is stored
// and its writer accepts and ignores a value; the offline driver's is read-only.
#include "platform/PropertyTable.h"
#include "protocol/ansi/Ansi.h"
#include "protocol/can/Can.h"
#include "protocol/ibs/Ibs.h"
#include "protocol/common/CustomSerialZovProt.h"
#include "protocol/common/CustomZovProt.h"
#include "protocol/common/EnumNames.h"
#include "protocol/ip/Ip.h"
#include "protocol/pbs/Pbs.h"
#include "protocol/common/Offline.h"
#include "protocol/qbx7/Qbx7.h"

namespace zov {
namespace {

using platform::PropertyTable;
using platform::PropertyTableBuilder;

// A nullptr base makes this table the root of every driver's chain.
const PropertyTable& CustomZovProtTable() {
  using T = tCustomZovProt;
  // A function-local static is built once, on the first call, and C++11 makes that first
  // initialisation thread-safe.
  static const PropertyTable table = PropertyTableBuilder<T>("tCustomZovProt", nullptr)
                                         .Integer("TimeOut", &T::getTimeOut, &T::setTimeOut)
                                         .Integer("RetryCnt", &T::getRetryCnt, &T::setRetryCnt)
                                         .Event<tOnReq>("OnReqAvail", "tOnReq", &T::getOnReqAvail, &T::setOnReqAvail)
                                         .Event<tOnRsp>("OnRspAvail", "tOnRsp", &T::getOnRspAvail, &T::setOnRspAvail)
                                         .Build();
  return table;
}

// Chains to the common table, so serial drivers list TimeOut, RetryCnt and both events first, then
// Baudrate, Comport, SendSlow, RTSDelay and MControl.
const PropertyTable& CustomSerialZovProtTable() {
  using T = tCustomSerialZovProt;
  // RTSDelay is read from the stored RTSDelay field, while its writer is the driver's own
  // setRtsDelay.
  static const PropertyTable table =
      PropertyTableBuilder<T>("tCustomSerialZovProt", &CustomZovProtTable())
          .Enumeration("Baudrate", "TBaudRate", TBaudRateNames, &T::getBaudrate, &T::setBaudrate)
          .Enumeration("Comport", "TComPort", TComPortNames, &T::getComport, &T::setComport)
          .Boolean("SendSlow", &T::getSendslow, &T::setSendslow)
          .Integer("RTSDelay", &T::getRtsDelay, &T::setRtsDelay)
          .Integer("MControl", &T::getMcontrol, &T::setMcontrol)
          .Build();
  return table;
}

}  // namespace

// The returned pointer refers to a static table and stays valid for the rest of the program.
const platform::PropertyTable* tCustomZovProt::Properties() const { return &CustomZovProtTable(); }

const platform::PropertyTable* tCustomSerialZovProt::Properties() const { return &CustomSerialZovProtTable(); }

// Chains to the common table directly, so the offline driver has no line settings.
const platform::PropertyTable* tOffline::Properties() const {
  // Version has no writer here: it is read-only, so it is not stored.
  static const PropertyTable table =
      PropertyTableBuilder<tOffline>("tOffline", &CustomZovProtTable()).String("Version", &tOffline::getVersion).Build();
  return &table;
}

// TAnsi adds ModemCMD after the serial settings and before Version.
const platform::PropertyTable* TAnsi::Properties() const {
  static const PropertyTable table = PropertyTableBuilder<TAnsi>("TAnsi", &CustomSerialZovProtTable())
                                         .String("ModemCMD", &TAnsi::getModemCMD, &TAnsi::setModemCMD)
                                         .String("Version", &TAnsi::getVersion, &TAnsi::setVersion)
                                         .Build();
  return &table;
}

// NextReqId is published with both a getter and a setter, so it can be read and set like any other
// property.
const platform::PropertyTable* tQbx7::Properties() const {
  static const PropertyTable table = PropertyTableBuilder<tQbx7>("tQbx7", &CustomSerialZovProtTable())
                                         .Boolean("Master", &tQbx7::getMaster, &tQbx7::setMaster)
                                         .Integer("NextReqId", &tQbx7::getNextReqId, &tQbx7::setNextReqId)
                                         .String("Version", &tQbx7::getVersion, &tQbx7::setVersion)
                                         .Build();
  return &table;
}

const platform::PropertyTable* TIp::Properties() const {
  static const PropertyTable table = PropertyTableBuilder<TIp>("TIp", &CustomZovProtTable())
                                         .String("IpAddress", &TIp::getIpAddress, &TIp::setIpAddress)
                                         .Integer("IpPort", &TIp::getIpPort, &TIp::setIpPort)
                                         .Boolean("UDP", &TIp::getUDP, &TIp::setUDP)
                                         .String("Version", &TIp::getVersion, &TIp::setVersion)
                                         .Build();
  return &table;
}

// TCan chains to the common table and not to the serial one, so it has no Comport or RTSDelay. Its
// Baudrate uses the TCanBaudRate names rather than TBaudRate.
const platform::PropertyTable* TCan::Properties() const {
  static const PropertyTable table =
      PropertyTableBuilder<TCan>("TCan", &CustomZovProtTable())
          .Enumeration("Baudrate", "TCanBaudRate", TCanBaudRateNames, &TCan::getBaudRate, &TCan::setBaudRate)
          .String("CardId", &TCan::getCardId, &TCan::setCardId)
          .Boolean("WaitTout", &TCan::getWaitTout, &TCan::setWaitTout)
          .String("Version", &TCan::getVersion, &TCan::setVersion)
          .Build();
  return &table;
}

// InterBus: CardNo, then the version text; TimeOut reads 55 and ignores writes.
const platform::PropertyTable* tIbs::Properties() const {
  // Only CardNo and Version are added here; TimeOut comes from the common table.
  static const PropertyTable table = PropertyTableBuilder<tIbs>("tIbs", &CustomZovProtTable())
                                         .Integer("CardNo", &tIbs::getCardNo, &tIbs::setCardNo)
                                         .String("Version", &tIbs::getVersion, &tIbs::setVersion)
                                         .Build();
  return &table;
}

// Profibus DP driver.
const platform::PropertyTable* tPBS::Properties() const {
  // SlaveList is a string list whose writer is SetSlaveList, named as it stands on tPBS.
  static const PropertyTable table =
      PropertyTableBuilder<tPBS>("tPBS", &CustomZovProtTable())
          .Enumeration("Baudrate", "TPbsBaudRate", TPbsBaudRateNames, &tPBS::getBaudRate, &tPBS::setBaudRate)
          .Integer("Masteraddr", &tPBS::getMasterAddr, &tPBS::setMasterAddr)
          .Strings("SlaveList", &tPBS::getSlaveList, &tPBS::SetSlaveList)
          .String("Version", &tPBS::getVersion, &tPBS::setVersion)
          .Build();
  return &table;
}

}  // namespace zov
