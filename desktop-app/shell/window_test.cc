// The shell in a real window: WebKit loads the embedded test page from our
// scheme, calls go through the message handler, events reach the page, and
// links leave for the desktop's browser.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "desktop-app/shell/app.h"
#include "desktop-app/shell/dispatch.h"
#include "desktop-app/shell/operation_id.h"

namespace shell {
extern const AssetTable kTestAssets;
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

MethodResult Block(const json&, CallToken& token) {
  auto cancelled = std::make_shared<std::promise<void>>();
  token.OnCancel([cancelled] { cancelled->set_value(); });
  cancelled->get_future().wait();
  return std::unexpected(std::string("cancelled"));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A desktop where https links open with a handler that appends the URL to
// a file, so the test sees what the "browser" got.
fs::path FakeBrowser(const fs::path& root) {
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  fs::path log = root / "opened.txt";
  fs::path script = root / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(root / "data/applications/fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
         "x-scheme-handler/http=fake-browser.desktop\n";
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("HOME", root.c_str(), 1);
  return log;
}

class Driver {
 public:
  explicit Driver(Window* window) : window_(window) {}

  json Eval(const std::string& body) {
    std::promise<std::expected<std::string, std::string>> done;
    auto result = done.get_future();
    window_->Evaluate(body, [&](std::expected<std::string, std::string> r) { done.set_value(r); });
    auto r = result.get();
    EXPECT_TRUE(r) << body << ": " << r.error();
    return r ? json::parse(*r) : json();
  }

 private:
  Window* window_;
};

TEST(Window, PageCallsEventsAndLinks) {
  fs::path root = fs::temp_directory_path() / ("shell-window-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::path opened = FakeBrowser(root);

  Events events;
  ASSERT_TRUE(events.Declare("e:text", "string"));
  ASSERT_TRUE(events.Declare("e:record", "Record"));
  ASSERT_TRUE(events.Declare("e:void", "void"));
  ASSERT_TRUE(events.Declare("e:n", "number"));

  Service svc;
  svc.name = "TestService";
  svc.package = "test";
  svc.type = "Svc";
  svc.methods = {
      {"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }},
      {"Fail", [](const json&, CallToken&) -> MethodResult {
         return std::unexpected(std::string("Sign in to continue"));
       }},
      {"Block", Block},
  };
  std::vector<std::string> hooks;
  svc.startup = [&]() -> HookResult {
    hooks.push_back("startup");
    return {};
  };
  svc.shutdown = [&]() -> HookResult {
    hooks.push_back("shutdown");
    return {};
  };

  AppOptions options;
  options.name = "ShellTest";
  options.unique_id = "com.corvamesh.shelltest";
  options.services = {svc};
  options.assets = &kTestAssets;
  options.events = &events;
  options.post_shutdown = [&] { hooks.push_back("post-shutdown"); };
  auto app = App::Create(options);
  ASSERT_TRUE(app) << app.error();
  Window* window = (*app)->NewWindow({"Shell test", 800, 600, 400, 300, "/"});

  // Loads of the page, counted on the main thread.
  auto loads = std::make_shared<std::vector<std::promise<void>>>(2);
  auto load_count = std::make_shared<int>(0);
  std::thread driver;
  (*app)->OnApplicationStarted([&, loads, load_count] {
    hooks.push_back("started");
    // The page sits in a stack beside the error screen of a page that
    // keeps crashing.
    GtkWidget* view = gtk_window_get_child(window->gtk_window());
    ASSERT_TRUE(GTK_IS_STACK(view));
    view = gtk_stack_get_visible_child(GTK_STACK(view));
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
    struct Loads {
      std::shared_ptr<std::vector<std::promise<void>>> loads;
      std::shared_ptr<int> count;
    };
    g_signal_connect_data(
        view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          auto* l = static_cast<Loads*>(data);
          if (event == WEBKIT_LOAD_FINISHED && *l->count < 2) (*l->loads)[(*l->count)++].set_value();
        }),
        new Loads{loads, load_count},
        [](gpointer data, GClosure*) { delete static_cast<Loads*>(data); }, GConnectFlags(0));

    driver = std::thread([&, loads, view] {
      Driver d(window);
      (*loads)[0].get_future().wait();

      // Events emitted before the page is ready wait, then arrive in order
      // with their payloads whole.
      const std::string tricky = "a \"quoted\" 'text' 😀 \u2028 \u2029 </script> \\ end";
      nlohmann::ordered_json record;
      record["chatId"] = "c-1";
      record["text"] = tricky;
      record["n"] = 9007199254740991;
      ASSERT_TRUE(events.Emit("e:text", tricky));
      ASSERT_TRUE(events.Emit("e:record", record));
      ASSERT_TRUE(events.Emit("e:void", nullptr));
      EXPECT_EQ(d.Eval("return window.__corva.events.length;"), 0);
      EXPECT_EQ(d.Eval("return await corvaReady();"), json::object());
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(events.Emit("e:n", i));
      json got = d.Eval("await waitEvents(303); return window.__corva.events;");
      ASSERT_EQ(got.size(), 303u);
      EXPECT_EQ(got[0], json::array({"e:text", tricky}));
      EXPECT_EQ(got[1], json::parse(R"(["e:record",{"chatId":"c-1","text":)" +
                                    json(tricky).dump() + R"(,"n":9007199254740991}])"));
      EXPECT_EQ(got[2], json::array({"e:void", nullptr}));
      for (int i = 0; i < 300; ++i) ASSERT_EQ(got[3 + i], json::array({"e:n", i})) << i;

      // Calls through the message handler.
      const std::string echo = std::to_string(Fnv1a32("test.Svc.Echo"));
      const std::string fail = std::to_string(Fnv1a32("test.Svc.Fail"));
      const std::string block = std::to_string(Fnv1a32("test.Svc.Block"));
      struct Case {
        std::string send;  // the JavaScript expression handed to postMessage
        std::string reply;
      } cases[] = {
          {"JSON.stringify({c: 1, id: " + echo + ", args: ['é 😀 \\u2028', 1, {k: null}]})",
           R"({"c":1,"ok":true,"result":["é 😀 \u2028",1,{"k":null}]})"},
          {"JSON.stringify({c: 2, id: " + fail + ", args: []})",
           R"({"c":2,"ok":false,"error":"Sign in to continue"})"},
          {"JSON.stringify({c: 3, id: 7, args: []})",
           R"({"c":3,"ok":false,"error":"unknown operation"})"},
          {"JSON.stringify({c: 4, id: " + echo + ", args: {a: 1}})",
           R"({"c":4,"ok":false,"error":"malformed request"})"},
          {"'{\"c\": 5, '", R"({"ok":false,"error":"malformed request"})"},
          {"42", R"({"ok":false,"error":"malformed request"})"},
          {"({c: 6, id: " + echo + ", args: []})", R"({"ok":false,"error":"malformed request"})"},
      };
      for (const Case& c : cases) {
        EXPECT_EQ(d.Eval("return JSON.parse(await corvaPost(" + c.send + "));"), json::parse(c.reply))
            << c.send;
      }
      // Cancellation: the blocked call answers once the page cancels it.
      EXPECT_EQ(d.Eval("const p = corvaSend(JSON.stringify({c: 7, id: " + block +
                       ", args: []}));"
                       "await corvaSend(JSON.stringify({cancel: 7})); return await p;"),
                json::parse(R"({"c":7,"ok":false,"error":"cancelled"})"));

      // Files come from the scheme with their types.
      EXPECT_EQ(d.Eval("const r = await fetch('./data.json');"
                       "return [r.status, r.headers.get('content-type'), await r.json()];"),
                json::parse(R"([200,"application/json",{"hello":"json"}])"));

      // Leaving the page: file links are dropped, web links go to the
      // browser, and the page stays.
      d.Eval("location.href = 'file:///etc/hostname'; return null;");
      d.Eval("location.href = 'https://example.com/a?b=1'; return null;");
      d.Eval("window.open('https://example.com/new', '_blank'); return null;");
      d.Eval("document.getElementById('out').click(); return null;");
      std::string log;
      for (int i = 0; i < 1000 && std::count(log.begin(), log.end(), '\n') < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = ReadFile(opened);
      }
      EXPECT_EQ(log,
                "https://example.com/a?b=1\nhttps://example.com/new\nhttps://example.com/\n");
      EXPECT_EQ(d.Eval("return location.href;"), "corva://app/");

      // A crashed web process comes back: the page reloads and events flow
      // again after its ready message.
      shell::RunOnMain([view] { webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view)); });
      (*loads)[1].get_future().wait();
      ASSERT_TRUE(events.Emit("e:text", "after reload"));
      // The load signal can come before the new page has defined its hooks:
      // wait for them first.
      EXPECT_EQ(d.Eval("while (typeof window.corvaReady !== 'function') "
                       "await new Promise((resolve) => setTimeout(resolve, 10)); "
                       "await corvaReady(); await waitEvents(1); return window.__corva.events;"),
                json::parse(R"([["e:text","after reload"]])"));
      (*app)->Quit();
    });
  });

  auto ran = (*app)->Run(1, std::array<char*, 2>{const_cast<char*>("shell-test"), nullptr}.data());
  driver.join();
  EXPECT_TRUE(ran) << ran.error();
  EXPECT_EQ(hooks, (std::vector<std::string>{"startup", "started", "shutdown", "post-shutdown"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace shell
