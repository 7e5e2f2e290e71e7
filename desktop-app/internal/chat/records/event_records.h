// What the session does with one event of the live stream: the page event it
// emits, the desktop notification it may show and whether the event ends the
// session. Built without side effects, so the stream's dispatch only acts on
// the answer and the step can be tested and fuzzed on its own.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_EVENT_RECORDS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_EVENT_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/v1/stream_service.pb.h"
#include "desktop-app/internal/chat/records/shared_records.h"

namespace chat {

// One event for the page: its name ("chat:message", "chat:changed", …) and
// its payload, a JSON object.
struct PageEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// A desktop notification for someone else's new message or thread reply.
// Whether the page has it open is for the caller to decide: the thread
// `message.thread_id` when `in_thread`, else the conversation
// `message.chat_id`.
struct EventNotification {
  NewMessage message;
  bool in_thread = false;
};

// Everything the dispatch does for one event; all empty for an event that
// changes nothing the page shows.
struct StreamEventAction {
  std::optional<PageEvent> page;
  std::optional<EventNotification> notification;
  // The event revoked this device's session.
  bool ends_session = false;
};

// The action for `event` received by user `me` on device `device_id`.
StreamEventAction StreamEventActions(const api::v1::ChatEventResponse& event, int64_t me,
                                     const std::string& device_id);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_RECORDS_EVENT_RECORDS_H_
