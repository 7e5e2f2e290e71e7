// Stand-ins for the areas that the session core starts but does not own.
// The live stream and the thread subscription replace these when they land
// (delete the matching function here).
#include "desktop-app/internal/chat/client.h"

namespace chat {

void Client::streamTask(std::shared_ptr<Context>, uint64_t) {}

void Client::threadSubscriptionTask() {}

}  // namespace chat
