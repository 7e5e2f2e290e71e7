#include "desktop-app/badge.h"

namespace corva {

std::optional<std::string> Badge::Text(int count) {
  if (count <= 0) return std::nullopt;
  if (count < 100) return std::to_string(count);
  return "99+";
}

void Badge::Set(int count) {
  if (!enabled()) return;
  if (auto text = Text(count)) {
    (void)platform()->SetBadge(*text);
  } else {
    (void)platform()->RemoveBadge();
  }
}

}  // namespace corva
