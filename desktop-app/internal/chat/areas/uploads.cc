// Attachments: one file from the page registered with the service, sent to
// storage with one PUT and completed; and the message or thread reply that
// carries uploaded files.
#include <grpcpp/grpcpp.h>

#include <openssl/sha.h>

#include "api/v1/file_service.grpc.pb.h"
#include "api/v1/message_service.grpc.pb.h"
#include "api/v1/thread_service.grpc.pb.h"
#include "desktop-app/internal/chat/areas/uploads.h"
#include "desktop-app/internal/chat/base/helpers.h"
#include "desktop-app/internal/chat/base/ids.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/core/args.h"
#include "desktop-app/internal/chat/core/op_helpers.h"
#include "desktop-app/internal/chat/media/sniff.h"
#include "desktop-app/internal/chat/media/upload_checks.h"
#include "desktop-app/internal/chat/records/records.h"
#include "desktop-app/internal/net/https.h"
#include "internal/messagecontent/messagecontent.h"

namespace chat {

using namespace opargs;

namespace {

namespace v1 = api::v1;

constexpr std::chrono::milliseconds kPutTimeout{120'000};
// Storage's answer is never used; a little of it is read so that the
// connection ends cleanly, no more.
constexpr size_t kStorageAnswerBytes = 4096;
constexpr char kClientPlatform[] = "desktop";
constexpr char kClientVersion[] = "0.2.0";
// Counted in bytes, not characters: 85 characters of three UTF-8 bytes each already fill it.
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kMaxFilesPerMessage = 10;

// Gives 64 lower-case digits for the 32 bytes of the digest. The length is passed along with the
// data, so zero bytes in a file are hashed like any others.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    // The high half goes first: the byte 0xA7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

// Never fails: a type outside the three groups, such as application/pdf or text/plain, is a
// document. The prefixes are matched in lower case only, so pass the parsed type and not the
// page's raw text.
v1::FileType FileTypeOf(std::string_view media_type) {
  if (media_type.starts_with("image/")) return v1::FILE_TYPE_IMAGE;
  if (media_type.starts_with("video/")) return v1::FILE_TYPE_VIDEO;
  if (media_type.starts_with("audio/")) return v1::FILE_TYPE_AUDIO;
  return v1::FILE_TYPE_DOCUMENT;
}

bool ValidFileName(std::string_view name) {
  // The length 5 is needed because the set contains a zero byte. Without it the view would end
  // there, and only the two slashes would be refused while zero bytes and line breaks got through.
  return !name.empty() && name.size() <= kMaxFileNameBytes &&
         name.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

}  // namespace

void Uploads::Register(std::vector<Operation>& ops) {
  Registrar bind(this, ops);
  // The content is read in place: it is the whole file in base64. Content
  // of another type gets the size text of the file's policy.
  bind("UploadAttachment",
       [this](const std::string& chat_id, const std::string& file_name,
              const std::string& media_type, std::optional<std::string_view> content) -> OpResult {
         if (!content) return Fail(DesktopUploadPolicy(file_name, media_type).size_text);
         return UploadAttachment(chat_id, file_name, media_type, *content);
       },
       {texts::kSelectConversation, texts::kInvalidFilename, texts::kInvalidFileType});
  // One text per argument, in order: chat, parent, text, file ids.
  bind("SendFiles", &Uploads::SendFiles,
       {texts::kSelectConversation, texts::kInvalidNumber, texts::kMessageTooLong,
        texts::kInvalidNumber});
}

// Checks and decodes the file locally, then makes three network steps in a fixed order: register,
// PUT, complete. The first failure ends the upload with its text and nothing is undone, so a file
// whose PUT failed stays registered but is never completed by this call. Blocks for the whole of
// it.
OpResult Uploads::UploadAttachment(const std::string& chat_id, const std::string& file_name,
                                   const std::string& media_type, std::string_view content) {
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  if (!ValidFileName(file_name)) return Fail(texts::kInvalidFilename);
  const UploadPolicy policy = DesktopUploadPolicy(file_name, media_type);

  // The length first: an oversized file is refused before it is decoded.
  if (content.size() > Base64Length(policy.max_bytes)) return Fail(policy.size_text);
  auto bytes = DecodeStrictBase64(content);
  // The decoded size is tested again because base64 works in groups of 3 bytes: 16 characters are
  // needed for 10 bytes but can hold 12, so the length test alone would let a file pass slightly
  // over the limit. An empty file gets the same text.
  if (!bytes || bytes->empty() || bytes->size() > policy.max_bytes) return Fail(policy.size_text);

  // The policy's type wins; the bytes are sniffed only when it names none. Either one must then
  // parse. The result is used for the file type, both type fields of the request and the storage
  // headers, so that these agree.
  auto parsed =
      ParseMediaType(policy.media_type.empty() ? SniffContentType(*bytes) : policy.media_type);
  if (!parsed) return Fail(texts::kInvalidFileType);
  const std::string& type = *parsed;
  // Hash and size must be taken here, since the bytes are moved into the PUT further down.
  const std::string hash = Sha256Hex(*bytes);
  const auto size = static_cast<int64_t>(bytes->size());

  // Taken after the local checks, so a bad file is refused even without a session. Its generation
  // ties the later steps to the session that the upload began with.
  auto snap = core_.TakeSnapshot();
  if (!snap) return Fail(snap.error());
  const uint64_t generation = snap->generation;

  // Register the upload.
  v1::GetFileUploadUrlRequest request;
  request.set_file_type(FileTypeOf(type));
  request.set_original_filename(file_name);
  request.set_mime_type(type);
  request.set_file_size(size);
  request.set_chat_id(chat_id);
  // Repeats the name, type and size of the request itself; both are filled from the same variables
  // so that they cannot differ.
  v1::FileMetadata* metadata = request.mutable_metadata();
  metadata->set_original_filename(file_name);
  metadata->set_mime_type(type);
  metadata->set_file_size(size);
  metadata->set_file_hash(hash);
  metadata->set_client_platform(kClientPlatform);
  metadata->set_client_version(kClientVersion);
  v1::GetFileUploadUrlResponse registered;
  auto result =
      CallUnaryAt(core_, generation, &v1::FileService::Stub::GetFileUploadUrl, request, registered);
  if (!result) return Fail(result.error());
  // The destination comes from the service's answer, so it is checked before any byte of the file
  // is sent to it.
  if (!ValidStorageUpload(registered.upload_url())) return Fail(texts::kUnsupportedDestination);
  const std::string file_id = registered.file_id();
  // Checked before the PUT, so that no file is sent under an id that could not be completed. The
  // canonical form matters as well: the id is compared as text at the end, where "007" would not
  // equal "7".
  if (!WorkspaceNumber(file_id, false)) return Fail(texts::kUploadIncomplete);

  // The PUT. Its headers come partly from the service's answer, which is
  // checked in full before anything is sent.
  const std::map<std::string, std::string> upload_headers(registered.upload_headers().begin(),
                                                          registered.upload_headers().end());
  auto headers = StorageHeaders(type, upload_headers);
  if (!headers) return Fail(texts::kUploadHeaders);
  net::HttpRequest put;
  put.method = "PUT";
  put.url = registered.upload_url();
  put.headers = *std::move(headers);
  // Leaves `bytes` without its content; nothing below may read it.
  put.body = *std::move(bytes);
  put.timeout = kPutTimeout;
  put.max_response_bytes = kStorageAnswerBytes;
  put.truncate_body = true;
  put.no_proxy = true;
  // The PUT does not go through CallUnaryAt, so the session is checked by hand on both sides of
  // it: here before the file leaves, and again afterwards, because the transfer may take up to two
  // minutes.
  if (auto current = core_.AuthCurrent(generation, {}); !current) return Fail(current.error());

  // A transport of its own unless one was injected; it keeps no
  // connection once the upload ends.
  std::shared_ptr<net::HttpsTransport> transport =
      core_.options().upload_transport ? core_.options().upload_transport : net::NewCurlTransport();
  net::HttpResult answer = transport->Do(snap->session, put);
  // No answer to judge: the request failed in the transport. One that the transport reports as a
  // bad request gets a text of its own; a status from storage is judged below.
  if (!answer) {
    return Fail(answer.error().kind == net::HttpErrorKind::kBadRequest
                    ? texts::kUploadUnprepared
                    : texts::kUploadNotCompleted);
  }
  // Only 2xx counts as stored. A redirect such as 307 is a rejection too, as the file has not
  // reached its place.
  if (answer->status < 200 || answer->status > 299) return Fail(texts::kUploadRejected);
  if (auto current = core_.AuthCurrent(generation, {}); !current) return Fail(current.error());

  // Complete it.
  v1::CompleteFileUploadRequest complete;
  complete.set_file_id(file_id);
  v1::CompleteFileUploadResponse completed;
  // Reached only after storage accepted the bytes, so the service is never told to complete a file
  // whose PUT failed.
  result = CallUnaryAt(core_, generation, &v1::FileService::Stub::CompleteFileUpload, complete,
                       completed);
  if (!result) return Fail(result.error());
  // The answer must be about the file registered above. Its id is turned into decimal text to
  // compare with the registered one; a missing file or another id fails the upload instead of
  // giving the page a wrong attachment.
  if (!completed.has_file() || DecimalOrEmpty(completed.file().id()) != file_id) {
    return Fail(texts::kUploadIncomplete);
  }
  // ToAttachments works on a repeated field, so the one file is wrapped in a list and its record
  // taken out again.
  google::protobuf::RepeatedPtrField<v1::FileAttachment> one;
  *one.Add() = completed.file();
  return ToAttachments(one).at(0);
}

// Sends to a thread when `parent_id` is non-empty, else to the conversation itself. All the
// arguments are checked before the one call that sends, so a refused argument sends nothing.
OpResult Uploads::SendFiles(const std::string& chat_id, const std::string& parent_id,
                            const std::string& text, const std::vector<std::string>& file_ids) {
  if (!messagecontent::Trimmed(chat_id)) return Fail(texts::kSelectConversation);
  if (!messagecontent::Fits(text)) return Fail(texts::kMessageTooLong);
  // Text may be blank when there are files, and files may be absent when there is text. Ten files
  // pass; eleven get the same text as an empty message.
  if ((messagecontent::Blank(text) && file_ids.empty()) || file_ids.size() > kMaxFilesPerMessage) {
    return Fail(texts::kEnterTextOrFiles);
  }
  // Turns the ids into numbers for the requests and refuses a file that is listed twice.
  auto ids = DistinctIds(file_ids, texts::kDuplicateAttachment);
  if (!ids) return Fail(ids.error());
  // Read once before sending, so that the sender in the request and the user that the returned
  // record is built for are the same.
  const int64_t me = core_.Now().user_id;

  if (!parent_id.empty()) {
    auto parent = WorkspaceNumber(parent_id, false);
    // A parent that is no valid number fails the call; it does not fall back to a message in the
    // conversation.
    if (!parent) return Fail(parent.error());
    v1::SendThreadReplyResponse response;
    v1::SendThreadReplyRequest request;
    request.set_chat_id(chat_id);
    request.set_parent_message_id(*parent);
    request.set_content(text);
    for (int64_t id : *ids) request.add_file_attachment_ids(id);
    auto result = CallUnary(core_, &v1::ThreadService::Stub::SendThreadReply, request, response);
    if (!result) return Fail(result.error());
    // The call itself succeeded, so the reply may exist already; sending again on this text could
    // post it twice.
    if (!response.has_reply()) return Fail(texts::kFilesReplyIncomplete);
    return ToReply(response.reply(), chat_id, me);
  }

  v1::SendMessageResponse response;
  v1::SendMessageRequest request;
  request.set_chat_id(chat_id);
  request.set_content(text);
  // The message request names its sender, while the thread reply above has none set.
  request.set_sender_id(me);
  for (int64_t id : *ids) request.add_file_attachment_ids(id);
  auto result = CallUnary(core_, &v1::MessageService::Stub::SendMessage, request, response);
  if (!result) return Fail(result.error());
  // As for the reply: the service accepted the message, and only its record is lacking in the
  // answer.
  if (!response.has_message()) return Fail(texts::kFilesMessageIncomplete);
  return ToMessage(response.message(), me);
}

}  // namespace chat
