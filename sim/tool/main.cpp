// zov-inverters: serves simulated inverters until interrupted, and prints where to reach them.
//
//   zov-inverters [--ansi] [--ip] [--stations 1,2,...] [--modem] [--port 8000]   (--help explains)
//
// Each protocol has one function below that starts its servers and prints their endpoints; add a
// protocol by adding a function and a line to kProtocols. With no protocol named, all are served.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/ansi/AnsiModem.h"
#include "sim/ansi/AnsiResponder.h"
#include "sim/model/InverterModel.h"
#include "sim/ip/IpInverterServer.h"
#include "sim/line/PtyServer.h"

namespace {

using namespace zov::sim;

struct Options {
  std::vector<int> stations{1};
  bool modem = false;
  uint16_t port = 8000;  // TCP and UDP
};

// What a protocol function keeps alive while the program runs.
struct Served {
  virtual ~Served() = default;
};

// " inverters 1 2 ..." for the start lines.
std::string stationList(const std::vector<int>& stations) {
  std::string text = " inverters";
  for (int station : stations) text += " " + std::to_string(station);
  return text;
}

// ": <the system's reason>" for the errno that a failed socket call left, with a hint where one helps.
std::string systemReason() {
  const int err = errno;
  if (err == 0) return "";
  std::string text = std::string(": ") + std::strerror(err);
  if (err == EADDRINUSE) text += " (another program holds the port: stop it, or choose another with --port)";
  if (err == EACCES) text += " (ports below 1024 need root: choose another with --port)";
  return text;
}

// DIN 66019 II on a pseudo-terminal: one sample inverter per station, optionally behind a modem.
std::unique_ptr<Served> serveAnsi(const Options& options) {
  struct Ansi : Served {
    std::vector<std::unique_ptr<InverterModel>> models;
    AnsiResponder responder;
    std::unique_ptr<AnsiModem> modem;
    std::unique_ptr<PtyServer> pty;
  };
  auto s = std::make_unique<Ansi>();
  for (int station : options.stations) {
    s->models.push_back(std::make_unique<InverterModel>());
    InverterModel::fillSample(*s->models.back());
    s->responder.serve(static_cast<uint8_t>(station), *s->models.back());
  }
  ByteResponder* front = &s->responder;
  if (options.modem) {
    s->modem = std::make_unique<AnsiModem>(s->responder);
    front = s->modem.get();
  }
  s->pty = std::make_unique<PtyServer>(*front);
  std::printf("DIN 66019 II%s:%s on %s\n  map a COM port to it, e.g. ZOV_COM1=%s\n",
              options.modem ? " behind a modem" : "", stationList(options.stations).c_str(),
              s->pty->slavePath().c_str(), s->pty->slavePath().c_str());
  return s;
}

// DIN 66019 II over TCP on 127.0.0.1 and over UDP at 127.0.0.<station>, both on the given port,
// one sample inverter per station; UDP also takes group writes at 127.0.0.240.
std::unique_ptr<Served> serveIp(const Options& options) {
  struct Ip : Served {
    std::vector<std::unique_ptr<InverterModel>> models;
    std::unique_ptr<IpInverterServer> tcp, udp;
  };
  auto s = std::make_unique<Ip>();
  std::vector<std::pair<int, InverterModel*>> inverters;
  for (int station : options.stations) {
    s->models.push_back(std::make_unique<InverterModel>());
    InverterModel::fillSample(*s->models.back());
    inverters.emplace_back(station, s->models.back().get());
  }
  // A device serves the inverters its socket stands for: all of them on TCP and on the group address.
  auto factory = [inverters](int socketStation) {
    auto r = std::make_unique<AnsiResponder>();
    for (const auto& [station, model] : inverters)
      if (socketStation < 0 || socketStation >= 240 || socketStation == station)
        r->serve(static_cast<uint8_t>(station), *model);
    return r;
  };
  s->tcp = std::make_unique<IpInverterServer>(factory);
  errno = 0;
  if (!s->tcp->startTcp("127.0.0.1", options.port))
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port) + systemReason());
  std::printf("DIN 66019 II over TCP:%s at 127.0.0.1 port %u (IpAddress \"127.0.0.1\", UDP False)\n",
              stationList(options.stations).c_str(), s->tcp->tcpPort());
  // 127.0.0.1 is where a driver on this host listens for the answers: no inverter can sit there.
  std::vector<int> udpStations;
  for (int station : options.stations)
    if (station != 1) udpStations.push_back(station);
  const bool withoutStation1 = udpStations.size() < options.stations.size();
  const std::string udpServed =
      udpStations.empty() ? std::string(" no inverter on") : stationList(udpStations) + ", inverter N at 127.0.0.N";
  udpStations.push_back(240);
  s->udp = std::make_unique<IpInverterServer>(factory);
  errno = 0;
  if (!s->udp->startUdp("127.0.0.", options.port, udpStations))
    throw std::runtime_error("cannot bind the UDP sockets on port " + std::to_string(options.port) + systemReason());
  std::printf("DIN 66019 II over UDP:%s port %u (IpAddress \"127.0.0.255\", UDP True)", udpServed.c_str(),
              options.port);
  if (withoutStation1) std::printf("; station 1 is served over TCP only");
  std::printf("\n");
  return s;
}

