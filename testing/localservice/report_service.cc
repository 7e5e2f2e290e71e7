// ReportService: reports of messages to moderation, kept with a snapshot of
// the reported messages. The report protocol names conversations by number
// (ChatNumber). BugReportService: the users' bug reports, open until
// someone at the service looks at them.
#include <algorithm>

#include "api/v1/bug_report_service.grpc.pb.h"
#include "api/v1/report_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// The limit is inclusive: a description of exactly 2000 passes and one of 2001 is refused.
constexpr size_t kMaxDescription = 2000;  // code points

// Reports go into the shared community state, appended in order of filing, and not into this
// object. Both reading methods match on the reporter, so a user can neither list nor fetch what
// someone else filed.
class ReportServiceImpl final : public ServiceImpl<v1::ReportService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status ReportMessages(ServerContext* ctx, const v1::ReportMessagesRequest* req,
                        v1::ReportMessagesResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      // chat is set only when the status is OK, so the checks below may use it without testing for
      // null.
      if (Status st = MemberChat(c, ChatIdOf(req->chat_id()), &chat); !st.ok()) return st;
      // Both ends of the enum's range are tested, so a reason numbered above OTHER is refused
      // until this bound is moved.
      if (req->reason() < v1::REPORT_REASON_SPAM || req->reason() > v1::REPORT_REASON_OTHER) {
        return Error(StatusCode::INVALID_ARGUMENT, "reason required");
      }
      if (req->message_ids().empty()) return Error(StatusCode::INVALID_ARGUMENT, "no messages");
      if (CodePoints(req->description()) > kMaxDescription) {
        return Error(StatusCode::INVALID_ARGUMENT, "description too long");
      }
      // The report is built on the side and stored as the last step. A bad message id halfway
      // through the loop therefore leaves nothing behind and uses up no id.
      StoredReport report;
      report.reporter = c.user_id;
      v1::ReportInfo& info = report.info;
      for (int64_t id : req->message_ids()) {
        StoredMessage* m = c.state.FindMessage(id);
        // A message from another conversation gets the same answer as an unknown id, so the caller
        // learns nothing about messages outside the named chat.
        if (m == nullptr || m->base.chat_id() != chat->id) {
          return Error(StatusCode::NOT_FOUND, "no such message");
        }
        // Content and author name are copied as they are now; the report does not follow later
        // changes to the message or the name. An id sent twice gives two entries.
        v1::ReportedMessageInfo* snapshot = info.add_messages();
        snapshot->set_message_id(id);
        snapshot->set_author_id(m->base.sender_id());
        snapshot->set_author_name(c.state.DisplayName(m->base.sender_id()));
        snapshot->set_content_snapshot(m->base.content());
      }
      info.set_id(c.state.NextId());
      info.set_chat_id(req->chat_id());
      if (req->has_thread_parent_message_id()) {
        info.set_thread_parent_message_id(req->thread_parent_message_id());
      }
      info.set_reason(req->reason());
      if (req->has_description()) info.set_description(req->description());
      info.set_status(v1::REPORT_STATUS_PENDING);
      SetTimestamp(info.mutable_created_at(), c.state.Now());
      info.set_chat_title(chat->title);
      // info refers into report, so the id has to be read before the move below.
      resp->set_report_id(info.id());
      c.state.community().reports.push_back(std::move(report));
      return Status::OK;
    });
  }

  Status ListMyReports(ServerContext* ctx, const v1::ListMyReportsRequest* req,
                       v1::ListMyReportsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Newest first; the cursor is the position in that order.
      std::vector<const StoredReport*> mine;
      const auto& all = c.state.community().reports;
      // Reports are appended as they are filed, so walking backwards gives the newest first
      // without a sort.
      for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->reporter == c.user_id) mine.push_back(&*it);
      }
      // A position shifts when a report is filed between two calls. After a page holding reports 5
      // and 4, the cursor is 2; once report 6 arrives, position 2 is report 4 again.
      const PageWindow w = OffsetPage(mine.size(), req->cursor(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) *resp->add_reports() = mine[i]->info;
      resp->set_next_cursor(w.next);
      return Status::OK;
    });
  }

  Status GetMyReport(ServerContext* ctx, const v1::GetMyReportRequest* req,
                     v1::GetMyReportResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (const StoredReport& r : c.state.community().reports) {
        // Someone else's report falls through to NOT_FOUND, exactly like an id that does not
        // exist.
        if (r.reporter == c.user_id && r.info.id() == req->report_id()) {
          *resp->mutable_report() = r.info;
          return Status::OK;
        }
      }
      return Error(StatusCode::NOT_FOUND, "no such report");
    });
  }
};

