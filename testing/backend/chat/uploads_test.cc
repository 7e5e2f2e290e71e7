// UploadAttachment and SendFiles against the local service.
#include <gtest/gtest.h>

#include <string>

#include "api/v1/file_service.pb.h"
#include "desktop-app/internal/chat/base/texts.h"
#include "desktop-app/internal/chat/media/upload_checks.h"
#include "testing/backend/ops_fixture.h"

namespace chat::testing {
namespace {

using namespace std::string_literals;
using nlohmann::json;

// Follows an attachment along its whole path: registering it with the service, putting its bytes
// to the storage address in the answer, completing the upload, and naming its id in SendFiles. A
// refusal at one stage must keep the later stages from running, so the tests count calls and
// storage requests as well as reading the error text. Single service answers are edited or
// replaced to provoke a refusal, and a hook on the storage transport can answer the PUT itself. An
// edit has to be set up before the operation that is meant to meet it.
constexpr char kFileService[] = "FileService/GetFileUploadUrl";
constexpr char kComplete[] = "FileService/CompleteFileUpload";

// Standard base64 with padding, three bytes to four characters: "abc" becomes "YWJj". The tests
// need well-formed content as a base for cases that differ in one respect.
std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(Base64Length(bytes.size()));
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through uint8_t first. Where char is signed, a byte such as FF would
    // otherwise widen to a negative value and spoil the bits of its neighbours.
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  // One byte left gives two characters and two padding signs, with the missing low bits as zero:
  // "a" becomes "YQ==".
  if (bytes.size() - i == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    // Two bytes left give three characters and one padding sign: the "lo" at the end of "hello"
    // becomes "bG8=".
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// The s suffix keeps the zero bytes inside the literal; without it the string would end at the
// first one. The signature at the front is what lets the type be found from the bytes.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0"s;

class UploadTest : public OpsTest {
 protected:
  // The content is passed already encoded, so that a test can also hand over base64 that is too
  // long.
  OpResult Upload(const std::string& name, const std::string& type, const std::string& content) {
    return Op("UploadAttachment", json::array({chat_, name, type, content}));
  }
  // Edits the next GetFileUploadUrl answer.
  void EditRegistration(std::function<void(api::v1::GetFileUploadUrlResponse&)> edit) {
    // The edit is captured by value because it runs later, when the next upload registers its
    // file. The cast holds because the handler is tied to the one method that answers with this
    // type.
    service_->ReplyNext(kFileService, 1, [edit](google::protobuf::Message& m) {
      edit(static_cast<api::v1::GetFileUploadUrlResponse&>(m));
    });
  }
  // The bytes that storage holds for a completed upload.
  std::string Stored(const std::string& file_id) {
    // Reads the file back through the storage transport. EXPECT is used because gtest's ASSERT
    // macros need a function that returns void; after a failure the result is an empty string.
    net::HttpRequest get;
    get.url = service_options_.storage_origin + "/files/" + file_id;
    get.max_response_bytes = 64 << 20;
    auto answer = storage_->Do(nullptr, get);
    EXPECT_TRUE(answer) << answer.error().detail;
    return answer ? answer->body : "";
  }
};

TEST_F(UploadTest, ArgumentsAreCheckedInOrderBeforeAnyCall) {
  SignIn();
  struct Case {
    json args;
    std::string_view want;
  };
  // Well-formed content, so that the rows using it can fail only by their other arguments.
  const std::string ok = Base64("hello");
  // The name limit is 255 bytes: 256 are refused here, and 251 plus ".txt" pass in the size test.
  // The s suffix keeps the zero byte in one of the names. Empty content gets the zip text when the
  // name ends in .zip. The malformed contents lack their padding, hold a space, or end in a line
  // break.
  const Case cases[] = {
      {json::array({"", "a.txt", "", ok}), texts::kSelectConversation},
      {json::array({" " + chat_, "a.txt", "", ok}), texts::kSelectConversation},
      {json::array({chat_ + "\n", "a.txt", "", ok}), texts::kSelectConversation},
      {json::array({chat_, "", "", ok}), texts::kInvalidFilename},
      {json::array({chat_, std::string(256, 'a'), "", ok}), texts::kInvalidFilename},
      {json::array({chat_, "dir/a.txt", "", ok}), texts::kInvalidFilename},
      {json::array({chat_, "dir\\a.txt", "", ok}), texts::kInvalidFilename},
      {json::array({chat_, "a\r.txt", "", ok}), texts::kInvalidFilename},
      {json::array({chat_, "a\n.txt", "", ok}), texts::kInvalidFilename},
      {json::array({chat_, "a\0.txt"s, "", ok}), texts::kInvalidFilename},
      {json::array({chat_, "a.txt", "", ""}), texts::kUploadSize},
      {json::array({chat_, "a.zip", "", ""}), texts::kZipUploadSize},
      {json::array({chat_, "a.txt", "", "aGVsbG8"}), texts::kUploadSize},
      {json::array({chat_, "a.txt", "", "aGVs bG8="}), texts::kUploadSize},
      {json::array({chat_, "a.txt", "", "aGVsbG9=\n"}), texts::kUploadSize},
      {json::array({chat_, "a.txt", "text", ok}), texts::kInvalidFileType},
      {json::array({chat_, "a.txt", "text/plain;", ok}), texts::kInvalidFileType},
      {json::array({chat_, "a.txt", "text/pl ain", ok}), texts::kInvalidFileType},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(Op("UploadAttachment", c.args)), c.want) << c.args.dump();
  }
  EXPECT_EQ(Calls(kFileService), 0u);
  EXPECT_TRUE(storage_->Requests().empty());
}

TEST_F(UploadTest, SizeLimitsAtTheirEdges) {
  SignIn();
  struct Case {
    std::string name;
    const char* type;
    size_t bytes;
    std::string_view want;  // empty: uploaded
  };
  // A media type of application/zip is enough to bring in the zip limit, even under the name
  // archive.bin. One byte over that limit gets the zip text, while one byte over the general limit
  // gets the general text, even for a zip.
  const Case cases[] = {
      {"max.bin", "application/octet-stream", kMaxUploadBytes, ""},
      {"over.bin", "application/octet-stream", kMaxUploadBytes + 1, texts::kUploadSize},
      {"ARCHIVE.ZIP", "", kMaxZipUploadBytes, ""},
      {"archive.bin", "application/zip", kMaxZipUploadBytes + 1, texts::kZipUploadSize},
      {"archive.zip", "Application/Zip", kMaxUploadBytes + 1, texts::kUploadSize},
      {std::string(251, 'n') + ".txt", "text/plain", 1, ""},
  };
  for (const Case& c : cases) {
    // The limits count the decoded bytes, so the content is built at its raw size and encoded
    // afterwards.
    const std::string content = Base64(std::string(c.bytes, 'z'));
    auto result = Upload(c.name, c.type, content);
    if (c.want.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ((*result)["size"], std::to_string(c.bytes)) << c.name;
    } else {
      EXPECT_EQ(Failure(result), c.want) << c.name;
    }
  }
  // Refused by length before decoding: one base64 group more than the
  // limit allows, even though it is well-formed.
  const std::string longest(Base64Length(kMaxUploadBytes), 'A');
  EXPECT_EQ(Failure(Upload("a.bin", "", longest + "AAAA")), texts::kUploadSize);
  const std::string longest_zip(Base64Length(kMaxZipUploadBytes), 'A');
  EXPECT_EQ(Failure(Upload("a.zip", "", longest_zip + "AAAA")), texts::kZipUploadSize);
  // Only the three accepted files were registered.
  EXPECT_EQ(Calls(kFileService), 3u);
}

TEST_F(UploadTest, ContentTypeFileTypeAndDigest) {
  SignIn();
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
    const char* mime;
    const char* file_type;
    const char* kind;
  };
  // With an empty type and no extension the bytes decide: "picture" becomes image/png and "tune"
  // audio/mpeg, while unknown bytes fall back to application/octet-stream. A given type is
  // lowercased and loses its parameters, so "Text/Plain; charset=UTF-8" becomes text/plain. The
  // mp4 literal is split in two because the f of ftyp is a hex digit and would be read as part of
  // the escape before it.
  const Case cases[] = {
      {"picture", "", kPng, "image/png", "FILE_TYPE_IMAGE", "image"},
      {"blob", "", "\x01\x02\x03\xFF"s, "application/octet-stream", "FILE_TYPE_DOCUMENT",
       "document"},
      {"notes.txt", "Text/Plain; charset=UTF-8", "abc", "text/plain", "FILE_TYPE_DOCUMENT",
       "document"},
      {"clip.mp4", "video/mp4",
       "\0\0\0\x0C"
       "ftypmp42"s,
       "video/mp4", "FILE_TYPE_VIDEO", "video"},
      {"tune", "", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg", "FILE_TYPE_AUDIO", "audio"},
  };
  for (const Case& c : cases) {
    auto result = Upload(c.name, c.type, Base64(c.bytes));
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ((*result)["mime"], c.mime) << c.name;
    EXPECT_EQ((*result)["kind"], c.kind) << c.name;
    EXPECT_EQ((*result)["name"], c.name);
    // The last recorded registration is the one made by this row's upload.
    json sent = Sent(kFileService).back();
    EXPECT_EQ(sent["mimeType"], c.mime) << c.name;
    EXPECT_EQ(sent["fileType"], c.file_type) << c.name;
    EXPECT_EQ(sent["chatId"], chat_);
    EXPECT_EQ(sent["metadata"]["clientPlatform"], "desktop");
    EXPECT_EQ(sent["metadata"]["clientVersion"], "0.2.0");
    // The size is that of the decoded bytes, written as a decimal string.
    EXPECT_EQ(sent["metadata"]["fileSize"], std::to_string(c.bytes.size()));
    // The PUT went out with the parsed type and arrived whole.
    const net::HttpRequest put = storage_->Requests().back();
    EXPECT_EQ(put.method, "PUT");
    // The headers are a plain list of pairs compared by exact text, so the search allows for both
    // usual spellings.
    auto type = std::find_if(put.headers.begin(), put.headers.end(), [](const auto& h) {
      return h.first == "Content-Type" || h.first == "content-type";
    });
    ASSERT_NE(type, put.headers.end());
    EXPECT_EQ(type->second, c.mime) << c.name;
    // Reading the file back shows that zero bytes and bytes above 7F survive the decoding and the
    // PUT.
    EXPECT_EQ(Stored((*result)["id"]), c.bytes) << c.name;
  }
  // sha256sum of "abc".
  ASSERT_TRUE(Upload("abc.txt", "text/plain", Base64("abc")));
  // The digest covers the decoded bytes, not the base64 text, and is sent as lowercase hex.
  EXPECT_EQ(Sent(kFileService).back()["metadata"]["fileHash"],
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UploadTest, RejectedStorageAddressesSendNothing) {
  SignIn();
  // Each address departs from the accepted form in its own way: plain http, an explicit port, a
  // user name, a fragment, the bucket in the path instead of the host, a dot inside the bucket
  // name, and a bare IP address.
  const char* urls[] = {
      "http://corva-local.s3.us-east-1.amazonaws.com/uploads/1",
      "https://corva-local.s3.us-east-1.amazonaws.com:8443/uploads/1",
      "https://user@corva-local.s3.us-east-1.amazonaws.com/uploads/1",
      "https://corva-local.s3.us-east-1.amazonaws.com/uploads/1#frag",
      "https://s3.us-east-1.amazonaws.com/corva-local/uploads/1",
      "https://corva.local.s3.us-east-1.amazonaws.com/uploads/1",
      "https://127.0.0.1/uploads/1",
  };
  for (const char* url : urls) {
    EditRegistration([url](auto& r) { r.set_upload_url(url); });
    EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUnsupportedDestination)
        << url;
  }
  // The registration had already been made when the address was refused, so the checks are on what
  // follows it: no PUT and no completion.
  EXPECT_TRUE(storage_->Requests().empty());
  EXPECT_EQ(StoragePuts(), 0u);
  EXPECT_EQ(Calls(kComplete), 0u);
}

TEST_F(UploadTest, IncompleteFileIdsSendNothing) {
  SignIn();
  // A file id must be a positive decimal number in its plain form. Zero, leading zeros, a sign, a
  // space, other characters and an empty id all stop the upload before the PUT.
  for (const char* id : {"0", "007", "-5", "12a", "", " 12"}) {
    EditRegistration([id](auto& r) { r.set_file_id(id); });
    EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadIncomplete)
        << '"' << id << '"';
  }
  EXPECT_TRUE(storage_->Requests().empty());
}

TEST_F(UploadTest, UploadHeadersAllowListAndInjection) {
  SignIn();
  // Accepted: the x-amz- family in any case, and a content type that
  // replaces the media type.
  EditRegistration([](auto& r) {
    (*r.mutable_upload_headers())["X-AMZ-Meta-Origin"] = "desk";
    (*r.mutable_upload_headers())["x-amz-acl"] = "private";
    (*r.mutable_upload_headers())["Content-Type"] = "text/x-notes";
  });
  auto uploaded = Upload("a.txt", "text/plain", Base64("abc"));
  ASSERT_TRUE(uploaded) << uploaded.error();
  auto puts = service_->Requests();
  // The PUT also appears among the service's own records, marked "storage", with its header names
  // in lower case.
  auto put = std::find_if(puts.begin(), puts.end(),
                          [](const auto& r) { return r.message_type == "storage"; });
  ASSERT_NE(put, puts.end());
  EXPECT_EQ(put->metadata.find("x-amz-meta-origin")->second, "desk");
  EXPECT_EQ(put->metadata.find("x-amz-acl")->second, "private");
  // Exactly one content type may arrive: the registered one takes the place of the media type
  // instead of being added beside it.
  EXPECT_EQ(put->metadata.count("content-type"), 1u);
  EXPECT_EQ(put->metadata.find("content-type")->second, "text/x-notes");

  // The first two names are not on the allow list. The others are in the x-amz- family or are
  // Content-Type, but have a line break, a zero byte or a space where none may stand. In HTTP/1.1
  // a line break ends a header, so the rest of such a value would be read as a header of its own.
  const std::map<std::string, std::string> refused[] = {
      {{"Cache-Control", "no-cache"}},
      {{"Authorization", "AWS4-HMAC-SHA256 x"}},
      {{"x-amz-meta-a", "1\r\nAuthorization: forged"}},
      {{"x-amz-meta-a", "1\nHost: elsewhere"}},
      {{"x-amz-meta-a", "1\0"s}},
      {{"x-amz-meta-a\r\nX-Forged", "1"}},
      {{"x-amz-meta a", "1"}},
      {{"Content-Type", "text/plain\r\n\r\nGET / HTTP/1.1"}},
  };
  // The accepted upload above has already left requests in the record, so the refused ones are
  // measured against this count.
  const size_t before = storage_->Requests().size();
  for (const auto& headers : refused) {
    EditRegistration([headers](auto& r) {
      for (const auto& [name, value] : headers) (*r.mutable_upload_headers())[name] = value;
    });
    EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadHeaders)
        << headers.begin()->first;
  }
  EXPECT_EQ(storage_->Requests().size(), before);
}

