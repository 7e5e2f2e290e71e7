// What the histories of messages and of thread replies share: the window
// of rows around one target, and the list of a text's earlier versions.
#ifndef CORVA_TESTING_LOCALSERVICE_HISTORY_H_
#define CORVA_TESTING_LOCALSERVICE_HISTORY_H_

#include <google/protobuf/repeated_ptr_field.h>
#include <google/protobuf/timestamp.pb.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/v1/types.pb.h"

namespace corva::localservice {

// The rows around the one at `pos` of `size` rows, oldest first: [from, pos)
// before it and (pos, to) after it, `before` and `after` rows at most (each
// clamped to 0..100).
struct AroundWindow {
  size_t from = 0;
  size_t to = 0;
  bool more_before = false;  // older rows precede the window
  bool more_after = false;   // newer rows follow it
};
AroundWindow AroundPage(size_t size, size_t pos, int before, int after);

// Writes the sides of the window `w` around `rows[pos]` into `page`, an
// answer of a ...Around call: each row before the target into `before` and
// each after it into `after`, oldest first, by `view(row, out)`; whether
// more rows lie beyond; and as cursors the ids that `id(row)` gives the
// window's first and last rows. The target itself is the caller's to write.
template <class Row, class Out, class Page, class View, class Id>
void PutAroundSides(const std::vector<const Row*>& rows, size_t pos, const AroundWindow& w,
                    View view, Id id, google::protobuf::RepeatedPtrField<Out>* before,
                    google::protobuf::RepeatedPtrField<Out>* after, Page* page) {
  for (size_t i = w.from; i < pos; ++i) view(*rows[i], before->Add());
  for (size_t i = pos + 1; i < w.to; ++i) view(*rows[i], after->Add());
  page->set_has_more_before(w.more_before);
  page->set_has_more_after(w.more_after);
  page->set_older_cursor(std::to_string(id(*rows[w.from])));
  page->set_newer_cursor(std::to_string(id(*rows[w.to - 1])));
}

// The version that a text stands at now, as its edit history lists it:
// dated by its last edit, or by `created` while it has none.
template <class Text>
api::v1::MessageEdit CurrentVersion(const Text& text, const google::protobuf::Timestamp& created) {
  api::v1::MessageEdit version;
  version.set_revision(text.edit_revision());
  version.set_content(text.content());
  *version.mutable_edited_at() = text.has_edited_at() ? text.edited_at() : created;
  return version;
}

// One page of a text's versions, newest first: `current`, then `earlier`
// (stored oldest first). With `before_revision` > 0 only the versions older
// than it; `limit` at most. Returns whether more versions follow the page.
bool ListVersions(const api::v1::MessageEdit& current,
                  const std::vector<api::v1::MessageEdit>& earlier, int64_t before_revision,
                  int limit, google::protobuf::RepeatedPtrField<api::v1::MessageEdit>* out);

// INVALID_ARGUMENT unless an edited text has 1 to 40000 bytes, not all
// white space.
grpc::Status CheckEditedContent(const std::string& content);

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_HISTORY_H_
