// Helpers of the bound operations: failures as the page's text, lengths in
// code points, and the one registrar through which every area puts its
// operations into the operation table.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OP_HELPERS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OP_HELPERS_H_

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {

// How many rows a list call asks the service for at a time, and the longest
// page cursor the page may hand back (a cursor is the service's own token;
// a longer one was not written by it).
constexpr int kListPage = 30;
constexpr size_t kMaxCursorBytes = 8192;

}  // namespace chat

namespace chat::opargs {

// The page's text of an error: the fixed text that `Call` (or TakeSnapshot,
// AuthCurrent, a sign-in step) already reduced it to, else the general
// reduction. Every area turns its errors into texts through this one
// function, so the page never sees an unreduced error.
inline std::string PageText(const Error& error) {
  return error.kind() == Error::Kind::kText ? error.text() : Safe(error);
}

inline std::unexpected<corva::Error> Fail(std::string_view text) { return corva::Unexpected(text); }

inline std::unexpected<corva::Error> Fail(const Error& error) { return Fail(PageText(error)); }

// The page's answer of an operation that answers nothing: JSON null, or the
// page's text of the failure.
inline OpResult Done(const Result<>& result) {
  if (!result) return Fail(result.error());
  return nullptr;
}

// The number of code points of UTF-8 text; a byte that does not start a
// well-formed sequence counts as one.
using messagecontent::CodePoints;

// How one positional argument reads. By default an argument of another
// type fails the call with `text`. `Or(fallback)` reads it as `fallback`
// instead (text, a number or a flag), for arguments the operation judges by
// value only.
class Rule {
 public:
  Rule() = default;
  Rule(std::string_view text) : text_(text) {}  // NOLINT: the usual spelling
  static Rule Or(nlohmann::json fallback) {
    Rule rule;
    rule.fallback_ = std::move(fallback);
    return rule;
  }
  std::string_view text() const { return text_; }
  const std::optional<nlohmann::json>& fallback() const { return fallback_; }

 private:
  std::string_view text_;
  std::optional<nlohmann::json> fallback_;
};

// The reader of a parameter type: Read(args, index) gives the value, or
// nothing when the argument does not read; kPageType is the page's type of
// the argument, as bindings.json spells it. A type of an area's own (an id,
// a bounded text) reads through its static members
//   static std::optional<T> Read(const nlohmann::json& args, size_t index);
//   static constexpr std::string_view kPageType = "string";
// so its check runs in argument order, before the next argument is read.
template <class T>
struct Reader {
  static constexpr std::string_view kPageType = T::kPageType;
  static std::optional<T> Read(const nlohmann::json& args, size_t index) {
    return T::Read(args, index);
  }
};
template <>
struct Reader<std::string> {
  static constexpr std::string_view kPageType = "string";
  static std::optional<std::string> Read(const nlohmann::json& args, size_t index) {
    return StringArg(args, index);
  }
};
// A view into the page's arguments, for texts too large to copy (an
// upload's base64 content).
template <>
struct Reader<std::string_view> {
  static constexpr std::string_view kPageType = "string";
  static std::optional<std::string_view> Read(const nlohmann::json& args, size_t index) {
    return StringViewArg(args, index);
  }
};
template <>
struct Reader<bool> {
  static constexpr std::string_view kPageType = "boolean";
  static std::optional<bool> Read(const nlohmann::json& args, size_t index) {
    return BoolArg(args, index);
  }
};
template <>
struct Reader<int64_t> {
  static constexpr std::string_view kPageType = "number";
  static std::optional<int64_t> Read(const nlohmann::json& args, size_t index) {
    return IntArg(args, index);
  }
};
template <>
struct Reader<std::vector<std::string>> {
  static constexpr std::string_view kPageType = "string[]";
  static std::optional<std::vector<std::string>> Read(const nlohmann::json& args, size_t index) {
    return StringListArg(args, index);
  }
};
// A parameter of type std::optional<T> never fails: it holds nothing when
// the argument does not read, and the operation picks the text, for a text
// that depends on the other arguments.
template <class T>
struct Reader<std::optional<T>> {
  static constexpr std::string_view kPageType = Reader<T>::kPageType;
  static std::optional<std::optional<T>> Read(const nlohmann::json& args, size_t index) {
    return std::optional<std::optional<T>>(std::in_place, Reader<T>::Read(args, index));
  }
};

// A canonical positive decimal identifier sent as text.
struct Id {
  static constexpr std::string_view kPageType = "string";
  int64_t value = 0;
  static std::optional<Id> Read(const nlohmann::json& args, size_t index) {
    std::optional<std::string> text = StringArg(args, index);
    if (!text) return std::nullopt;
    auto number = WorkspaceNumber(*text, false);
    if (!number) return std::nullopt;
    return Id{*number};
  }
};

// Identifiers sent as canonical positive decimal texts, each at most once,
// in the order given; else the text of the first that does not read, or
// `repeated` for the first that an earlier one already named.
inline Result<std::vector<int64_t>> DistinctIds(const std::vector<std::string>& id_texts,
                                                std::string_view repeated) {
  std::vector<int64_t> ids;
  std::set<int64_t> seen;
  for (const std::string& text : id_texts) {
    auto id = WorkspaceNumber(text, false);
    if (!id) return std::unexpected(id.error());
    if (!seen.insert(*id).second) return std::unexpected(Error::Text(repeated));
    ids.push_back(*id);
  }
  return ids;
}

namespace detail {

// The result and parameter types of a method or of a lambda's call.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class K, class... P>
struct Signature<R (K::*)(P...)> {
  using Result = R;
  using Params = std::tuple<std::decay_t<P>...>;
};
template <class R, class K, class... P>
struct Signature<R (K::*)(P...) const> : Signature<R (K::*)(P...)> {};

// A first parameter std::shared_ptr<net::Context> receives the context of the
// page's call and reads no argument.
template <class Params>
struct SplitContext {
  static constexpr bool kContext = false;
  using Args = Params;
};
template <class... P>
struct SplitContext<std::tuple<std::shared_ptr<net::Context>, P...>> {
  static constexpr bool kContext = true;
  using Args = std::tuple<P...>;
};

template <class T>
void ReadOne(std::optional<T>& out, const nlohmann::json& args, size_t index, const Rule& rule,
             std::optional<std::string_view>& failed) {
  out = Reader<T>::Read(args, index);
  if (out) return;
  if constexpr (!std::is_same_v<T, std::string_view>) {
    if (rule.fallback()) out = Reader<T>::Read(nlohmann::json::array({*rule.fallback()}), 0);
  }
  if (!out) failed = rule.text();
}

template <class R, bool kContext, class Call, class... A, size_t... I>
OpResult Run(const Call& call, const std::shared_ptr<net::Context>& ctx,
             const std::vector<Rule>& rules, const nlohmann::json& args, std::tuple<A...>*,
             std::index_sequence<I...>) {
  std::tuple<std::optional<A>...> read;
  // The first argument that does not read names the text; the ones after
  // it are not read.
  std::optional<std::string_view> failed;
  ((failed ? void() : ReadOne<A>(std::get<I>(read), args, I, rules[I], failed)), ...);
  if (failed) return Fail(*failed);
  auto invoke = [&]() -> R {
    if constexpr (kContext) {
      return call(ctx, *std::move(std::get<I>(read))...);
    } else {
      return call(*std::move(std::get<I>(read))...);
    }
  };
  if constexpr (std::is_void_v<R>) {
    invoke();
    return nullptr;
  } else {
    static_assert(std::is_same_v<R, OpResult>, "an operation answers with OpResult or nothing");
    return invoke();
  }
}

}  // namespace detail

// Puts an area's operations into the operation table. Each operation is a
// method of the area, or a lambda, whose parameters are the page's
// positional arguments in order; each argument is read by its parameter's
// type (Reader) and the method runs when every argument reads. Otherwise
// the page gets the text of the rule of the first argument that did not.
// A method that answers nothing answers the page with JSON null.
//
//   opargs::Registrar bind(this, ops);
//   bind("WorkspaceFollow", &People::WorkspaceFollow, texts::kInvalidNumber);
//   bind("WorkspaceMembers", &ChatManagement::WorkspaceMembers,
//        {texts::kSelectConversation, texts::kInvalidNumber});
//   bind("WorkspaceBookmarks", &Bookmarks::WorkspaceBookmarks, Rule::Or(""));
//
// One rule covers every argument; a shorter list's last rule covers the
// remaining ones.
template <class C>
class Registrar {
 public:
  Registrar(C* self, std::vector<Operation>& ops) : self_(self), ops_(ops) {}