struct Protocol {
  const char* flag;
  std::function<std::unique_ptr<Served>(const Options&)> serve;
};
const std::vector<Protocol> kProtocols = {
    {"--ansi", serveAnsi},
    {"--ip", serveIp},
};

constexpr const char* kUsage = "usage: zov-inverters [--ansi] [--ip] [--stations 1,2,...] [--modem] [--port 8000]\n";

constexpr const char* kHelp =
    "Serves simulated inverters (each the sample inverter of the library's tests) until Ctrl-C, and\n"
    "prints where each protocol can be reached. With no protocol named, every protocol is served.\n"
    "\n"
    "  --ansi            DIN 66019 II on a pseudo-terminal; map a COM port to the printed device\n"
    "                    (ZOV_COM1=/dev/pts/N) and open the DIN 66019 II driver on it\n"
    "  --ip              DIN 66019 II over TCP on 127.0.0.1 (the driver's IpAddress \"127.0.0.1\",\n"
    "                    UDP off) and over UDP with inverter N at 127.0.0.N (IpAddress\n"
    "                    \"127.0.0.255\", UDP on; station 1 is served over TCP only, since the\n"
    "                    driver receives its answers on 127.0.0.1), both on --port\n"
    "  --stations LIST   inverter addresses to serve, comma-separated, each 0..239 (default 1)\n"
    "  --modem           with --ansi: put a dial-up modem in front of the inverters; set the\n"
    "                    driver's ModemCMD to any ATD... command\n"
    "  --port N          TCP and UDP port of --ip, 1..65535 (default 8000)\n"
    "  -h, --help        print this text\n"
    "\n"
    "Exit status: 0 after Ctrl-C or SIGTERM, 1 when a server cannot start, 2 for a bad option.\n";

// A bad command line: what is wrong and what is allowed, then the usage line.
int badOption(const std::string& what) {
  std::fprintf(stderr, "zov-inverters: %s\n%s(--help explains every option)\n", what.c_str(), kUsage);
  return 2;
}

// The whole text as a decimal number in [low, high], or nothing.
std::optional<int> parseNumber(const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<const Protocol*> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue = arg == "--stations" || arg == "--port";
    if (takesValue && i + 1 >= argc) return badOption(arg + " needs a value");
    if (arg == "-h" || arg == "--help") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    } else if (arg == "--stations") {
      const std::string list = argv[++i];
      options.stations.clear();
      std::stringstream items(list);
      for (std::string item; std::getline(items, item, ',');) {
        const auto station = parseNumber(item, 0, 239);
        if (!station)
          return badOption("--stations " + list + ": \"" + item + "\" is not an inverter address 0..239");
        options.stations.push_back(*station);
      }
      if (options.stations.empty() || list.back() == ',')
        return badOption("--stations " + list + ": give inverter addresses 0..239, separated by commas");
    } else if (arg == "--port") {
      const std::string text = argv[++i];
      const auto port = parseNumber(text, 1, 65535);
      if (!port) return badOption("--port " + text + ": not a port number 1..65535");
      options.port = static_cast<uint16_t>(*port);
    } else if (arg == "--modem") {
      options.modem = true;
    } else {
      const Protocol* found = nullptr;
      for (const auto& p : kProtocols)
        if (arg == p.flag) found = &p;
      if (!found) return badOption("unknown option " + arg);
      chosen.push_back(found);
    }
  }
  // The modem stands in front of the pseudo-terminal's inverters only.
  const bool ansiChosen = std::any_of(chosen.begin(), chosen.end(),
                                      [](const Protocol* p) { return std::strcmp(p->flag, "--ansi") == 0; });
  if (options.modem && !ansiChosen)
    return badOption("--modem puts a dial-up modem in front of the inverters of --ansi: give it with --ansi");
  if (chosen.empty())
    for (const auto& p : kProtocols) chosen.push_back(&p);

  // The signals are taken by sigwait below, not by a handler, so every server thread ignores them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<Served>> served;
  try {
    for (const Protocol* p : chosen) served.push_back(p->serve(options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zov-inverters: %s\n", e.what());
    return 1;
  }
  std::printf("serving; Ctrl-C ends\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  return 0;
}
