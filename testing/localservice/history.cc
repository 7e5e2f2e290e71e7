/*
 * Works out page bounds and version lists over rows that the caller already holds, and checks the
 * text of an edit; nothing here keeps state of its own or takes a lock.
 */
#include "testing/localservice/history.h"

#include <algorithm>

#include "testing/localservice/core.h"

namespace corva::localservice {

AroundWindow AroundPage(size_t size, size_t pos, int before, int after) {
  const size_t back = static_cast<size_t>(std::clamp(before, 0, 100));
  const size_t ahead = static_cast<size_t>(std::clamp(after, 0, 100));
  AroundWindow w;
  // size_t is unsigned, so `pos - back` would wrap near the start: pos 2 with back 5 gives 0.
  w.from = pos >= back ? pos - back : 0;
  w.to = std::min(size, pos + 1 + ahead);
  w.more_before = w.from > 0;
  w.more_after = w.to < size;
  return w;
}

bool ListVersions(const api::v1::MessageEdit& current,
                  const std::vector<api::v1::MessageEdit>& earlier, int64_t before_revision,
                  int limit, google::protobuf::RepeatedPtrField<api::v1::MessageEdit>* out) {
  std::vector<const api::v1::MessageEdit*> versions{&current};
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) versions.push_back(&*it);
  std::vector<const api::v1::MessageEdit*> older;
  for (const api::v1::MessageEdit* v : versions) {
    if (before_revision <= 0 || v->revision() < before_revision) older.push_back(v);
  }
  // With 5 versions left and a limit of 2, two are copied and the answer is true.
  const size_t end = std::min(older.size(), static_cast<size_t>(limit));
  for (size_t i = 0; i < end; ++i) *out->Add() = *older[i];
  return end < older.size();
}

grpc::Status CheckEditedContent(const std::string& content) {
  // The upper limit counts the untrimmed bytes, so white space around the text uses it up too.
  if (Trim(content).empty() || content.size() > 40000) {
    return Error(grpc::StatusCode::INVALID_ARGUMENT, "content must have 1 to 40000 bytes");
  }
  return grpc::Status::OK;
}

}  // namespace corva::localservice
