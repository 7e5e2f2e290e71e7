// The bridge's reading of the page's messages (request, cancel, ready).
// The input is one or more messages, one per line, handled in order by one
// session of a bridge with a few stand-in methods. Every message gets
// exactly one reply, and every reply is a JSON object.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/shell/bridge.h"
#include "desktop-app/shell/test_support.h"

namespace {

using nlohmann::json;
using shell::CallToken;
using shell::MethodResult;

std::shared_ptr<shell::Bridge> MakeBridge() {
  shell::Service svc;
  svc.package = "fuzz";
  svc.type = "Svc";
  svc.methods = {
      {"Echo", [](const json& args, CallToken&) -> MethodResult { return args; }},
      {"Fail", [](const json&, CallToken&) -> MethodResult { return corva::Unexpected("no"); }},
      {"Void", [](const json&, CallToken&) -> MethodResult { return nullptr; }},
      {"Throw", [](const json&, CallToken&) -> MethodResult { throw std::runtime_error("x"); }},
      {"Block", shell::testing::Block},
  };
  auto bridge = shell::Bridge::Create({svc}, {.workers = 4, .queue = 64});
  if (!bridge) std::abort();
  return *bridge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<shell::Bridge> kBridge = MakeBridge();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto session = kBridge->NewSession();
  auto replies = std::make_shared<std::atomic<int>>(0);
  int messages = 0;
  while (!input.empty() && messages < 64) {
    size_t nl = input.find('\n');
    std::string_view message = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    ++messages;
    session->Handle(message, [replies](std::string reply) {
      auto doc = json::parse(reply, nullptr, /*allow_exceptions=*/false);
      if (!doc.is_object()) std::abort();
      replies->fetch_add(1);
    });
  }
  session->CancelAll();
  kBridge->WaitIdle();
  if (replies->load() != messages) std::abort();
  return 0;
}