TEST_F(UploadTest, StorageAnswersAndCompletion) {
  SignIn();
  // A redirect is not followed and counts as not completed, whereas 403 and 500 count as rejected
  // by the storage. None of the three leads to a completion call.
  service_->FailNextUploads(1, 302);
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadNotCompleted);
  service_->FailNextUploads(1, 403);
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadRejected);
  service_->FailNextUploads(1, 500);
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadRejected);
  EXPECT_EQ(Calls(kComplete), 0u);

  // Completed, but the stored file is another one.
  service_->ReplyNext(kComplete, 1, [](google::protobuf::Message& m) {
    auto& r = static_cast<api::v1::CompleteFileUploadResponse&>(m);
    // The id in the completion answer must match the registered one; one higher is enough for the
    // upload to be reported as incomplete.
    r.mutable_file()->set_id(r.file().id() + 1);
  });
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadIncomplete);
  service_->ReplyNext(kComplete, 1, [](google::protobuf::Message& m) {
    static_cast<api::v1::CompleteFileUploadResponse&>(m).clear_file();
  });
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadIncomplete);

  // The transport fails on its way: nothing is completed.
  storage_->SetHook([](const auto&, const net::HttpRequest&) -> std::optional<net::HttpResult> {
    return std::unexpected(net::HttpError{net::HttpErrorKind::kNetwork, "reset"});
  });
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadNotCompleted);
  // The two calls come from the edited completions above; the failed transport adds none.
  EXPECT_EQ(Calls(kComplete), 2u);
}

