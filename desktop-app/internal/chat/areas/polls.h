// Polls: reading, voting, closing and creating.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_POLLS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_POLLS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Polls : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // DesktopPoll. texts::kSignIn without a session, before any other check;
  // texts::kInvalidNumber; texts::kPollUnavailable.
  OpResult Poll(const std::string& poll_id);
  // Votes (or takes votes back, an empty list allowed) and answers with the
  // poll as it is afterwards. texts::kChooseOptions,
  // texts::kDuplicatePollOption.
  OpResult VotePoll(const std::string& poll_id, const std::vector<std::string>& option_ids,
                    bool remove);
  // Closes the poll and answers with it.
  OpResult CloseDesktopPoll(const std::string& poll_id);
  // Creates a poll that expires `hours` after the request is built (again on a
  // retry). texts::kPollRange, texts::kPollOptionLength,
  // texts::kPollIncomplete.
  OpResult CreateDesktopPoll(const std::string& chat_id, const std::string& question,
                             const std::vector<std::string>& options, bool multiple, bool anonymous,
                             bool results_before_voting, int64_t hours);

 private:
  // One poll through `Call` for the session `generation`: its DesktopPoll, or
  // texts::kPollUnavailable when the answer has none.
  OpResult PollAt(int64_t poll_id, uint64_t generation);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_POLLS_H_
