// zov-inverters run as a user runs it: its command line, its messages and its exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Passed to posix_spawn so the tool runs with the test's environment.
extern char** environ;

namespace {

struct ToolRun {
  int status = -1;     // exit status, or -1 when it was still running at the deadline
  std::string output;  // standard output and standard error, interleaved
};

// Runs the tool with the arguments until it exits, or until its output holds untilText (then it is
// stopped with SIGTERM), or until 10 s have passed.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& untilText = {}) {
  // A single pipe takes both stdout and stderr, so the two appear in the order they were written.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // argv[0] is the same path that is spawned.
  std::vector<char*> argv{const_cast<char*>(ZOV_INVERTERS)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ZOV_INVERTERS, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  ToolRun run;
  // When the spawn fails, status stays -1 and output stays empty.
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool stopped = false;
  for (;;) {
    // A 50 ms poll lets the untilText check and the deadline check run even while the tool prints
    // nothing.
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[512];
      const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      // Zero or a read error means every writer of the pipe has closed it, which happens when the
      // tool exits.
      if (n <= 0) break;  // the tool closed its output: it has ended
      run.output.append(buf, static_cast<std::size_t>(n));
    }
    // SIGTERM is sent only once; the loop then goes on reading until the tool closes its output.
    if (!stopped && !untilText.empty() && run.output.find(untilText) != std::string::npos) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
    // After 10 s the tool is killed and reaped, and status stays -1.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(pipeFds[0]);
      return run;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives its exit code. A death by signal gives 128 plus the signal number, for
  // example 143 for SIGTERM. The tool blocks SIGTERM and takes it with sigwait, so it exits with 0
  // instead.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

struct BadCase {
  std::vector<std::string> args;
  // Only needs to appear somewhere in the output, so a case may give a prefix of the message.
  std::string named;  // what the message must say
};

TEST(ZovInverters, NamesEveryBadValueWithWhatIsAllowed) {
  const std::vector<BadCase> cases = {
      {{"--stations", "300"}, "--stations 300: \"300\" is not an inverter address 0..239"},
      {{"--stations", "abc"}, "--stations abc: \"abc\" is not an inverter address 0..239"},
      {{"--stations", "2,x7"}, "\"x7\" is not an inverter address 0..239"},
      {{"--stations", "-1"}, "\"-1\" is not an inverter address 0..239"},
      {{"--stations", "3,"}, "--stations 3,: give inverter addresses 0..239, separated by commas"},
      {{"--stations", "1,,2"}, "\"\" is not an inverter address 0..239"},
      {{"--port", "70000"}, "--port 70000: not a port number 1..65535"},
      {{"--port", "abc"}, "--port abc: not a port number 1..65535"},
      {{"--port", "80x"}, "--port 80x: not a port number 1..65535"},
      {{"--port", "0"}, "--port 0: not a port number 1..65535"},
      {{"--ansi", "--port"}, "--port needs a value"},
      {{"--stations"}, "--stations needs a value"},
      {{"--udp"}, "unknown option --udp"},
      // The modem stands only in front of the pseudo-terminal's inverters.
      {{"--modem"}, "--modem puts a dial-up modem in front of the inverters of --ansi: give it with --ansi"},
      {{"--ip", "--modem"}, "--modem puts a dial-up modem in front of the inverters of --ansi: give it with --ansi"},
      {{"--modem", "--port", "8000"}, "--modem puts a dial-up modem in front of the inverters of --ansi"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    // rfind from position 0 checks that the output begins with the tool's name prefix.
    EXPECT_EQ(run.output.rfind("zov-inverters: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("usage: zov-inverters"), std::string::npos) << run.output;
    // No "serving" line means no server was started before the bad option was rejected.
    EXPECT_EQ(run.output.find("serving"), std::string::npos) << run.output;
  }
}

TEST(ZovInverters, HelpExplainsEveryOption) {
  const ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.status, 0);
  // Each option must begin an indented line of the help text, not just appear anywhere in it.
  for (const char* option : {"--ansi", "--ip", "--stations LIST", "--modem", "--port N", "-h, --help"})
    EXPECT_NE(run.output.find(std::string("\n  ") + option), std::string::npos) << option << "\n" << run.output;
  for (const char* said : {"0..239", "1..65535", "127.0.0.N", "ZOV_COM1=", "ModemCMD", "Exit status"})
    EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
}

// A TCP port of the loopback that nothing listens on.
std::string FreePort() {
  // Binds port 0 on the loopback so the kernel picks an unused port, reads it back, then closes
  // the socket; if any step fails, "8000" is used.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  const bool found = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
  if (s >= 0) ::close(s);
  return found ? std::to_string(ntohs(sa.sin_port)) : "8000";
}

TEST(ZovInverters, EachStartLineNamesTheStationsItServes) {
  const std::string port = FreePort();
  const std::string tcp = "DIN 66019 II over TCP: inverters ";
  const std::string udp = "DIN 66019 II over UDP: ";
  // Every IP start line shares this middle part; the cases append the last address octet and the
  // rest of the line.
  const std::string at = " port " + port + " (IpAddress \"127.0.0.";
  struct ServeCase {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each a whole line, or its start up to the device's number
  };
  const std::vector<ServeCase> cases = {
      {{"--ansi", "--stations", "7,239"}, {"DIN 66019 II: inverters 7 239 on /dev/pts/"}},
      {{"--ansi", "--modem", "--stations", "3"}, {"DIN 66019 II behind a modem: inverters 3 on /dev/pts/"}},
      {{"--modem", "--ansi"}, {"DIN 66019 II behind a modem: inverters 1 on /dev/pts/"}},
      {{"--ip", "--stations", "2,7", "--port", port},
       {tcp + "2 7 at 127.0.0.1" + at + "1\", UDP False)\n",
        udp + "inverters 2 7, inverter N at 127.0.0.N" + at + "255\", UDP True)\n"}},
      {{"--ip", "--stations", "1,2,7", "--port", port},
       {tcp + "1 2 7 at 127.0.0.1" + at + "1\", UDP False)\n",
        udp + "inverters 2 7, inverter N at 127.0.0.N" + at + "255\", UDP True); station 1 is served over TCP only\n"}},
      {{"--ip", "--port", port},
       {tcp + "1 at 127.0.0.1" + at + "1\", UDP False)\n",
        udp + "no inverter on" + at + "255\", UDP True); station 1 is served over TCP only\n"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Runs until the tool prints "serving", which main prints only after every protocol has
    // started, then stops it with SIGTERM.
    const ToolRun run = RunTool(c.args, "serving");
    EXPECT_EQ(run.status, 0) << run.output;  // SIGTERM ends it normally
    for (const auto& expected : c.lines)
      EXPECT_NE(("\n" + run.output).find("\n" + expected), std::string::npos) << expected << "\n" << run.output;
  }
}

TEST(ZovInverters, SaysWhyItCannotListenOnAPortInUse) {
  // A port held by a listener of this process.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The socket must be listening so that the tool's TCP listen on the same loopback port fails
  // with EADDRINUSE.
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof sa;
  // Port 0 was bound, so getsockname gives the port the kernel actually chose.
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const std::string port = std::to_string(ntohs(sa.sin_port));

  const ToolRun run = RunTool({"--ip", "--port", port});
  ::close(holder);
  // Exit status 1 is the tool's answer when a server cannot start.
  EXPECT_EQ(run.status, 1);
  // The middle of the expected text is the system's strerror text for EADDRINUSE, followed by the
  // hint the tool adds for that error.
  EXPECT_NE(run.output.find("cannot listen on 127.0.0.1:" + port + ": Address already in use (another program holds the port"),
            std::string::npos)
      << run.output;
}

}  // namespace