TEST_F(UploadTest, SessionEndsDuringThePut) {
  // Without a session the upload is refused with the sign-in text, although its arguments are in
  // order.
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kSignIn);
  SignIn();
  storage_->SetHook(
      [this](const auto& ctx, const net::HttpRequest&) -> std::optional<net::HttpResult> {
        client_->session().Reset();  // a sign-out while the bytes are on their way
        // Resetting the session is expected to cancel the context of the running PUT, so the error
        // branch is taken. If it were not cancelled, the 200 below would lead to the sign-in text
        // instead, as with the second hook.
        if (ctx->Done())
          return std::unexpected(net::HttpError{net::HttpErrorKind::kCancelled, "cancelled"});
        return net::HttpResponse{200, {}, "", false};
      });
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kUploadNotCompleted);
  // This transport takes no notice of the cancellation and reports success. The upload must then
  // see for itself that its session is gone and stop before completing.
  storage_->SetHook([this](const auto&, const net::HttpRequest&) -> std::optional<net::HttpResult> {
    client_->session().Reset();
    return net::HttpResponse{200, {}, "", false};
  });
  // The first hook ended the session, so a new one is needed for the upload to reach the PUT
  // again.
  SignIn();
  EXPECT_EQ(Failure(Upload("a.txt", "text/plain", Base64("abc"))), texts::kSignIn);
  EXPECT_EQ(Calls(kComplete), 0u);
}

