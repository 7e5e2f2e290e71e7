// Helpers of the bound operations: failures as the page's text, lengths in
// code points, and the registration of an operation that only reads its
// arguments and calls its method.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OP_HELPERS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OP_HELPERS_H_

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/args.h"
#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/operation.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat::opargs {

inline std::unexpected<std::string> Fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The page's text of a failure that `call` (or snapshot, authCurrent)
// already reduced to a fixed text.
inline std::unexpected<std::string> Fail(const Error& error) {
  return Fail(error.kind() == Error::Kind::kText ? error.text() : safe(error));
}

// The number of code points of UTF-8 text; a byte that does not start a
// well-formed sequence counts as one.
using messagecontent::CodePoints;

// Argument `index` read by the reader of args.h for the parameter type T.
template <class T>
std::optional<T> ReadArg(const nlohmann::json& args, size_t index) {
  if constexpr (std::is_same_v<T, std::string>) {
    return StringArg(args, index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return BoolArg(args, index);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return IntArg(args, index);
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "no reader for this parameter");
    return StringListArg(args, index);
  }
}

// Registers the operations whose code only reads the page's arguments and
// calls their method: one argument per parameter, in order, each read by the
// parameter's type. The method runs when every argument reads; otherwise
// the page gets the text of the first argument that did not. An operation
// that reads an argument leniently keeps its own code, registered with
// `custom`.
//
//   opargs::Registrar bind(this, ops);
//   bind("WorkspaceFollow", &Client::WorkspaceFollow, texts::kInvalidNumber);
//   bind("WorkspaceMembers", &Client::WorkspaceMembers,
//        {texts::kSelectConversation, texts::kInvalidNumber});
//   bind.custom("WorkspaceBookmarks", [this](const nlohmann::json& args) -> OpResult { ... });
template <class C>
class Registrar {
 public:
  Registrar(C* self, std::vector<Operation>& ops) : self_(self), ops_(ops) {}

  // `text` for every argument.
  template <class... Params>
  void operator()(const char* name, OpResult (C::*method)(Params...), std::string_view text = {}) {
    Add(name, method, std::vector<std::string_view>(sizeof...(Params), text));
  }
  // One text per argument, in order.
  template <class... Params>
  void operator()(const char* name, OpResult (C::*method)(Params...),
                  std::initializer_list<std::string_view> texts) {
    Add(name, method, std::vector<std::string_view>(texts));
  }
  // An operation that reads the page's arguments itself: `fn(args)`.
  template <class Fn>
  void custom(const char* name, Fn fn) {
    ops_.push_back({name, [fn = std::move(fn)](std::shared_ptr<Context>,
                                               const nlohmann::json& args) -> OpResult {
                      return fn(args);
                    }});
  }

 private:
  template <class... Params>
  void Add(const char* name, OpResult (C::*method)(Params...),
           std::vector<std::string_view> texts) {
    // A shorter list's last text covers the remaining arguments.
    texts.resize(sizeof...(Params), texts.empty() ? std::string_view() : texts.back());
    C* self = self_;
    ops_.push_back({name, [self, method, texts = std::move(texts)](
                              std::shared_ptr<Context>, const nlohmann::json& args) -> OpResult {
      return [&]<size_t... I>(std::index_sequence<I...>) -> OpResult {
        std::tuple<std::optional<std::decay_t<Params>>...> read{
            ReadArg<std::decay_t<Params>>(args, I)...};
        std::optional<std::string_view> failed;
        // The first argument that does not read names the text.
        ((!failed && !std::get<I>(read) ? (void)(failed = texts[I]) : (void)0), ...);
        if (failed) return Fail(*failed);
        return (self->*method)(*std::move(std::get<I>(read))...);
      }(std::index_sequence_for<Params...>{});
    }});
  }

  C* self_;
  std::vector<Operation>& ops_;
};

}  // namespace chat::opargs

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_OP_HELPERS_H_
