// Operation ids: the page addresses each bound method by the 32-bit FNV-1a
// hash of its qualified name "<package>.<Type>.<Method>". The page build
// computes the same ids from bindings.json.
#ifndef CORVAMESH_DESKTOP_APP_SHELL_OPERATION_ID_H_
#define CORVAMESH_DESKTOP_APP_SHELL_OPERATION_ID_H_

#include <cstdint>
#include <string_view>

namespace shell {

constexpr uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

static_assert(Fnv1a32("main.Updates.Status") == 3410801660u);

}  // namespace shell

#endif  // CORVAMESH_DESKTOP_APP_SHELL_OPERATION_ID_H_
