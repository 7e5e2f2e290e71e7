// Account security: sessions, linked providers and deletion.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SECURITY_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SECURITY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Security : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // The account's sessions (DesktopSession list), linked sign-in providers
  // (DesktopLinkedAccount list) and deletion status (DesktopDeletion).
  OpResult AccountSessions();
  OpResult LinkedAccounts();
  OpResult AccountDeletionStatus();
  // "revoke" (target: a session id), "revoke-others", "unlink" (target:
  // "google", "apple" or "email"), "request-delete", "cancel-delete" for the
  // signed-in account `user_id`. JSON null. texts::kInvalidNumber,
  // texts::kUnsupportedProvider, texts::kUnexpectedSecurityTarget,
  // texts::kUnknownSecurityAction; an answer that does not confirm the action,
  // or another account's id, gives texts::kSomethingWrong and, for the id,
  // sends nothing.
  OpResult AccountSecurityAction(const std::string& user_id, const std::string& action,
                                 const std::string& target);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_SECURITY_H_
