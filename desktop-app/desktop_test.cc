// Start-up's own pieces: the notification and badge texts, the Updates
// service over the bridge, the helper check, the address check, and the
// agreement between the registered operations and bindings.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <vector>

#include "desktop-app/badge.h"
#include "desktop-app/internal/update/update.h"
#include "desktop-app/notifier.h"
#include "desktop-app/shell/bridge.h"
#include "desktop-app/shell/notifications.h"
#include "desktop-app/shell/operation_id.h"
#include "desktop-app/startup.h"
#include "desktop-app/updates_service.h"

#include "desktop-app/internal/chat/client.h"
#include "desktop-app/internal/chat/media/upload_checks.h"

namespace corva {
namespace {

using nlohmann::json;

TEST(Notifier, BuildsTheMessageNotification) {
  struct Case {
    chat::NewMessage message;
    const char *id, *title, *body, *thread;
  } cases[] = {
      {{"c1", "m9", "", "Ann", "", false, false}, "msg-c1--m9", "Ann", "New message", ""},
      {{"c1", "m9", "t4", "Ann", "hi <b>there</b>", false, false},
       "msg-c1-t4-m9",
       "Ann replied in a thread",
       "hi <b>there</b>",
       "t4"},
      {{"c1", "m9", "", "", "x", false, false}, "msg-c1--m9", "", "x", ""},
  };
  for (const Case& c : cases) {
    shell::Notification n = Notifier::Build(c.message);
    EXPECT_EQ(n.id, c.id);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, c.body);
    EXPECT_EQ(n.data,
              (std::map<std::string, std::string>{{"chatId", "c1"}, {"threadId", c.thread}}));
  }
}

// Ordinary traffic shows each message on its own; a conversation whose
// messages come faster than one a second keeps one standing notification,
// replaced by the latest a few times a second; other conversations keep
// their own.
TEST(Notifier, ABurstReplacesItsConversationsStandingNotification) {
  using namespace std::chrono_literals;
  NotificationBursts bursts;
  auto at = NotificationBursts::Clock::time_point{} + 1h;
  auto message = [](const char* chat, int id) {
    return chat::NewMessage{chat, std::to_string(id), "", "Ann", "m" + std::to_string(id), false,
                            false};
  };
  // What the desktop was asked to show, and the flushes that are due.
  std::vector<shell::Notification> shown;
  std::map<std::string, NotificationBursts::Clock::time_point> due;
  auto run_due = [&] {
    for (auto it = due.begin(); it != due.end();) {
      if (it->second > at) {
        ++it;
        continue;
      }
      if (auto held = bursts.Flush(it->first, at)) shown.push_back(*held);
      it = due.erase(it);
    }
  };
  auto next = [&](const chat::NewMessage& m) {
    run_due();
    auto step = bursts.Next(m, at);
    if (step.send) shown.push_back(*step.send);
    if (step.flush_in) due[m.chat_id] = at + *step.flush_in;
  };
  // One every 1.5 s: one each, with the message's own id.
  for (int i = 1; i <= 3; ++i) {
    next(message("c1", i));
    at += 1500ms;
  }
  ASSERT_EQ(shown.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[i].id, Notifier::Build(message("c1", i + 1)).id);
  shown.clear();
  // 500 in a second, with another conversation's among them.
  for (int i = 100; i < 600; ++i) {
    next(message("c1", i));
    if (i % 100 == 0) next(message("c2", i));
    at += 2ms;
  }
  at += 1s;
  run_due();
  std::set<std::string> c1, c2;
  for (const auto& n : shown) (n.data.at("chatId") == "c1" ? c1 : c2).insert(n.id);
  EXPECT_EQ(c1, std::set<std::string>{"msg-c1--100"});
  // Five a second there: a burst of its own, in its own notification.
  EXPECT_EQ(c2, std::set<std::string>{"msg-c2--100"});
  // A few sends, not one per message, and the latest shows in the end.
  EXPECT_LE(shown.size(), 12u);
  auto last_c1 = std::find_if(shown.rbegin(), shown.rend(),
                              [](const auto& n) { return n.data.at("chatId") == "c1"; });
  EXPECT_EQ(last_c1->body, "m599");
  // Quiet for a second: the next one is a notification of its own again.
  shown.clear();
  next(message("c1", 700));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, "msg-c1--700");
}

