// corva-localservice: the local service as a program, for the demo and
// browser tests.
//
//   corva-localservice [--demo] [--port N] [--control-port N]
//                      [--storage-port N] [--storage-origin URL]
//                      [--no-email-verification]
//
// Prints "name=value" lines on standard output, then "ready":
//   grpc=127.0.0.1:<port>          CORVAMESH_API_ADDRESS for the program
//   control=http://127.0.0.1:<port> the JSON control endpoint (control.h)
//   ca=<path>                      SSL_CERT_FILE for the program
//   storage=127.0.0.1:<port>       the storage receiver
//   storage-route=<host>:443:127.0.0.1:<port>   CORVAMESH_STORAGE_CONNECT_TO
//                                  for the program, so that its uploads to
//                                  the storage host reach the receiver
//   bots-route=127.0.0.1:<grpc port>:127.0.0.1:<port>   CORVAMESH_BOTS_CONNECT_TO
//                                  for the program, so that its bots API
//                                  requests reach the service's HTTPS API
//   demo-login=<e-mail>, demo-password=<password>   with --demo
// and runs until SIGINT or SIGTERM. Exit status 0 after a signal, 1 when it
// cannot start, 2 for a bad command line.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "testing/localservice/control.h"
#include "testing/localservice/demo.h"
#include "testing/localservice/local_service.h"

namespace {

void Log(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
}

int Usage() {
  std::fprintf(stderr,
               "usage: corva-localservice [--demo] [--port N] [--control-port N] "
               "[--storage-port N] [--storage-origin URL] [--no-email-verification]\n");
  return 2;
}

std::optional<int> Port(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  using corva::localservice::ControlServer;
  using corva::localservice::DemoParticipant;
  using corva::localservice::LocalService;
  using corva::localservice::Options;

  Options options;
  bool demo = false;
  int control_port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--demo") {
      demo = true;
    } else if (arg == "--no-email-verification") {
      options.verify_sign_up_email = false;
    } else if (arg == "--port" || arg == "--control-port" || arg == "--storage-port") {
      const char* v = value();
      std::optional<int> port = v != nullptr ? Port(v) : std::nullopt;
      if (!port) return Usage();
      (arg == "--port"           ? options.grpc_port
       : arg == "--storage-port" ? options.storage_port
                                 : control_port) = *port;
    } else if (arg == "--storage-origin") {
      const char* v = value();
      if (v == nullptr) return Usage();
      options.storage_origin = v;
    } else {
      return Usage();
    }
  }

  // Every thread started from here on inherits the blocked signals, so
  // only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  LocalService service(options);
  if (auto started = service.Start(); !started) {
    Log("cannot start the local service: " + started.error().text());
    return 1;
  }
  ControlServer control(&service);
  if (auto started = control.Start(control_port); !started) {
    Log(started.error().text());
    return 1;
  }
  std::optional<DemoParticipant> participant;
  std::cout << "grpc=" << service.Address() << "\n"
            << "control=" << control.Url() << "\n"
            << "ca=" << service.CaPath() << "\n"
            << "storage=" << service.StorageAddress() << "\n";
  if (std::string route = service.StorageRoute(); !route.empty()) {
    std::cout << "storage-route=" << route << "\n";
  }
  std::cout << "bots-route=" << service.BotsRoute() << "\n";
  if (demo) {
    corva::localservice::DemoInfo info = corva::localservice::SeedDemo(service);
    if (info.login.empty()) {
      Log("cannot seed the demo data");
      return 1;
    }
    std::cout << "demo-login=" << info.login << "\n"
              << "demo-password=" << info.password << "\n";
    participant.emplace(&service, info);
    participant->Start();
  }
  std::cout << "ready" << std::endl;
  Log("local service listening on " + service.Address());

  int received = 0;
  sigwait(&signals, &received);
  Log("stopping");
  if (participant) participant->Stop();
  control.Stop();
  service.Stop();
  return 0;
}
