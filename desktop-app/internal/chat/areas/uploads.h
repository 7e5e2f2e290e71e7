// Attachments: uploading a file and sending messages with files.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_UPLOADS_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_UPLOADS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/internal/chat/areas/area.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/session.h"

namespace chat {

class Uploads : public Area {
 public:
  using Area::Area;

  void Register(std::vector<Operation>& ops) override;

  // Uploads one file given as padded standard base64 and answers with its
  // Attachment. Checks: texts::kSelectConversation, texts::kInvalidFilename,
  // the size text of the file's policy (texts::kUploadSize,
  // texts::kZipUploadSize; the base64 length is checked before decoding),
  // texts::kInvalidFileType. Then GetFileUploadUrl, one PUT of the bytes to the
  // storage URL (Options::upload_transport or a fresh one; 120 s, no redirects,
  // no proxy, tied to the session) and CompleteFileUpload. Failures:
  // texts::kSignIn (no session, or it changed on the way),
  // texts::kUnsupportedDestination, texts::kUploadIncomplete,
  // texts::kUploadHeaders (nothing is sent), texts::kUploadUnprepared,
  // texts::kUploadNotCompleted, texts::kUploadRejected. `content` is only read,
  // never copied: it may be tens of megabytes.
  OpResult UploadAttachment(const std::string& chat_id, const std::string& file_name,
                            const std::string& media_type, std::string_view content);
  // Sends a message (empty parent) or thread reply with up to 10 uploaded files
  // and answers with its Message. texts::kSelectConversation,
  // texts::kMessageTooLong, texts::kEnterTextOrFiles, texts::kInvalidNumber,
  // texts::kDuplicateAttachment, texts::kFilesReplyIncomplete,
  // texts::kFilesMessageIncomplete.
  OpResult SendFiles(const std::string& chat_id, const std::string& parent_id,
                     const std::string& text, const std::vector<std::string>& file_ids);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_AREAS_UPLOADS_H_