TEST(Notifications, OnlyABodyReadAsMarkupIsEscaped) {
  const std::string markup = "<b>bold</b> & <img src=\"https://x.example/p.png\"> 'q'";
  const std::string escaped =
      "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=&quot;https://x.example/p.png&quot;&gt; "
      "&apos;q&apos;";
  const shell::Notification n{"msg-<1>", markup, markup, {{"chatId", "<c&1>"}}};
  struct Case {
    bool body_is_markup;
    std::string body;
  } cases[] = {{false, markup}, {true, escaped}};
  for (const Case& c : cases) {
    shell::Notification wire = shell::Notifications::ForServer(n, c.body_is_markup);
    // No path reads the title as markup: it goes as written.
    EXPECT_EQ(wire.title, markup) << c.body_is_markup;
    EXPECT_EQ(wire.body, c.body) << c.body_is_markup;
    // Ids and user data never reach the screen: unchanged.
    EXPECT_EQ(wire.id, n.id);
    EXPECT_EQ(wire.data, n.data);
  }
  // Text from the network that is not UTF-8 is mended (then escaped).
  shell::Notification broken{"id", "Ann \xff<", "x\xc3<", {}};
  shell::Notification wire = shell::Notifications::ForServer(broken, true);
  EXPECT_EQ(wire.title, "Ann \xef\xbf\xbd<");
  EXPECT_EQ(wire.body, "x\xef\xbf\xbd&lt;");
}

TEST(Notifier, OffWithoutAStartedServiceAndUnshownWithoutATitle) {
  shell::Notifications ns;
  Notifier notifier(&ns);
  // Never started: send, authorize and shutdown do nothing, and fail nowhere.
  notifier.Send({"c1", "m1", "", "Ann", "", false, false});
  notifier.Authorize();
  EXPECT_TRUE(notifier.ServiceShutdown());
  EXPECT_FALSE(ns.Send(Notifier::Build({"c1", "m1", "", "", "x", false, false})));
}

