// zov-inverters: serves simulated inverters until interrupted, and prints where to reach them.
//
//   zov-inverters [--ansi] [--stations 1,2,...] [--modem]
//
// Each protocol has one function below that starts its servers and prints their endpoints; add a
// protocol by adding a function and a line to kProtocols. With no protocol named, all are served.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/AnsiModem.h"
#include "sim/AnsiResponder.h"
#include "sim/InverterModel.h"
#include "sim/PtyServer.h"

namespace {

using namespace zov::sim;

struct Options {
  std::vector<int> stations{1};
  bool modem = false;
};

// What a protocol function keeps alive while the program runs.
struct Served {
  virtual ~Served() = default;
};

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
  std::printf("DIN 66019 II%s: inverters", options.modem ? " behind a modem" : "");
  for (int station : options.stations) std::printf(" %d", station);
  std::printf(" on %s\n  map a COM port to it, e.g. ZOV_COM1=%s\n", s->pty->slavePath().c_str(),
              s->pty->slavePath().c_str());
  return s;
}

struct Protocol {
  const char* flag;
  std::function<std::unique_ptr<Served>(const Options&)> serve;
};
const std::vector<Protocol> kProtocols = {
    {"--ansi", serveAnsi},
};

int usage() {
  std::fprintf(stderr, "usage: zov-inverters [--ansi] [--stations 1,2,...] [--modem]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<const Protocol*> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stations" && i + 1 < argc) {
      options.stations.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        const int station = std::atoi(item.c_str());
        if (station < 0 || station > 239) return usage();
        options.stations.push_back(station);
      }
    } else if (arg == "--modem") {
      options.modem = true;
    } else {
      const Protocol* found = nullptr;
      for (const auto& p : kProtocols)
        if (arg == p.flag) found = &p;
      if (!found) return usage();
      chosen.push_back(found);
    }
  }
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
