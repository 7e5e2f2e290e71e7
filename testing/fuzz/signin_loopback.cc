// The sign-in loopback server's request parser: what a browser (or anything
// else on the machine) sends to 127.0.0.1 during a Google sign-in. The input
// is the bytes the server received. An accepted request must be a GET of
// the redirect path for this server's address carrying the one state and
// exactly one code or error; every refusal is one well-formed HTTP reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop-app/internal/chat/signin/google.h"

namespace {

constexpr std::string_view kAddress = "127.0.0.1:41234";
constexpr std::string_view kState = "s7Qf0x";

bool OneNonEmpty(const chat::QueryValues& values, const char* key) {
  auto it = values.find(key);
  return it != values.end() && it->second.size() == 1 && !it->second[0].empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The server reads at most its head limit and four bytes more.
  if (size > 8192 + 4) return 0;
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  chat::QueryValues values;
  auto refusal = chat::LoopbackRefusal(received, kAddress, kState, values);
  if (!refusal) {
    if (!received.starts_with("GET /oauth2redirect?")) std::abort();
    auto state = values.find("state");
    if (state == values.end() || state->second.size() != 1 || state->second[0] != kState) {
      std::abort();
    }
    if (OneNonEmpty(values, "code") == OneNonEmpty(values, "error")) std::abort();
    return 0;
  }
  if (!values.empty()) std::abort();
  const std::string& reply = *refusal;
  size_t end = reply.find("\r\n\r\n");
  size_t length = reply.find("\r\nContent-Length: ");
  if (!reply.starts_with("HTTP/1.1 4") || end == std::string::npos || length == std::string::npos ||
      std::stoul(reply.substr(length + 18)) != reply.size() - end - 4) {
    std::abort();
  }
  return 0;
}