TEST(Badge, Texts) {
  struct Case {
    int count;
    std::optional<std::string> text;
  } cases[] = {{1, "1"},      {99, "99"},        {100, "99+"},
               {2500, "99+"}, {0, std::nullopt}, {-3, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(Badge::Text(c.count), c.text) << c.count;
}

std::string Call(shell::BridgeSession& session, const std::string& name) {
  std::promise<std::string> reply;
  session.Handle(R"({"c":1,"id":)" + std::to_string(shell::Fnv1a32(name)) + R"(,"args":[]})",
                 [&](std::string r) { reply.set_value(r); });
  return reply.get_future().get();
}

TEST(Updates, DisabledManagerThroughTheBridge) {
  auto manager =
      update::New({"1.0.1", "https://corvamesh.com", "https://r.corvamesh.com", ""}, [] {});
  Updates updates(manager.get());
  auto bridge = shell::Bridge::Create({updates.AsService()});
  ASSERT_TRUE(bridge);
  auto session = (*bridge)->NewSession();
  struct Case {
    const char* op;
    const char* reply;
  } cases[] = {
      {"main.Updates.Status",
       R"({"c":1,"ok":true,"result":{"state":"disabled","version":"","currentVersion":"1.0.1",)"
       R"("message":"Automatic updates are not configured for this build.","downloaded":0,"total":0}})"},
      {"main.Updates.Check", R"({"c":1,"ok":true,"result":null})"},
      {"main.Updates.Restart",
       R"({"c":1,"ok":false,"error":"No update is ready. Check for updates first."})"},
  };
  // Exact text: the record's keys keep their order.
  for (const Case& c : cases) EXPECT_EQ(Call(*session, c.op), c.reply) << c.op;
  EXPECT_TRUE(manager->Shutdown());
}

TEST(Update, HelperFlagOnlyAlone) {
  struct Case {
    std::vector<std::string> args;
    bool handled;
    int status;
  } cases[] = {
      {{"corvamesh", "--corva-update-helper"}, true, 1},
      {{"corvamesh", "--corva-update-helper", "x"}, false, 0},
      {{"corvamesh", "x", "--corva-update-helper"}, false, 0},
      {{"corvamesh"}, false, 0},
      {{"corvamesh", "--corva-update-helper=1"}, false, 0},
  };
  for (const Case& c : cases) {
    update::HelperResult r = update::HandleHelper({}, c.args);
    EXPECT_EQ(r.handled, c.handled) << c.args.size();
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(Startup, AddressCheck) {
  struct Case {
    const char* address;
    bool valid;
  } cases[] = {
      {"api.corvamesh.com:443", true},          {"[::1]:8443", true}, {"localhost:1", true},
      {"https://api.corvamesh.com:443", false}, {"localhost", false}, {"dns://x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressLooksValid(c.address), c.valid) << c.address;
  setenv("CORVAMESH_API_ADDRESS", "", 1);
  EXPECT_EQ(APIAddress("default:443"), "default:443");
  setenv("CORVAMESH_API_ADDRESS", "h:1", 1);
  EXPECT_EQ(APIAddress("default:443"), "h:1");
  unsetenv("CORVAMESH_API_ADDRESS");
  EXPECT_EQ(APIAddress("default:443"), "default:443");
}

TEST(Startup, StorageRoutes) {
  struct Case {
    const char* text;
    std::vector<std::string> routes;  // empty with ok false: refused
    bool ok;
  } cases[] = {
      {"", {}, true},
      {"b.s3.us-east-1.amazonaws.com:443:127.0.0.1:4000",
       {"b.s3.us-east-1.amazonaws.com:443:127.0.0.1:4000"},
       true},
      {"a.test:443:localhost:1,b.test:8443:[::1]:65535",
       {"a.test:443:localhost:1", "b.test:8443:[::1]:65535"},
       true},
      {"b.test:443:10.0.0.1:443", {}, false},  // only this machine
      {"b.test:443:example.com:443", {}, false},
      {"b.test:443:127.0.0.1", {}, false},
      {"b.test:443:127.0.0.1:", {}, false},
      {"b.test:443:127.0.0.1:65536", {}, false},
      {"b.test:0443:127.0.0.1:1", {}, false},
      {":443:127.0.0.1:1", {}, false},
      {"b..test:443:127.0.0.1:1", {}, false},
      {"b test:443:127.0.0.1:1", {}, false},
      {"b.test:443:127.0.0.1:1,", {}, false},
      {"https://b.test:443:127.0.0.1:1", {}, false},
  };
  for (const Case& c : cases) {
    auto got = ParseStorageRoutes(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (got) {
      EXPECT_EQ(*got, c.routes) << c.text;
    } else {
      EXPECT_EQ(got.error().text(), kBadStorageRoute) << c.text;
    }
  }
  setenv("CORVAMESH_STORAGE_CONNECT_TO", "b.test:443:127.0.0.1:9", 1);
  EXPECT_EQ(StorageRoutes(), (std::vector<std::string>{"b.test:443:127.0.0.1:9"}));
  unsetenv("CORVAMESH_STORAGE_CONNECT_TO");
  EXPECT_EQ(StorageRoutes(), std::vector<std::string>{});

  // The bots API routes have the same form and their own failure text.
  EXPECT_EQ(ParseBotsRoutes("127.0.0.1:4000:127.0.0.1:4001"),
            (std::vector<std::string>{"127.0.0.1:4000:127.0.0.1:4001"}));
  EXPECT_EQ(ParseBotsRoutes("127.0.0.1:4000:10.0.0.1:4001").error(), kBadBotsRoute);
  setenv("CORVAMESH_BOTS_CONNECT_TO", "api.test:443:localhost:9", 1);
  EXPECT_EQ(BotsRoutes(), (std::vector<std::string>{"api.test:443:localhost:9"}));
  setenv("CORVAMESH_BOTS_CONNECT_TO", "api.test:443", 1);
  EXPECT_EQ(BotsRoutes().error(), kBadBotsRoute);
  unsetenv("CORVAMESH_BOTS_CONNECT_TO");
  EXPECT_EQ(BotsRoutes(), std::vector<std::string>{});
}

// bindings.json is the page's list of operations and events; the program's
// registrations must be exactly the same.
json Bindings() {
  std::ifstream in(std::string(std::getenv("CORVA_SOURCE_DIR")) + "/desktop-app/bindings.json");
  return json::parse(in);
}

std::vector<std::string> Listed(const json& bindings, const std::string& package,
                                const std::string& type) {
  std::vector<std::string> names;
  for (const json& service : bindings["services"]) {
    if (service["package"] != package || service["type"] != type) continue;
    for (const json& method : service["methods"])
      names.push_back(method["name"].get<std::string>());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Registered(const shell::Service& service) {
  std::vector<std::string> names;
  for (const auto& m : service.methods) names.push_back(m.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The bridge's cap on one page message lets the largest upload through
// (an archive at its limit, in base64, with its other arguments: 64 KiB is
// far more than they take), and is only a little above it. The shell knows
// nothing of uploads, so the two limits meet here.
TEST(Startup, TheLargestUploadFitsThroughTheBridge) {
  const uint64_t content = chat::Base64Length(chat::kMaxZipUploadBytes);
  EXPECT_GE(shell::PageLimits{}.message_bytes, content + (64u << 10));
  EXPECT_LT(shell::PageLimits{}.message_bytes, content + (2u << 20));
  EXPECT_GE(shell::PageLimits{}.waiting_bytes, 2 * shell::PageLimits{}.message_bytes);
}

TEST(Bindings, MatchTheRegistrations) {
  json bindings = Bindings();
  auto manager = update::New({"1.0.1", "", "", ""}, [] {});
  Updates updates(manager.get());
  EXPECT_EQ(Registered(updates.AsService()), Listed(bindings, "main", "Updates"));

  // The three ids that the page hard-codes nowhere but gets from the list.
  EXPECT_EQ(shell::Fnv1a32("main.Updates.Status"), 3410801660u);
  EXPECT_EQ(shell::Fnv1a32("main.Updates.Check"), 3720228946u);
  EXPECT_EQ(shell::Fnv1a32("main.Updates.Restart"), 2001848693u);

  shell::Events events;
  DeclareEvents(events);
  json declared = json::array();
  for (const auto& d : events.Declarations())
    declared.push_back(json::object({{"name", d.name}, {"payload", d.payload}}));
  EXPECT_EQ(declared, bindings["events"]);

  // Every listed service is one that the program registers.
  std::set<std::pair<std::string, std::string>> listed;
  for (const json& service : bindings["services"])
    listed.insert({service["package"].get<std::string>(), service["type"].get<std::string>()});
  EXPECT_EQ(listed, (std::set<std::pair<std::string, std::string>>{{"main", "Updates"},
                                                                   {"chat", "Client"}}));

  chat::Client client(nullptr, chat::Options{});
  std::vector<chat::Operation> operations = client.Operations();
  shell::Service service = ClientService(operations);
  // Both ways: an operation registered but not listed has no call on the
  // page, and one listed but not registered (lost in a refactor, say)
  // answers the page's call with "unknown operation".
  std::vector<std::string> listed_client = Listed(bindings, "chat", "Client");
  std::vector<std::string> registered = Registered(service);
  std::vector<std::string> unlisted, unregistered;
  std::set_difference(registered.begin(), registered.end(), listed_client.begin(),
                      listed_client.end(), std::back_inserter(unlisted));
  std::set_difference(listed_client.begin(), listed_client.end(), registered.begin(),
                      registered.end(), std::back_inserter(unregistered));
  EXPECT_EQ(unlisted, std::vector<std::string>{}) << "registered but missing from bindings.json";
  EXPECT_EQ(unregistered, std::vector<std::string>{}) << "in bindings.json but not registered";
  EXPECT_FALSE(registered.empty());

  // Each operation reads the arguments that the page sends, in order. A
  // null argument reads as a missing one, so "T | null" is read as T.
  std::map<std::string, std::vector<std::string>> listed_args;
  for (const json& s : bindings["services"]) {
    if (s["package"] != "chat" || s["type"] != "Client") continue;
    for (const json& method : s["methods"]) {
      std::vector<std::string>& types = listed_args[method["name"].get<std::string>()];
      for (const json& arg : method["args"]) {
        std::string type = arg["type"].get<std::string>();
        if (type.ends_with(" | null")) type.resize(type.size() - 7);
        types.push_back(type);
      }
    }
  }
  for (const chat::Operation& op : operations)
    EXPECT_EQ(op.args, listed_args[op.method]) << op.method;
  // No two methods share an id.
  EXPECT_TRUE(shell::Bridge::Create({updates.AsService(), service}));
}

}  // namespace
}  // namespace corva
