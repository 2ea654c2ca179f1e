/*
 * Maps the flat interface's line settings record onto the selector's property objects and back,
 * choosing the object by the record's Prot byte: 1 and 2 are serial lines, 3 has only a time-out,
 * and 4 is the IP line. Any other Prot writes nothing, and reading with it zeroes Prot and the
 * filler.
 */
#include "flatapi/ProtProperties.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/common/Types.h"
#include "protocol/selector/ProtSel.h"

namespace zov {
namespace {

constexpr uint8_t kAnsi = 1, kQbx7 = 2, kIbs = 3, kIp = 4;
// 99 characters fit after the length byte; a larger length byte is cut to 99.
constexpr std::size_t kMaxIpAddress = sizeof(TProtPropRec::IpAddress) - 1;

TSerialProp* SerialLine(TProtSel& sel, uint8_t prot) {
  if (prot == kAnsi) return &sel.Ansi();
  if (prot == kQbx7) return &sel.Qbx7();
  return nullptr;
}

// SerialLine is tried first, so serial lines come back as their TTOProp base; GetProtState uses
// this for selectors 1..4.
TTOProp* Line(TProtSel& sel, uint8_t prot) {
  if (TSerialProp* serial = SerialLine(sel, prot)) return serial;
  if (prot == kIbs) return &sel.IBS();
  if (prot == kIp) return &sel.Ip();
  return nullptr;
}

}  // namespace

void SetProtProperties(TProtSel& sel, const TProtPropRec& rec) {
  if (TSerialProp* serial = SerialLine(sel, rec.Prot)) {
    serial->setTimeOut(rec.TimeOut);
    // A value past the end of its table is not written: the enumerations hold no such value.
    const uint8_t port = LowByte(rec.Comport);
    // Only the low byte counts: Comport 0x105 reads as 5 and is written.
    if (port <= static_cast<uint8_t>(TComPort::Com9)) serial->setComport(static_cast<TComPort>(port));
    const uint8_t baud = LowByte(rec.Baudrate);
    if (baud < baudrates.size()) serial->setBaudrate(static_cast<TBaudRate>(baud));
    serial->setSendSlow(LowByte(rec.Option) != 0);
  } else if (rec.Prot == kIbs) {
    sel.IBS().setTimeOut(rec.TimeOut);
  } else if (rec.Prot == kIp) {
    TIPProp& ip = sel.Ip();
    ip.setTimeOut(rec.TimeOut);
    ip.setUDP(LowByte(rec.Option) != 0);
    ip.setIpPort(rec.IpPort);
    const std::size_t len = std::min<std::size_t>(rec.IpAddress[0], kMaxIpAddress);
    // A length byte of 0 keeps the stored address rather than clearing it.
    if (len > 0) ip.setIpAddress(std::string(reinterpret_cast<const char*>(rec.IpAddress + 1), len));
  }
}

void GetProtProperties(TProtSel& sel, TProtPropRec& rec) {
  if (TSerialProp* serial = SerialLine(sel, rec.Prot)) {
    rec.TimeOut = serial->getTimeOut();
    rec.Baudrate = static_cast<uint8_t>(serial->getBaudrate());
    rec.Comport = static_cast<uint8_t>(serial->getComport());
    rec.Option = serial->getSendSlow() ? 1 : 0;
  } else if (rec.Prot == kIbs) {
    rec.TimeOut = sel.IBS().getTimeOut();
  } else if (rec.Prot == kIp) {
    TIPProp& ip = sel.Ip();
    rec.TimeOut = ip.getTimeOut();
    rec.Option = ip.getUDP() ? 1 : 0;
    rec.IpPort = ip.getIpPort();
    const std::string& address = ip.getIpAddress();
    const std::size_t len = std::min(address.size(), kMaxIpAddress);
    rec.IpAddress[0] = static_cast<uint8_t>(len);
    std::memcpy(rec.IpAddress + 1, address.data(), len);
  } else {
    // An unknown line gets Prot 0 and a cleared filler; the other fields stay as the caller left
    // them.
    rec.Prot = 0;
    std::memset(rec.Filler, 0, sizeof rec.Filler);
  }
}

int32_t GetProtState(TProtSel& sel, uint8_t selector) {
  const TTOProp* line = Line(sel, selector);
  return line && line->getActive() ? 1 : 0;
}

}  // namespace zov