class SendFilesTest : public UploadTest {
 protected:
  // Uploads a small text file and returns its id for SendFiles. On failure it records the error
  // and returns an empty id, which SendFiles refuses.
  std::string UploadedId(const std::string& text) {
    auto result = Upload("f.txt", "text/plain", Base64(text));
    EXPECT_TRUE(result) << result.error();
    return result ? (*result)["id"].get<std::string>() : "";
  }
};

TEST_F(SendFilesTest, Arguments) {
  SignIn();
  const std::string id = UploadedId("one");
  std::vector<std::string> eleven;
  // Eleven different, well-formed ids, so that only their number can be the reason for the
  // refusal.
  for (int i = 1; i <= 11; ++i) eleven.push_back(std::to_string(i));
  struct Case {
    json args;
    std::string_view want;
  };
  // Blank text is refused only together with an empty file list. The byte C3 opens a two-byte
  // UTF-8 sequence that never ends, and gets the same text as a message over 40000 bytes. File and
  // parent ids must be in plain form: neither a leading zero nor a plus sign is accepted.
  const Case cases[] = {
      {json::array({" " + chat_, "", "hi", json::array({id})}), texts::kSelectConversation},
      {json::array({chat_, "", std::string(40001, 'a'), json::array({id})}),
       texts::kMessageTooLong},
      {json::array({chat_, "", "\xC3", json::array({id})}), texts::kMessageTooLong},
      {json::array({chat_, "", " \n ", json::array()}), texts::kEnterTextOrFiles},
      {json::array({chat_, "", "hi", eleven}), texts::kEnterTextOrFiles},
      {json::array({chat_, "", "hi", json::array({"0" + id})}), texts::kInvalidNumber},
      {json::array({chat_, "", "hi", json::array({""})}), texts::kInvalidNumber},
      {json::array({chat_, "", "hi", json::array({id, id})}), texts::kDuplicateAttachment},
      {json::array({chat_, "0", "hi", json::array({id})}), texts::kInvalidNumber},
      {json::array({chat_, "+5", "hi", json::array({id})}), texts::kInvalidNumber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(Op("SendFiles", c.args)), c.want) << c.args.dump().substr(0, 80);
  }
  EXPECT_EQ(Calls("MessageService/SendMessage") + Calls("ThreadService/SendThreadReply"), 0u);
}

