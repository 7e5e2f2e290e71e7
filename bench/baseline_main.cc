// corva-bench-baseline: a bare window of the desktop shell (GTK 4 and
// WebKitGTK 6.0) showing a static page from the same embedded-asset scheme
// as the program, with no services, no backend and no connection. The
// benchmarks measure the program against it in the same run, so each figure
// is read against what this architecture costs at the least.
//
// It speaks the program's test control protocol on standard input and
// output (one JSON command a line; answers as "hook " + JSON):
//   {"cmd": "eval", "js": "<async function body>"} -> {"hook": "eval", ...}
//   {"cmd": "quit"}
// and prints {"hook": "started"} once the window exists.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop-app/shell/app.h"
#include "desktop-app/shell/events.h"
#include "internal/status/status.h"

namespace corva::bench {
extern const shell::AssetTable kBaselineAssets;
}

namespace {

std::mutex g_out;

void Print(const nlohmann::json& line) {
  std::lock_guard lock(g_out);
  std::string text =
      "hook " + line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  shell::Events events;
  shell::AppOptions options;
  options.name = "Corvamesh";
  options.description = "Corvamesh baseline";
  // Its own id, so that a running program never takes the hand-over.
  options.unique_id = "com.corvamesh.bench.baseline";
  options.assets = &corva::bench::kBaselineAssets;
  options.events = &events;
  auto app = shell::App::Create(std::move(options));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().text().c_str());
    return 1;
  }
  // The program's window size, so both draw the same area.
  shell::Window* window = (*app)->NewWindow({"Corvamesh", 1100, 740, 720, 480, "/"});
  shell::App* running = app->get();
  (*app)->OnApplicationStarted([running, window] {
    Print({{"hook", "started"}});
    std::thread([running, window] {
      std::string line;
      while (std::getline(std::cin, line)) {
        nlohmann::json cmd = nlohmann::json::parse(line, nullptr, false);
        if (!cmd.is_object()) continue;
        const std::string what = cmd.value("cmd", "");
        if (what == "quit") {
          running->Quit();
        } else if (what == "eval") {
          window->Evaluate(cmd.value("js", ""), [](corva::Result<std::string> r) {
            if (r) {
              Print({{"hook", "eval"}, {"result", nlohmann::json::parse(*r, nullptr, false)}});
            } else {
              Print({{"hook", "eval"}, {"error", r.error().text()}});
            }
          });
        }
      }
      // Standard input closed: the driver is gone.
      running->Quit();
    }).detach();
  });
  auto ran = (*app)->Run(argc, argv);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().text().c_str());
    return 1;
  }
  return 0;
}