constexpr size_t kMaxBugDescription = 5000;  // code points

// Unlike message reports, these are held by the service object itself, so they last as long as it
// does.
class BugReportServiceImpl final : public ServiceImpl<v1::BugReportService> {
 public:
  using ServiceImpl::ServiceImpl;

  Status SubmitBugReport(ServerContext* ctx, const v1::SubmitBugReportRequest* req,
                         v1::SubmitBugReportResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      if (req->category() < v1::BUG_REPORT_CATEGORY_BUG ||
          req->category() > v1::BUG_REPORT_CATEGORY_OTHER) {
        return Error(StatusCode::INVALID_ARGUMENT, "category required");
      }
      // Trimming serves only the test for blank text. The length is counted, and the description
      // stored, with its outer blanks.
      if (Trim(req->description()).empty() || CodePoints(req->description()) > kMaxBugDescription) {
        return Error(StatusCode::INVALID_ARGUMENT, "description required");
      }
      v1::BugReport report;
      report.set_id(c.state.NextId());
      report.set_user_id(c.user_id);
      report.set_category(req->category());
      report.set_description(req->description());
      *report.mutable_device_info() = req->device_info();
      report.set_status(v1::BUG_REPORT_STATUS_OPEN);
      // The clock is read once and copied, so a new report has equal created_at and updated_at.
      SetTimestamp(report.mutable_created_at(), c.state.Now());
      *report.mutable_updated_at() = report.created_at();
      *resp->mutable_report() = report;
      // The response took its copy above; after this move report must not be read.
      reports_.push_back(std::move(report));
      return Status::OK;
    });
  }

  Status ListMyBugReports(ServerContext* ctx, const v1::ListMyBugReportsRequest* req,
                          v1::ListMyBugReportsResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // Newest first; the cursor is the position in that order.
      std::vector<const v1::BugReport*> mine;
      for (auto it = reports_.rbegin(); it != reports_.rend(); ++it) {
        if (it->user_id() != c.user_id) continue;
        // Without a status in the request, reports of every status are listed.
        if (req->has_status() && it->status() != req->status()) continue;
        mine.push_back(&*it);
      }
      const PageWindow w = OffsetPage(mine.size(), req->cursor(), req->limit());
      for (size_t i = w.start; i < w.end; ++i) *resp->add_reports() = *mine[i];
      resp->set_next_cursor(w.next);
      // The total covers all pages but respects the status filter: it is the number of matches,
      // not of all the user's reports.
      resp->set_total_count(static_cast<int32_t>(mine.size()));
      return Status::OK;
    });
  }

  Status GetBugReport(ServerContext* ctx, const v1::GetBugReportRequest* req,
                      v1::GetBugReportResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      for (const v1::BugReport& r : reports_) {
        if (r.user_id() == c.user_id && r.id() == req->report_id()) {
          *resp->mutable_report() = r;
          return Status::OK;
        }
      }
      return Error(StatusCode::NOT_FOUND, "no such bug report");
    });
  }

 private:
  // Listing walks this backwards, so new reports must go at the end.
  std::vector<v1::BugReport> reports_;  // oldest first; guarded by Core::mu
};

}  // namespace

std::unique_ptr<grpc::Service> NewReportService(Core* core) {
  return std::make_unique<ReportServiceImpl>(core);
}

std::unique_ptr<grpc::Service> NewBugReportService(Core* core) {
  return std::make_unique<BugReportServiceImpl>(core);
}

}  // namespace corva::localservice
