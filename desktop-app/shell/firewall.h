// The exception firewall of every callback that GLib, GTK, GIO or WebKit
// calls: nothing may unwind into their C frames (that ends the process), so
// a callback that throws is caught there, the exception is logged, and the
// program carries on as if the callback had returned its empty value.
//
//   g_signal_connect(button, "clicked", G_CALLBACK(Guarded([](GtkButton*, gpointer self) {
//                      static_cast<Window*>(self)->ReloadPage();
//                    })), this);
#ifndef CORVAMESH_DESKTOP_APP_SHELL_FIREWALL_H_
#define CORVAMESH_DESKTOP_APP_SHELL_FIREWALL_H_

#include <string_view>
#include <type_traits>

namespace shell {

// Logs the exception being handled, naming `where` it was caught. Call it
// only inside a catch block.
void LogCaught(std::string_view where) noexcept;

// The value Guarded returns when the callback throws, by default.
struct ZeroValue {};

namespace firewall_internal {

template <auto kOnThrow, typename R>
R OnThrow() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<std::remove_cv_t<decltype(kOnThrow)>, ZeroValue>) {
    return R{};
  } else {
    return static_cast<R>(kOnThrow);
  }
}

template <auto kOnThrow, typename Fn, typename R, typename... Args>
R Trampoline(Args... args) noexcept {
  try {
    return Fn{}(args...);
  } catch (...) {
    LogCaught("callback");
    return OnThrow<kOnThrow, R>();
  }
}

template <auto kOnThrow, typename Fn, typename R, typename... Args>
constexpr auto Wrap(R (Fn::*)(Args...) const) {
  return &Trampoline<kOnThrow, Fn, R, Args...>;
}

template <auto kFn>
struct Call {
  template <typename... Args>
  auto operator()(Args... args) const {
    return kFn(args...);
  }
};

template <auto kOnThrow, auto kFn, typename R, typename... Args>
constexpr auto WrapFunction(R (*)(Args...)) {
  return &Trampoline<kOnThrow, Call<kFn>, R, Args...>;
}

}  // namespace firewall_internal

// A plain function pointer with the signature of the captureless lambda
// `fn` that runs it behind the firewall: for G_CALLBACK, GSourceFunc,
// GAsyncReadyCallback and the like. A callback that returns a value
// returns `kOnThrow` when it throws: by default its zero value (FALSE,
// G_SOURCE_REMOVE, null); a handler whose zero value would let the default
// action through names the safe one (e.g. Guarded<TRUE>).
template <auto kOnThrow = ZeroValue{}, typename Fn>
constexpr auto Guarded(Fn) {
  static_assert(std::is_empty_v<Fn> && std::is_default_constructible_v<Fn>,
                "Guarded takes a lambda without captures");
  return firewall_internal::Wrap<kOnThrow, Fn>(&Fn::operator());
}

// The same for a plain function: Guarded<&OnChanged>().
template <auto kFn, auto kOnThrow = ZeroValue{}>
constexpr auto Guarded() {
  return firewall_internal::WrapFunction<kOnThrow, kFn>(kFn);
}

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_FIREWALL_H_
