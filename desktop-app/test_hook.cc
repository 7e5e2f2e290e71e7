/*
 * Links a running program to a test driver through standard input and output: commands come in as
 * JSON lines and observations go out as "hook " lines. Wrap edits the app's options before the
 * program uses them, and Attach then stores the app, window and notifier and starts a detached
 * reader thread that feeds Command. Shell events, app callbacks and command answers all end in
 * Print, whose mutex keeps lines from different threads apart.
 */
#include "desktop-app/test_hook.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "desktop-app/shell/firewall.h"
#include "internal/status/status.h"

namespace corva {
namespace {

// The availability is a template argument because g_main_context_invoke passes just a function and
// a pointer; each value thus gets its own function and the pointer stays unused.
template <gboolean kAvailable>
gboolean EmitNetworkChanged(gpointer) {
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", kAvailable);
  return G_SOURCE_REMOVE;
}

}  // namespace

TestHook::TestHook(shell::Events* events) : events_(events) {
  sink_ = events_->Attach([this](const std::string& name, const std::string& payload) {
    // The payload is parsed so that it nests as JSON instead of a quoted string; it has to be
    // valid JSON, since this parse throws otherwise.
    Print({{"hook", "event"}, {"name", name}, {"payload", nlohmann::json::parse(payload)}});
  });
}

// The sink captures this, so it must be detached before the members go.
TestHook::~TestHook() { events_->Detach(sink_); }

void TestHook::Print(const nlohmann::json& line) {
  corva::MutexLock lock(out_);
  // Indent -1 keeps the JSON on one line, and the replace handler swaps invalid UTF-8 for U+FFFD
  // where dump would otherwise throw.
  std::string text =
      "hook " + line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Standard output is buffered when it is a pipe, so without the flush the driver could wait for
  // a line already written.
  std::fflush(stdout);
}

void TestHook::PointUpdates(update::Config& config) {
  if (const char* origin = std::getenv("CORVA_TEST_UPDATE_ORIGIN"); origin && *origin) {
    config.update_url = config.release_origin = origin;
    // A key already set is kept. The filler is 44 characters of base64 that decode to 32 bytes,
    // the length format::Verify demands.
    if (config.public_key.empty()) config.public_key = std::string(43, 'A') + "=";
  }
}

void TestHook::Wrap(shell::AppOptions& options) {
  // The capture takes the old handler before the assignment replaces it. It is called without a
  // check, so options must already hold one.
  options.on_second_instance = [this, inner = options.on_second_instance](
                                   const std::vector<std::string>& argv, const std::string& cwd) {
    SecondInstance(argv, cwd);
    inner(argv, cwd);
  };
  if (const char* ms = std::getenv("CORVA_TEST_HAND_OVER_LIMIT_MS"); ms && *ms) {
    // An empty variable counts as unset; text without a leading number gives 0 ms.
    options.hand_over_limit = std::chrono::milliseconds(std::atoi(ms));
  }
  if (const char* ms = std::getenv("CORVA_TEST_EXIT_DELAY_MS"); ms && *ms) {
    options.post_shutdown = [inner = options.post_shutdown, delay = std::atoi(ms)] {
      inner();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    };
  }
}

void TestHook::Attach(Program& program) {
  // These members are set before the reader thread starts, because Command uses them there without
  // a lock.
  app_ = program.RunningApp();
  window_ = program.MainWindow();
  notify_ = [&program](const chat::NewMessage& message, bool open) {
    program.Notify(message, open);
  };
  app_->OnApplicationStarted([this] { Started(); });
  app_->OnLaunchedWithURL([this](const std::string& url) { LaunchedWithURL(url); });
  // The reader blocks on standard input for the life of the process.
  std::thread([this] {
    // The thread is detached and uses this, so the hook must live as long as input can arrive.
    std::string line;
    while (std::getline(std::cin, line)) Command(line);
  }).detach();
}

void TestHook::Command(const std::string& line) {
  nlohmann::json cmd = nlohmann::json::parse(line, nullptr, false);
  if (!cmd.is_object()) return;
  std::string what = cmd.value("cmd", "");
  if (what == "quit") {
    app_->Quit();
  } else if (what == "network-changed") {
    // The signal GLib's network monitor gives when the network changes,
    // emitted on the main thread where the program watches for it; with
    // "available": false, for a network that went away.
    const bool available = cmd.value("available", true);
    // A null context means the main one. Called from the reader thread this normally queues the
    // emission, so the line printed next confirms the request, not its effect.
    g_main_context_invoke(nullptr,
                          available ? shell::Guarded<&EmitNetworkChanged<TRUE>>()
                                    : shell::Guarded<&EmitNetworkChanged<FALSE>>(),
                          nullptr);
    Print({{"hook", "network-changed"}, {"available", available}});
  } else if (what == "notify" && notify_) {
    const nlohmann::json& m = cmd["message"];
    chat::NewMessage message;
    message.chat_id = m.value("chatId", "");
    message.message_id = m.value("messageId", "");
    message.thread_id = m.value("threadId", "");
    message.sender_name = m.value("senderName", "");
    message.preview = m.value("preview", "");
    notify_(message, cmd.value("open", false));
    Print({{"hook", "notified"}});
  } else if (what == "eval") {
    window_->Evaluate(cmd.value("js", ""), [this](corva::Result<std::string> r) {
      if (r) {
        Print({{"hook", "eval"}, {"result", nlohmann::json::parse(*r, nullptr, false)}});
      } else {
        Print({{"hook", "eval"}, {"error", r.error().text()}});
      }
    });
  } else if (what == "focus") {
    Print({{"hook", "focus"}, {"focused", window_->HasFocus()}});
  } else if (what == "pool") {
    Print({{"hook", "pool"},
           {"workers", app_->bridge().Workers()},
           {"peak", app_->bridge().PeakWorkers()}});
  } else if (what == "crash-screen") {
    Print({{"hook", "crash-screen"}, {"shown", window_->CrashScreenShown()}});
  }
}

void TestHook::Started() { Print({{"hook", "started"}}); }

void TestHook::LaunchedWithURL(const std::string& url) { Print({{"hook", "url"}, {"url", url}}); }

void TestHook::SecondInstance(const std::vector<std::string>& args, const std::string& cwd) {
  Print({{"hook", "second-instance"}, {"args", args}, {"cwd", cwd}});
}

}  // namespace corva
