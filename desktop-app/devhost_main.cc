// corvamesh-devhost: the backend behind the loopback HTTP bridge, for
// browser end-to-end tests and page development. No window: the page runs
// in any browser at the printed URL. Built only with CORVA_BUILD_DEVHOST and
// never installed: not part of the shipped program.
//
// Prints "bridge-url http://127.0.0.1:PORT/#token=T" once it listens, and
// "open-url <url>" whenever the backend asks to open a browser. Runs until
// SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop-app/build_settings.h"
#include "desktop-app/internal/update/update.h"
#include "desktop-app/shell/http_host.h"
#include "desktop-app/startup.h"
#include "desktop-app/updates_service.h"
#include "internal/log/log.h"
#include "internal/threads/mutex.h"

#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/signin/google.h"

namespace corva {
extern const shell::AssetTable kPageAssets;
}

namespace {

corva::Mutex g_out;  // one line on stdout at a time

void PrintLine(const std::string& line) {
  corva::MutexLock lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // Signals are taken by sigwait below, on this thread only.
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);

  shell::Events events;
  corva::DeclareEvents(events);

  update::Config config{corva::build::kVersion, corva::build::kWebsiteOrigin,
                        corva::build::kReleaseOrigin, corva::build::kUpdatePublicKey};
  const std::string address = corva::APIAddress(corva::build::kDefaultAPIAddress);
  if (!corva::AddressLooksValid(address)) {
    corva::Log(corva::kBadAddress);
    return 1;
  }
  auto routes = corva::ReadDevRoutes();
  if (!routes) {
    corva::Log(routes.error().text());
    return 1;
  }
  auto channel = corva::NewAPIChannel(address);
  if (!channel) {
    corva::Log(corva::NoSecureChannelLine(channel.error().text()));
    return 1;
  }
  std::unique_ptr<update::Manager> manager = update::New(config, [] { raise(SIGTERM); });
  corva::Updates updates(manager.get());
  std::vector<shell::Service> services{updates.AsService()};

  auto google = std::make_shared<chat::Google>();
  google->client_id = corva::build::kGoogleClientID;
  google->open_url = [](const std::string& url) -> chat::Result<> {
    PrintLine("open-url " + url);
    return {};
  };
  const char* desktop_client = std::getenv("CORVAMESH_GOOGLE_DESKTOP_CLIENT_ID");
  google->desktop_client_id = desktop_client != nullptr ? desktop_client : "";
  chat::Options options = corva::BackendOptions(events, google, address, *routes);
  chat::Client client(*channel, options);
  services.push_back(corva::ClientService(client.Operations()));
  services.back().shutdown = [&client]() -> shell::HookResult {
    client.ServiceShutdown();
    return {};
  };

  auto bridge = shell::Bridge::Create(services);
  if (!bridge) {
    corva::Log(bridge.error().text());
    return 1;
  }
  auto host = shell::HttpHost::Start(*bridge, &events, &corva::kPageAssets);
  if (!host) {
    corva::Log(host.error().text());
    return 1;
  }
  PrintLine("bridge-url " + (*host)->Url());

  int signal_number = 0;
  sigwait(&quit_signals, &signal_number);

  (*bridge)->CancelAll();
  for (auto it = services.rbegin(); it != services.rend(); ++it) {
    if (!it->shutdown) continue;
    if (auto stopped = it->shutdown(); !stopped)
      corva::Log(it->name + " shutdown: " + stopped.error().text());
  }
  host->reset();
  (*bridge)->WaitIdle();
  (void)manager->Shutdown();
  return 0;
}