  template <class Fn>
  void operator()(const char* name, Fn fn, Rule rule = {}) {
    Add(name, std::move(fn), std::vector<Rule>{std::move(rule)});
  }
  template <class Fn>
  void operator()(const char* name, Fn fn, std::initializer_list<Rule> rules) {
    Add(name, std::move(fn), std::vector<Rule>(rules));
  }

 private:
  template <class Fn>
  void Add(const char* name, Fn fn, std::vector<Rule> rules) {
    if constexpr (std::is_member_function_pointer_v<Fn>) {
      using Sig = detail::Signature<Fn>;
      C* self = self_;
      Push<Sig>(
          name,
          [self, fn](auto&&... a) ->
          typename Sig::Result { return (self->*fn)(std::forward<decltype(a)>(a)...); },
          std::move(rules));
    } else {
      Push<detail::Signature<Fn>>(name, std::move(fn), std::move(rules));
    }
  }

  template <class Sig, class Call>
  void Push(const char* name, Call call, std::vector<Rule> rules) {
    using Split = detail::SplitContext<typename Sig::Params>;
    using Args = typename Split::Args;
    constexpr size_t kCount = std::tuple_size_v<Args>;
    const Rule last = rules.empty() ? Rule() : rules.back();
    rules.resize(kCount, last);
    ops_.push_back({name, PageTypes(static_cast<Args*>(nullptr)),
                    [call = std::move(call), rules = std::move(rules)](
                        std::shared_ptr<net::Context> ctx, const nlohmann::json& args) -> OpResult {
                      return detail::Run<typename Sig::Result, Split::kContext>(
                          call, ctx, rules, args, static_cast<Args*>(nullptr),
                          std::make_index_sequence<kCount>{});
                    }});
  }

  template <class... A>
  static std::vector<std::string> PageTypes(std::tuple<A...>*) {
    return {std::string(Reader<A>::kPageType)...};
  }

  C* self_;
  std::vector<Operation>& ops_;
};

}  // namespace chat::opargs

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_OP_HELPERS_H_
