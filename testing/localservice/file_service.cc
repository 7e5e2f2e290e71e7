// FileService: presigned upload addresses, upload completion and file
// lookup. The bytes themselves arrive at the storage receiver (storage.cc).
#include "api/v1/file_service.grpc.pb.h"
#include "testing/localservice/services.h"

namespace corva::localservice {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;
namespace v1 = api::v1;

// The limit is inclusive: exactly 104857600 bytes is accepted, one more is refused.
constexpr int64_t kMaxUploadBytes = 100LL * 1024 * 1024;

// A file passes through three states: GetFileUploadUrl records it as pending, its uploaded flag
// must be set once the bytes have arrived, and CompleteFileUpload then makes it visible to
// GetFile. The record in the shared state's files ties these steps together.
class FileServiceImpl final : public ServiceImpl<v1::FileService> {
 public:
  FileServiceImpl(Core* core, std::string storage_origin)
      : ServiceImpl(core), origin_(std::move(storage_origin)) {}

  Status GetFileUploadUrl(ServerContext* ctx, const v1::GetFileUploadUrlRequest* req,
                          v1::GetFileUploadUrlResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      Chat* chat = nullptr;
      if (req->has_chat_id()) {
        if (Status st = MemberChat(c, req->chat_id(), &chat); !st.ok()) return st;
      }
      if (req->file_size() <= 0 || req->file_size() > kMaxUploadBytes) {
        return Error(StatusCode::INVALID_ARGUMENT, "file size out of range");
      }
      if (Trim(req->original_filename()).empty()) {
        return Error(StatusCode::INVALID_ARGUMENT, "file name required");
      }
      StoredFile f;
      f.owner_id = c.user_id;
      f.chat_id = req->chat_id();
      // The secret is kept in the record and also goes into the upload address as its signature,
      // so both sides hold the same value.
      f.upload_secret = RandomToken("sig");
      v1::FileAttachment& a = f.file;
      a.set_id(c.state.NextId());
      a.set_user_id(c.user_id);
      a.set_file_type(req->file_type() == v1::FILE_TYPE_UNSPECIFIED ? v1::FILE_TYPE_OTHER
                                                                    : req->file_type());
      *a.mutable_metadata() = req->metadata();
      // These three come after the copy of the client's metadata, so the request's own name, type
      // and size win over whatever the metadata said.
      a.mutable_metadata()->set_original_filename(req->original_filename());
      a.mutable_metadata()->set_mime_type(req->mime_type());
      a.mutable_metadata()->set_file_size(req->file_size());
      a.set_processing_status(v1::PROCESSING_STATUS_PENDING);
      SetTimestamp(a.mutable_created_at(), c.state.Now());
      *a.mutable_updated_at() = a.created_at();
      if (req->has_chat_id()) a.set_chat_id(req->chat_id());
      std::string id = std::to_string(a.id());
      resp->set_upload_url(Origin() + "/uploads/" + id + "?X-Amz-Signature=" + f.upload_secret);
      resp->set_file_id(id);
      (*resp->mutable_upload_headers())["Content-Type"] =
          req->mime_type().empty() ? "application/octet-stream" : req->mime_type();
      (*resp->mutable_upload_headers())["x-amz-meta-file-id"] = id;
      SetTimestamp(resp->mutable_expiration(), c.state.Now() + std::chrono::minutes(15));
      // This has to come last: a refers into f, which is moved away here, so neither may be used
      // afterwards.
      c.state.files().emplace(a.id(), std::move(f));
      return Status::OK;
    });
  }

  Status CompleteFileUpload(ServerContext* ctx, const v1::CompleteFileUploadRequest* req,
                            v1::CompleteFileUploadResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      // atoll reads "12abc" or "012" as 12 and text without a number as 0. The comparison below
      // turns the key back into text and so accepts only the exact id that was handed out. A file
      // of another user is answered as not found.
      auto it = c.state.files().find(std::atoll(req->file_id().c_str()));
      if (it == c.state.files().end() || it->second.owner_id != c.user_id ||
          std::to_string(it->first) != req->file_id()) {
        return Error(StatusCode::NOT_FOUND, "no such upload");
      }
      StoredFile& f = it->second;
      // Completion needs the bytes to have arrived. Calling it again on a completed file succeeds
      // and only renews the update time.
      if (!f.uploaded) return Error(StatusCode::FAILED_PRECONDITION, "nothing was uploaded");
      f.completed = true;
      f.file.set_processing_status(v1::PROCESSING_STATUS_COMPLETED);
      f.file.set_storage_url(Origin() + "/files/" + req->file_id());
      SetTimestamp(f.file.mutable_updated_at(), c.state.Now());
      *resp->mutable_file() = f.file;
      return Status::OK;
    });
  }

  Status GetFile(ServerContext* ctx, const v1::GetFileRequest* req,
                 v1::GetFileResponse* resp) override {
    return ServeUser(ctx, req, resp, [&](Call& c) -> Status {
      auto it = c.state.files().find(req->file_id());
      // Until completion the file is not found even for its owner, so an answer always carries the
      // storage address set there.
      if (it == c.state.files().end() || !it->second.completed) {
        return Error(StatusCode::NOT_FOUND, "no such file");
      }
      Chat* chat = c.state.FindChat(it->second.chat_id);
      // The owner keeps access even after leaving the conversation; others must be active members
      // of it now. If the chat is not found, only the owner gets through, and the null test must
      // come before the membership call.
      if (it->second.owner_id != c.user_id &&
          (chat == nullptr || !chat->IsActiveMember(c.user_id))) {
        return Error(StatusCode::NOT_FOUND, "no such file");
      }
      *resp->mutable_file() = it->second.file;
      resp->set_download_url(it->second.file.storage_url());
      SetTimestamp(resp->mutable_url_expiration(), c.state.Now() + std::chrono::hours(1));
      return Status::OK;
    });
  }

  Status ListUserSharedMedia(ServerContext* ctx, const v1::ListUserSharedMediaRequest* req,
                             v1::ListUserSharedMediaResponse* resp) override {
    return Serve(ctx, req, resp, [&](Call& c) { return ListSharedMedia(c, *req, resp); });
  }

 private:
  // The storage origin is known only once the storage receiver listens.
  std::string Origin() const { return origin_; }

  std::string origin_;
};

}  // namespace

// The origin is fixed when the service is made, so the storage receiver must already be listening
// by then; the upload and file addresses are built from it.
std::unique_ptr<grpc::Service> NewFileService(Core* core, std::string storage_origin) {
  return std::make_unique<FileServiceImpl>(core, std::move(storage_origin));
}

}  // namespace corva::localservice
