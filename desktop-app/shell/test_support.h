// Stand-in methods for the tests of the shell and the bridge's fuzz target.
//
// Header-only: it is compiled into the tests, never into the program.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_TEST_SUPPORT_H_
#define CORVAMESH_DESKTOP_APP_SHELL_TEST_SUPPORT_H_

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop-app/shell/service.h"
#include "internal/status/status.h"

namespace shell::testing {

// A method that waits until its call is cancelled, then fails with
// "cancelled".
inline MethodResult Block(const nlohmann::json&, CallToken& token) {
  auto cancelled = std::make_shared<std::promise<void>>();
  token.OnCancel([cancelled] { cancelled->set_value(); });
  cancelled->get_future().wait();
  return corva::Unexpected(std::string("cancelled"));
}

}  // namespace shell::testing

#endif  // CORVAMESH_DESKTOP_APP_SHELL_TEST_SUPPORT_H_