TEST_F(SendFilesTest, MessageAndThreadReplyCarryTheFiles) {
  SignIn();
  // Uploaded as a and then b but sent as b and then a, so the checks can tell the given order from
  // the order of upload.
  const std::string a = UploadedId("alpha"), b = UploadedId("beta");
  // The text travels untrimmed; the files in the order given.
  auto message = Op("SendFiles", json::array({chat_, "", " look ", json::array({b, a})}));
  ASSERT_TRUE(message) << message.error();
  json sent = Sent("MessageService/SendMessage").back();
  EXPECT_EQ(sent["content"], " look ");
  EXPECT_EQ(sent["senderId"], std::to_string(ada_));
  EXPECT_EQ(sent["fileAttachmentIds"], json::array({b, a}));
  ASSERT_EQ((*message)["files"].size(), 2u);
  EXPECT_EQ((*message)["files"][0]["id"], b);
  EXPECT_TRUE((*message)["mine"].get<bool>());

  const std::string c = UploadedId("gamma");
  // A parent id as the second argument sends the files as a thread reply; an empty one sends a
  // message. The text may be empty here because a file is attached.
  auto reply = Op("SendFiles", json::array({chat_, (*message)["id"], "", json::array({c})}));
  ASSERT_TRUE(reply) << reply.error();
  sent = Sent("ThreadService/SendThreadReply").back();
  EXPECT_EQ(sent["parentMessageId"], (*message)["id"]);
  EXPECT_EQ(sent["fileAttachmentIds"], json::array({c}));
  EXPECT_EQ((*reply)["chatId"], chat_);
  EXPECT_EQ((*reply)["files"][0]["id"], c);

  // Accepted without the record in the answer.
  service_->ReplyNext("MessageService/SendMessage", 1, [](google::protobuf::Message& m) {
    static_cast<api::v1::SendMessageResponse&>(m).clear_message();
  });
  // The upload inside the arguments runs before SendFiles, but it does not use up the prepared
  // answer, which waits for SendMessage alone.
  EXPECT_EQ(Failure(Op("SendFiles", json::array({chat_, "", "x", json::array({UploadedId("d")})}))),
            texts::kFilesMessageIncomplete);
  service_->ReplyNext("ThreadService/SendThreadReply", 1, [](google::protobuf::Message& m) {
    static_cast<api::v1::SendThreadReplyResponse&>(m).clear_reply();
  });
  // Text without files is accepted too, so this reply reaches the service and fails only on the
  // empty answer.
  EXPECT_EQ(Failure(Op("SendFiles", json::array({chat_, (*message)["id"], "x", json::array()}))),
            texts::kFilesReplyIncomplete);
}

}  // namespace
}  // namespace chat::testing
