// Descriptor-level checks of the compiled api.v1 schema: totals, per-file
// counts, declaration order, presence, reservations, identifier types and
// enum naming. These are the properties that a hand-written schema gets
// wrong without anyone noticing when reading it.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/generated_message_reflection.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Each schema file whose generated code exists is linked into the test by
// referencing its descriptor table; a file that is missing is reported by the
// tests below instead of breaking the build.
#if __has_include("api/v1/analytics_service.pb.h")
#include "api/v1/analytics_service.pb.h"
// The macro carries its own trailing comma and expands to nothing in the #else branch, so the
// array below can list the macros side by side and stay a valid initializer for whatever subset of
// headers exists. The symbol follows the protobuf generator's escaping of the path: "/" becomes
// _2f, "_" becomes _5f and "." becomes _2e, so api/v1/analytics_service.proto turns into
// api_2fv1_2fanalytics_5fservice_2eproto.
#define CORVA_LINK_ANALYTICS_SERVICE &::descriptor_table_api_2fv1_2fanalytics_5fservice_2eproto,
#else
#define CORVA_LINK_ANALYTICS_SERVICE
#endif
#if __has_include("api/v1/auth_service.pb.h")
#include "api/v1/auth_service.pb.h"
#define CORVA_LINK_AUTH_SERVICE &::descriptor_table_api_2fv1_2fauth_5fservice_2eproto,
#else
#define CORVA_LINK_AUTH_SERVICE
#endif
#if __has_include("api/v1/bookmark_service.pb.h")
#include "api/v1/bookmark_service.pb.h"
#define CORVA_LINK_BOOKMARK_SERVICE &::descriptor_table_api_2fv1_2fbookmark_5fservice_2eproto,
#else
#define CORVA_LINK_BOOKMARK_SERVICE
#endif
#if __has_include("api/v1/bot_service.pb.h")
#include "api/v1/bot_service.pb.h"
#define CORVA_LINK_BOT_SERVICE &::descriptor_table_api_2fv1_2fbot_5fservice_2eproto,
#else
#define CORVA_LINK_BOT_SERVICE
#endif
#if __has_include("api/v1/bug_report_service.pb.h")
#include "api/v1/bug_report_service.pb.h"
#define CORVA_LINK_BUG_REPORT_SERVICE &::descriptor_table_api_2fv1_2fbug_5freport_5fservice_2eproto,
#else
#define CORVA_LINK_BUG_REPORT_SERVICE
#endif
#if __has_include("api/v1/case_catalog_service.pb.h")
#include "api/v1/case_catalog_service.pb.h"
// The continuation line belongs to the macro, so the address and its comma still reach the array
// as one element. File names with several underscores get one _5f for each: case_catalog_service
// becomes case_5fcatalog_5fservice.
#define CORVA_LINK_CASE_CATALOG_SERVICE \
  &::descriptor_table_api_2fv1_2fcase_5fcatalog_5fservice_2eproto,
#else
#define CORVA_LINK_CASE_CATALOG_SERVICE
#endif
#if __has_include("api/v1/chat_service.pb.h")
#include "api/v1/chat_service.pb.h"
#define CORVA_LINK_CHAT_SERVICE &::descriptor_table_api_2fv1_2fchat_5fservice_2eproto,
#else
#define CORVA_LINK_CHAT_SERVICE
#endif
#if __has_include("api/v1/device_service.pb.h")
#include "api/v1/device_service.pb.h"
#define CORVA_LINK_DEVICE_SERVICE &::descriptor_table_api_2fv1_2fdevice_5fservice_2eproto,
#else
#define CORVA_LINK_DEVICE_SERVICE
#endif
#if __has_include("api/v1/feature_flag_service.pb.h")
#include "api/v1/feature_flag_service.pb.h"
#define CORVA_LINK_FEATURE_FLAG_SERVICE \
  &::descriptor_table_api_2fv1_2ffeature_5fflag_5fservice_2eproto,
#else
#define CORVA_LINK_FEATURE_FLAG_SERVICE
#endif
#if __has_include("api/v1/feed_recommendation.pb.h")
#include "api/v1/feed_recommendation.pb.h"
#define CORVA_LINK_FEED_RECOMMENDATION &::descriptor_table_api_2fv1_2ffeed_5frecommendation_2eproto,
#else
#define CORVA_LINK_FEED_RECOMMENDATION
#endif
#if __has_include("api/v1/feed_recommendation_events.pb.h")
#include "api/v1/feed_recommendation_events.pb.h"
#define CORVA_LINK_FEED_RECOMMENDATION_EVENTS \
  &::descriptor_table_api_2fv1_2ffeed_5frecommendation_5fevents_2eproto,
#else
#define CORVA_LINK_FEED_RECOMMENDATION_EVENTS
#endif
#if __has_include("api/v1/file_service.pb.h")
#include "api/v1/file_service.pb.h"
#define CORVA_LINK_FILE_SERVICE &::descriptor_table_api_2fv1_2ffile_5fservice_2eproto,
#else
#define CORVA_LINK_FILE_SERVICE
#endif
#if __has_include("api/v1/invite_service.pb.h")
#include "api/v1/invite_service.pb.h"
#define CORVA_LINK_INVITE_SERVICE &::descriptor_table_api_2fv1_2finvite_5fservice_2eproto,
#else
#define CORVA_LINK_INVITE_SERVICE
#endif
#if __has_include("api/v1/link_preview_service.pb.h")
#include "api/v1/link_preview_service.pb.h"
#define CORVA_LINK_LINK_PREVIEW_SERVICE \
  &::descriptor_table_api_2fv1_2flink_5fpreview_5fservice_2eproto,
#else
#define CORVA_LINK_LINK_PREVIEW_SERVICE
#endif
#if __has_include("api/v1/location_service.pb.h")
#include "api/v1/location_service.pb.h"
#define CORVA_LINK_LOCATION_SERVICE &::descriptor_table_api_2fv1_2flocation_5fservice_2eproto,
#else
#define CORVA_LINK_LOCATION_SERVICE
#endif
#if __has_include("api/v1/member_service.pb.h")
#include "api/v1/member_service.pb.h"
#define CORVA_LINK_MEMBER_SERVICE &::descriptor_table_api_2fv1_2fmember_5fservice_2eproto,
#else
#define CORVA_LINK_MEMBER_SERVICE
#endif
#if __has_include("api/v1/mention_service.pb.h")
#include "api/v1/mention_service.pb.h"
#define CORVA_LINK_MENTION_SERVICE &::descriptor_table_api_2fv1_2fmention_5fservice_2eproto,
#else
#define CORVA_LINK_MENTION_SERVICE
#endif
#if __has_include("api/v1/message_service.pb.h")
#include "api/v1/message_service.pb.h"
#define CORVA_LINK_MESSAGE_SERVICE &::descriptor_table_api_2fv1_2fmessage_5fservice_2eproto,
#else
#define CORVA_LINK_MESSAGE_SERVICE
#endif
#if __has_include("api/v1/notification_service.pb.h")
#include "api/v1/notification_service.pb.h"
#define CORVA_LINK_NOTIFICATION_SERVICE \
  &::descriptor_table_api_2fv1_2fnotification_5fservice_2eproto,
#else
#define CORVA_LINK_NOTIFICATION_SERVICE
#endif
#if __has_include("api/v1/place_service.pb.h")
#include "api/v1/place_service.pb.h"
#define CORVA_LINK_PLACE_SERVICE &::descriptor_table_api_2fv1_2fplace_5fservice_2eproto,
#else
#define CORVA_LINK_PLACE_SERVICE
#endif
#if __has_include("api/v1/platform_invite_service.pb.h")
#include "api/v1/platform_invite_service.pb.h"
#define CORVA_LINK_PLATFORM_INVITE_SERVICE \
  &::descriptor_table_api_2fv1_2fplatform_5finvite_5fservice_2eproto,
#else
#define CORVA_LINK_PLATFORM_INVITE_SERVICE
#endif
#if __has_include("api/v1/poll_service.pb.h")
#include "api/v1/poll_service.pb.h"
#define CORVA_LINK_POLL_SERVICE &::descriptor_table_api_2fv1_2fpoll_5fservice_2eproto,
#else
#define CORVA_LINK_POLL_SERVICE
#endif
#if __has_include("api/v1/report_service.pb.h")
#include "api/v1/report_service.pb.h"
#define CORVA_LINK_REPORT_SERVICE &::descriptor_table_api_2fv1_2freport_5fservice_2eproto,
#else
#define CORVA_LINK_REPORT_SERVICE
#endif
#if __has_include("api/v1/rss_discovery_service.pb.h")
#include "api/v1/rss_discovery_service.pb.h"
#define CORVA_LINK_RSS_DISCOVERY_SERVICE \
  &::descriptor_table_api_2fv1_2frss_5fdiscovery_5fservice_2eproto,
#else
#define CORVA_LINK_RSS_DISCOVERY_SERVICE
#endif
#if __has_include("api/v1/rss_feed_service.pb.h")
#include "api/v1/rss_feed_service.pb.h"
#define CORVA_LINK_RSS_FEED_SERVICE &::descriptor_table_api_2fv1_2frss_5ffeed_5fservice_2eproto,
#else
#define CORVA_LINK_RSS_FEED_SERVICE
#endif
#if __has_include("api/v1/social_service.pb.h")
#include "api/v1/social_service.pb.h"
#define CORVA_LINK_SOCIAL_SERVICE &::descriptor_table_api_2fv1_2fsocial_5fservice_2eproto,
#else
#define CORVA_LINK_SOCIAL_SERVICE
#endif
#if __has_include("api/v1/stream_service.pb.h")
#include "api/v1/stream_service.pb.h"
#define CORVA_LINK_STREAM_SERVICE &::descriptor_table_api_2fv1_2fstream_5fservice_2eproto,
#else
#define CORVA_LINK_STREAM_SERVICE
#endif
#if __has_include("api/v1/system_prompt_service.pb.h")
#include "api/v1/system_prompt_service.pb.h"
#define CORVA_LINK_SYSTEM_PROMPT_SERVICE \
  &::descriptor_table_api_2fv1_2fsystem_5fprompt_5fservice_2eproto,
#else
#define CORVA_LINK_SYSTEM_PROMPT_SERVICE
#endif
#if __has_include("api/v1/thread_service.pb.h")
#include "api/v1/thread_service.pb.h"
#define CORVA_LINK_THREAD_SERVICE &::descriptor_table_api_2fv1_2fthread_5fservice_2eproto,
#else
#define CORVA_LINK_THREAD_SERVICE
#endif
#if __has_include("api/v1/token_service.pb.h")
#include "api/v1/token_service.pb.h"
#define CORVA_LINK_TOKEN_SERVICE &::descriptor_table_api_2fv1_2ftoken_5fservice_2eproto,
#else
#define CORVA_LINK_TOKEN_SERVICE
#endif
#if __has_include("api/v1/types.pb.h")
#include "api/v1/types.pb.h"
#define CORVA_LINK_TYPES &::descriptor_table_api_2fv1_2ftypes_2eproto,
#else
#define CORVA_LINK_TYPES
#endif
#if __has_include("api/v1/webhook_service.pb.h")
#include "api/v1/webhook_service.pb.h"
#define CORVA_LINK_WEBHOOK_SERVICE &::descriptor_table_api_2fv1_2fwebhook_5fservice_2eproto,
#else
#define CORVA_LINK_WEBHOOK_SERVICE
#endif

// A const object at namespace scope has internal linkage by default. Declaring it extern first
// gives the definition below external linkage, so the compiler has to emit the array together with
// its references to the generated tables.
extern const ::google::protobuf::internal::DescriptorTable* const kCorvaSchemaTestLinkedTables[];
// Taking the address of a generated table makes the linker keep the object file that defines it,
// and the static initializers in that object register the schema file with the generated pool. The
// closing nullptr is the end mark for the counting loop in the first test, and it also keeps the
// array non-empty when no header is found. A new schema file needs an include block above, an
// entry here, a row in FileTable and new totals in the tests.
const ::google::protobuf::internal::DescriptorTable* const kCorvaSchemaTestLinkedTables[] = {
    CORVA_LINK_ANALYTICS_SERVICE CORVA_LINK_AUTH_SERVICE CORVA_LINK_BOOKMARK_SERVICE
        CORVA_LINK_BOT_SERVICE CORVA_LINK_BUG_REPORT_SERVICE CORVA_LINK_CASE_CATALOG_SERVICE
            CORVA_LINK_CHAT_SERVICE CORVA_LINK_DEVICE_SERVICE CORVA_LINK_FEATURE_FLAG_SERVICE
                CORVA_LINK_FEED_RECOMMENDATION CORVA_LINK_FEED_RECOMMENDATION_EVENTS
                    CORVA_LINK_FILE_SERVICE CORVA_LINK_INVITE_SERVICE CORVA_LINK_LINK_PREVIEW_SERVICE
                        CORVA_LINK_LOCATION_SERVICE CORVA_LINK_MEMBER_SERVICE
                            CORVA_LINK_MENTION_SERVICE CORVA_LINK_MESSAGE_SERVICE
                                CORVA_LINK_NOTIFICATION_SERVICE CORVA_LINK_PLACE_SERVICE
                                    CORVA_LINK_PLATFORM_INVITE_SERVICE CORVA_LINK_POLL_SERVICE
                                        CORVA_LINK_REPORT_SERVICE CORVA_LINK_RSS_DISCOVERY_SERVICE
                                            CORVA_LINK_RSS_FEED_SERVICE CORVA_LINK_SOCIAL_SERVICE
                                                CORVA_LINK_STREAM_SERVICE
                                                    CORVA_LINK_SYSTEM_PROMPT_SERVICE
                                                        CORVA_LINK_THREAD_SERVICE
                                                            CORVA_LINK_TOKEN_SERVICE CORVA_LINK_TYPES
                                                                CORVA_LINK_WEBHOOK_SERVICE nullptr};

namespace {

namespace pb = ::google::protobuf;

// The generated pool holds the descriptors of the schema files compiled into this binary. It owns
// them for the life of the process, which is why the helpers below pass raw pointers around, keep
// them in static containers and never free them.
const pb::DescriptorPool* Pool() { return pb::DescriptorPool::generated_pool(); }

// ---------------------------------------------------------------------------
// The file table: every schema file with its service, its counts of messages
// (without map-entry types), enums and methods, and its imports.

struct FileRow {
  // Relative to api/v1/, with no folder part; SchemaFile adds the prefix. The imports, in
  // contrast, are written as full paths because they are compared with the names the descriptors
  // report.
  const char* file;
  const char* service;  // empty: the file declares no service
  // Nested messages count as well, since the number is compared with the size of MessagesOf, which
  // walks nested types and then drops the map entries.
  int messages;
  // Covers enums declared at file level and those nested inside messages, matching what EnumsOf
  // collects.
  int enums;
  // Compared only when the row names a service, so the 0 in the types.proto row is a filler and
  // not a checked value.
  int methods;
  // Order is free here: PerFileCountsServiceAndImports sorts both this list and the actual imports
  // before comparing. An empty list, as for place_service.proto, states that the file imports
  // nothing.
  std::vector<std::string> imports;
};

// The rows add up to the figures asserted in FilesServicesMethodsMessagesEnums: 32 files, 660
// messages, 39 enums and 269 methods. Changing a count in one row therefore means changing the
// matching total there, and a changed method count also affects the unary figure in CallKinds.
const std::vector<FileRow>& FileTable() {
  // A function-local static is built on the first call and shared afterwards, so the returned
  // reference stays valid for the whole run and SchemaFiles can rely on the table whatever the
  // order of its callers.
  static const std::vector<FileRow> kRows = {
      {"analytics_service.proto",
       "AnalyticsService",
       4,
       0,
       1,
       {"google/protobuf/struct.proto", "google/protobuf/timestamp.proto"}},
      {"auth_service.proto",
       "AuthService",
       54,
       1,
       26,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"bookmark_service.proto",
       "BookmarkService",
       49,
       0,
       22,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"bot_service.proto", "BotService", 28, 2, 13, {"google/protobuf/timestamp.proto"}},
      {"bug_report_service.proto",
       "BugReportService",
       8,
       2,
       3,
       {"google/protobuf/timestamp.proto"}},
      {"case_catalog_service.proto",
       "CaseCatalogService",
       21,
       1,
       9,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"chat_service.proto",
       "ChatService",
       29,
       0,
       14,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"device_service.proto",
       "DeviceService",
       11,
       0,
       5,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"feature_flag_service.proto",
       "FeatureFlagService",
       20,
       0,
       9,
       {"google/protobuf/timestamp.proto"}},
      {"feed_recommendation.proto",
       "FeedRecommendationService",
       41,
       0,
       16,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"feed_recommendation_events.proto",
       "FeedRecommendationEventService",
       3,
       2,
       1,
       {"google/protobuf/struct.proto", "google/protobuf/timestamp.proto"}},
      {"file_service.proto", "FileService", 31, 2, 12, {"google/protobuf/timestamp.proto"}},
      {"invite_service.proto",
       "InviteService",
       22,
       0,
       10,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"link_preview_service.proto", "LinkPreviewService", 2, 0, 1, {"api/v1/types.proto"}},
      {"location_service.proto", "LocationService", 11, 1, 5, {"google/protobuf/timestamp.proto"}},
      {"member_service.proto", "MemberService", 16, 0, 8, {"api/v1/types.proto"}},
      {"mention_service.proto",
       "MentionService",
       9,
       2,
       4,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"message_service.proto",
       "MessageService",
       55,
       3,
       24,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"notification_service.proto",
       "NotificationService",
       10,
       0,
       4,
       {"google/protobuf/timestamp.proto"}},
      {"place_service.proto", "PlaceService", 6, 0, 2, {}},
      {"platform_invite_service.proto",
       "PlatformInviteService",
       13,
       0,
       6,
       {"google/protobuf/timestamp.proto"}},
      {"poll_service.proto", "PollService", 22, 1, 9, {"google/protobuf/timestamp.proto"}},
      {"report_service.proto", "ReportService", 8, 2, 3, {"google/protobuf/timestamp.proto"}},
      {"rss_discovery_service.proto",
       "RssDiscoveryService",
       22,
       0,
       9,
       {"api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"rss_feed_service.proto", "RssFeedService", 9, 0, 4, {"google/protobuf/timestamp.proto"}},
      {"social_service.proto", "SocialService", 23, 0, 11, {"api/v1/types.proto"}},
      {"stream_service.proto",
       "StreamService",
       39,
       4,
       5,
       {"api/v1/location_service.proto", "api/v1/message_service.proto",
        "api/v1/thread_service.proto", "api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"system_prompt_service.proto",
       "SystemPromptService",
       13,
       0,
       6,
       {"google/protobuf/timestamp.proto"}},
      {"thread_service.proto",
       "ThreadService",
       37,
       2,
       16,
       {"api/v1/file_service.proto", "api/v1/types.proto", "google/protobuf/timestamp.proto"}},
      {"token_service.proto", "TokenService", 7, 1, 3, {"google/protobuf/timestamp.proto"}},
      {"types.proto",
       "",
       20,
       13,
       0,
       {"api/v1/file_service.proto", "api/v1/location_service.proto", "api/v1/poll_service.proto",
        "google/protobuf/timestamp.proto"}},
      {"webhook_service.proto", "WebhookService", 17, 0, 8, {"google/protobuf/timestamp.proto"}},
  };
  return kRows;
}

// Gives nullptr when the file is not registered, so callers either assert on the result or, like
// SchemaFiles, filter it out. The view is copied into a std::string because the pool is searched
// by full path, for example "api/v1/types.proto".
const pb::FileDescriptor* SchemaFile(std::string_view name) {
  return Pool()->FindFileByName("api/v1/" + std::string(name));
}

// The schema files that are present, in the order of the file table.
const std::vector<const pb::FileDescriptor*>& SchemaFiles() {
  // Computed once, on the first call. Rows whose file is not registered are skipped, so the
  // collectors below can dereference every element without a null check. A shorter list does not
  // go unnoticed: the first test names the absent file and the totals test expects 32 entries.
  static const std::vector<const pb::FileDescriptor*> kFiles = [] {
    std::vector<const pb::FileDescriptor*> out;
    for (const FileRow& row : FileTable()) {
      if (const pb::FileDescriptor* f = SchemaFile(row.file)) out.push_back(f);
    }
    return out;
  }();
  return kFiles;
}

// For each map field protoc generates a nested message with a key and a value field and sets this
// option on it. Nobody wrote these types in the schema, so most counts leave them out;
// GetFeatureFlagsResponse.flags, for example, brings one such type with it.
bool IsMapEntry(const pb::Descriptor* d) { return d->options().map_entry(); }

// Depth-first, with the parent placed before its nested types, so the result follows the
// declaration order at each level. It appends to the caller's vector, which lets AllMessagesOf
// gather several top-level trees into one list.
void CollectMessages(const pb::Descriptor* d, std::vector<const pb::Descriptor*>& out) {
  out.push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) CollectMessages(d->nested_type(i), out);
}

// All messages of a file (nested ones included), in declaration order.
std::vector<const pb::Descriptor*> AllMessagesOf(const pb::FileDescriptor* f) {
  std::vector<const pb::Descriptor*> out;
  for (int i = 0; i < f->message_type_count(); ++i) CollectMessages(f->message_type(i), out);
  return out;
}

// The messages of a file without the map-entry types.
std::vector<const pb::Descriptor*> MessagesOf(const pb::FileDescriptor* f) {
  std::vector<const pb::Descriptor*> out;
  for (const pb::Descriptor* d : AllMessagesOf(f)) {
    // Filtering happens after the full walk, so only the synthetic entry types disappear; ordinary
    // messages nested at any depth stay in the result.
    if (!IsMapEntry(d)) out.push_back(d);
  }
  return out;
}

// Files come in the order of the file table, and messages within a file in the order of
// MessagesOf. The vector is built afresh on each call, but the descriptors it points to belong to
// the pool and outlive it.
std::vector<const pb::Descriptor*> AllSchemaMessages() {
  std::vector<const pb::Descriptor*> out;
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    for (const pb::Descriptor* d : MessagesOf(f)) out.push_back(d);
  }
  return out;
}

// File-level enums come first, followed by the nested ones message by message. Both loops are
// needed, because file-level accessors do not report enums declared inside a message.
std::vector<const pb::EnumDescriptor*> EnumsOf(const pb::FileDescriptor* f) {
  std::vector<const pb::EnumDescriptor*> out;
  for (int i = 0; i < f->enum_type_count(); ++i) out.push_back(f->enum_type(i));
  for (const pb::Descriptor* d : AllMessagesOf(f)) {
    for (int i = 0; i < d->enum_type_count(); ++i) out.push_back(d->enum_type(i));
  }
  return out;
}

std::vector<const pb::EnumDescriptor*> AllSchemaEnums() {
  std::vector<const pb::EnumDescriptor*> out;
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    for (const pb::EnumDescriptor* e : EnumsOf(f)) out.push_back(e);
  }
  return out;
}

// Every field of every message (map-entry types excluded).
std::vector<const pb::FieldDescriptor*> AllSchemaFields() {
  std::vector<const pb::FieldDescriptor*> out;
  // Leaving out the entry types means the synthetic key and value fields are not listed, while the
  // map field itself is, as a member of the message that declares it. TotalsPerType needs the key
  // and value fields too and therefore gathers its own list.
  for (const pb::Descriptor* d : AllSchemaMessages()) {
    for (int i = 0; i < d->field_count(); ++i) out.push_back(d->field(i));
  }
  return out;
}

// The loop over services covers files with none, such as types.proto, which simply add nothing.
// The size of the result is the 269 of the totals test, split by CallKinds into 264 unary and 5
// streaming methods.
std::vector<const pb::MethodDescriptor*> AllSchemaMethods() {
  std::vector<const pb::MethodDescriptor*> out;
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    for (int s = 0; s < f->service_count(); ++s) {
      const pb::ServiceDescriptor* svc = f->service(s);
      for (int m = 0; m < svc->method_count(); ++m) out.push_back(svc->method(m));
    }
  }
  return out;
}

// Message and enum fields are named by their full type, since type_name() would say only "message"
// or "enum" for them. Scalars use type_name(), which is the schema keyword such as "int64". The
// full name has no leading dot, so expected strings are written as "api.v1.Poll".
std::string TypeName(const pb::FieldDescriptor* f) {
  switch (f->type()) {
    case pb::FieldDescriptor::TYPE_MESSAGE:
    case pb::FieldDescriptor::TYPE_GROUP:
      return f->message_type()->full_name();
    case pb::FieldDescriptor::TYPE_ENUM:
      return f->enum_type()->full_name();
    default:
      return f->type_name();
  }
}

// A field as it reads in the schema: "optional int64", "repeated string",
// "map<string, string>", "api.v1.FileAttachment".
std::string Describe(const pb::FieldDescriptor* f) {
  // Maps have to be tested first. In the descriptor a map field is a repeated field of its entry
  // message, so the is_repeated branch would otherwise describe it as "repeated" followed by the
  // name of the synthetic type.
  if (f->is_map()) {
    const pb::Descriptor* entry = f->message_type();
    return "map<" + TypeName(entry->map_key()) + ", " + TypeName(entry->map_value()) + ">";
  }
  std::string label;
  if (f->is_repeated()) {
    label = "repeated ";
  } else if (f->has_optional_keyword()) {
    label = "optional ";
  }
  return label + TypeName(f);
}

// Serves mainly to turn a list into one line of failure output. An empty list gives an empty
// string, and a single item comes back without a separator.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// "MediaAspectRatio" -> "MEDIA_ASPECT_RATIO".
std::string UpperSnake(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast matters because the <cctype> functions are undefined for negative arguments, which
    // a plain char can hold when the type is signed.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c) && i > 0) {
      const unsigned char prev = static_cast<unsigned char>(name[i - 1]);
      const bool next_lower =
          i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      // An underscore goes before a capital that follows a lowercase letter or digit, or before
      // the last capital of a run when a lowercase letter comes next. "RSSFeed" shows the second
      // case: the two inner S get none, since no lowercase letter follows them, but F sits between
      // S and e, giving "RSS_FEED". "V2Type" becomes "V2_TYPE" through the digit case. Requiring i
      // > 0 avoids a leading underscore.
      if (std::islower(prev) || std::isdigit(prev) || (std::isupper(prev) && next_lower))
        out += '_';
    }
    out += static_cast<char>(std::toupper(c));
  }
  return out;
}

// "file_attachment_ids" -> "fileAttachmentIds".
std::string LowerCamel(std::string_view name) {
  // Mirrors the rule protobuf uses for default JSON names: underscores are dropped and the
  // character after one is raised to upper case. The flag survives repeated underscores, a
  // trailing underscore just vanishes, and a digit after an underscore is copied unchanged because
  // toupper leaves it alone. A name without underscores, such as "fps", comes back as it was.
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else if (upper) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      upper = false;
    } else {
      out += c;
    }
  }
  return out;
}

// Expects the dotted name including package and message, such as "api.v1.Message.chat_id". A
// misspelt or removed field yields nullptr, so the tests assert on the result before using it.
const pb::FieldDescriptor* Field(const std::string& full_name) {
  return Pool()->FindFieldByName(full_name);
}

// Returns nullptr for an unknown name, as Field does, and the callers stop with ASSERT_NE before
// touching the descriptor.
const pb::Descriptor* Message(const std::string& full_name) {
  return Pool()->FindMessageTypeByName(full_name);
}

// Expands the ranges into single numbers so that the way they were grouped in the schema does not
// matter: "3, 4" and "3 to 4" both give {3, 4}. In descriptor form the number 31 alone is the
// range from 31 to 32.
std::set<int> ReservedNumbers(const pb::Descriptor* d) {
  std::set<int> out;
  for (int i = 0; i < d->reserved_range_count(); ++i) {
    const pb::Descriptor::ReservedRange* r = d->reserved_range(i);
    for (int n = r->start; n < r->end; ++n) out.insert(n);  // end is exclusive
  }
  return out;
}

// A separate overload is needed because protobuf stores enum ranges with an inclusive end, unlike
// message ranges. The number 2 alone is the range from 2 to 2 here, and the loop bound of the
// message version would yield an empty set for it.
std::set<int> ReservedNumbers(const pb::EnumDescriptor* e) {
  std::set<int> out;
  for (int i = 0; i < e->reserved_range_count(); ++i) {
    const pb::EnumDescriptor::ReservedRange* r = e->reserved_range(i);
    for (int n = r->start; n <= r->end; ++n) out.insert(n);  // end is inclusive
  }
  return out;
}

// One template serves both descriptor kinds, since messages and enums offer the same accessors for
// reserved names; only their number ranges differ in meaning. The set makes the order of the names
// irrelevant.
template <typename D>
std::set<std::string> ReservedNames(const D* d) {
  std::set<std::string> out;
  for (int i = 0; i < d->reserved_name_count(); ++i) out.insert(d->reserved_name(i));
  return out;
}

// ---------------------------------------------------------------------------
// Files and totals.

TEST(SchemaFiles, EveryFileOfTheTableIsLinkedAndRegistered) {
  int linked = 0;
  // Walks to the nullptr sentinel. A header that was not found contributed no element, so the
  // count drops below 32 by one for each such file.
  for (const auto* t = kCorvaSchemaTestLinkedTables; *t != nullptr; ++t) ++linked;
  EXPECT_EQ(linked, 32) << "generated code is missing for some schema files";
  for (const FileRow& row : FileTable()) {
    // This looks at the pool and not at the array, so it names the file that the bare count cannot
    // identify. EXPECT lets the loop go on and list every absent file in one run.
    EXPECT_NE(SchemaFile(row.file), nullptr) << "api/v1/" << row.file << " is not registered";
  }
}

// Compares the table with the checkout on disk. The descriptor-based tests start from FileTable
// and so cannot notice a new .proto file that nobody added to it; this one can.
TEST(SchemaFiles, SourceFolderHoldsExactlyTheTableFiles) {
  // The test runner names the checkout: the compiler records this file's
  // path relative to the build tree, which says nothing where the test runs.
  const char* source = std::getenv("CORVA_SOURCE_DIR");
  // ASSERT ends the test here, because building a filesystem path from a null pointer in the next
  // statement would be undefined behaviour.
  ASSERT_NE(source, nullptr) << "CORVA_SOURCE_DIR names the checkout";
  const std::filesystem::path dir = std::filesystem::path(source) / "api" / "v1";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "source folder not found: " << dir;
  std::set<std::string> present;
  // The iterator looks at one level only, so .proto files in subfolders of api/v1 are not
  // considered. Entries with other extensions are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".proto") present.insert(entry.path().filename().string());
  }
  std::set<std::string> expected;
  for (const FileRow& row : FileTable()) expected.insert(row.file);
  // Comparing sets catches both directions, a file without a row and a row without a file, and the
  // failure message prints both sets.
  EXPECT_EQ(present, expected);
}

// Pins the size of the whole schema. The totals largely repeat the sums of the file table, so an
// intended change has to be made in both places; the number of map entries is stated only here
// and, field by field, in the map tests.
TEST(SchemaTotals, FilesServicesMethodsMessagesEnums) {
  int services = 0;
  int map_entries = 0;
  int messages = 0;
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    services += f->service_count();
    // Both names are int lvalues, so the conditional picks a variable and the increment applies to
    // it. AllMessagesOf is used instead of MessagesOf because the 8 entry types have to be seen to
    // be counted; together the two counters cover 668 descriptors.
    for (const pb::Descriptor* d : AllMessagesOf(f)) (IsMapEntry(d) ? map_entries : messages)++;
  }
  EXPECT_EQ(SchemaFiles().size(), 32u);
  EXPECT_EQ(services, 31);
  EXPECT_EQ(AllSchemaMethods().size(), 269u);
  EXPECT_EQ(messages, 660);
  EXPECT_EQ(map_entries, 8);
  EXPECT_EQ(AllSchemaEnums().size(), 39u);
}

// Checks each row of the table against its descriptor. Where the totals only say that something
// moved, this test tells which file it was, with the trace adding the file name to each failure.
TEST(SchemaFiles, PerFileCountsServiceAndImports) {
  for (const FileRow& row : FileTable()) {
    SCOPED_TRACE(row.file);
    const pb::FileDescriptor* f = SchemaFile(row.file);
    // A missing file stops the whole test, so the rows after it are not checked in that run.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(f->package(), "api.v1");
    EXPECT_EQ(static_cast<int>(MessagesOf(f).size()), row.messages) << "messages";
    EXPECT_EQ(static_cast<int>(EnumsOf(f).size()), row.enums) << "enums";
    const std::string service = row.service;
    if (service.empty()) {
      EXPECT_EQ(f->service_count(), 0);
    } else {
      // ASSERT guards the service(0) calls that follow, which need at least one service. It also
      // fixes the rule that a file declares no more than one.
      ASSERT_EQ(f->service_count(), 1);
      EXPECT_EQ(f->service(0)->name(), service);
      EXPECT_EQ(f->service(0)->method_count(), row.methods) << "methods";
    }
    std::vector<std::string> imports;
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    // Sorting both sides makes the order of import statements irrelevant while an added, dropped
    // or repeated import still fails. Joining them afterwards makes the failure output two short
    // lines to compare.
    std::sort(imports.begin(), imports.end());
    std::vector<std::string> expected = row.imports;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Join(imports), Join(expected)) << "imports";
  }
}

// ---------------------------------------------------------------------------
// Methods.

TEST(SchemaMethods, CallKinds) {
  // The flags tell the two kinds of streaming apart: ChatEvent streams only from the server,
  // UploadFile only from the client, and Heartbeat in both directions.
  struct Row {
    const char* method;
    bool client_streaming;
    bool server_streaming;
  };
  const Row streaming[] = {
      {"api.v1.StreamService.ChatEvent", false, true},
      {"api.v1.StreamService.CurrentScreenEvent", false, true},
      {"api.v1.MessageService.GenerateAIResponse", false, true},
      {"api.v1.FileService.UploadFile", true, false},
      {"api.v1.StreamService.Heartbeat", true, true},
  };
  std::set<std::string> expected_streaming;
  for (const Row& row : streaming) {
    SCOPED_TRACE(row.method);
    // Recorded while the rows are checked, so the table is the single source for both halves of
    // the test: the flags of each listed method, and the claim below that no other method streams.
    expected_streaming.insert(row.method);
    const pb::MethodDescriptor* m = Pool()->FindMethodByName(row.method);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->client_streaming(), row.client_streaming);
    EXPECT_EQ(m->server_streaming(), row.server_streaming);
  }
  int unary = 0;
  std::set<std::string> actual_streaming;
  for (const pb::MethodDescriptor* m : AllSchemaMethods()) {
    // Either flag is enough to count as streaming, so unary means that both are false.
    if (m->client_streaming() || m->server_streaming()) {
      actual_streaming.insert(m->full_name());
    } else {
      ++unary;
    }
  }
  // 264 unary and 5 streaming methods make up the 269 of the totals test, so a new unary method
  // has to be reflected in both places.
  EXPECT_EQ(unary, 264);
  // The set comparison finds a method that became streaming without being listed above, which the
  // per-row checks would miss.
  EXPECT_EQ(actual_streaming, expected_streaming);
}

// Holds a selection of methods to their exact message types. Most follow the pattern of method
// name plus Request or Response; GenerateAIResponse is the exception, as its stream is made of
// GenerateAIResponseChunk messages.
TEST(SchemaMethods, RequestAndResponseTypes) {
  struct Row {
    const char* method;
    const char* input;
    const char* output;
  };
  const Row rows[] = {
      {"api.v1.StreamService.ChatEvent", "api.v1.ChatEventRequest", "api.v1.ChatEventResponse"},
      {"api.v1.StreamService.SendTyping", "api.v1.SendTypingRequest", "api.v1.SendTypingResponse"},
      {"api.v1.StreamService.Heartbeat", "api.v1.HeartbeatRequest", "api.v1.HeartbeatResponse"},
      {"api.v1.MessageService.SendMessage", "api.v1.SendMessageRequest",
       "api.v1.SendMessageResponse"},
      {"api.v1.MessageService.GenerateAIResponse", "api.v1.GenerateAIResponseRequest",
       "api.v1.GenerateAIResponseChunk"},
      {"api.v1.FileService.UploadFile", "api.v1.UploadFileRequest", "api.v1.UploadFileResponse"},
      {"api.v1.FileService.GetFileUploadUrl", "api.v1.GetFileUploadUrlRequest",
       "api.v1.GetFileUploadUrlResponse"},
      {"api.v1.FileService.CompleteFileUpload", "api.v1.CompleteFileUploadRequest",
       "api.v1.CompleteFileUploadResponse"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    const pb::MethodDescriptor* m = Pool()->FindMethodByName(row.method);
    ASSERT_NE(m, nullptr);
    // Both sides compare by content, because full_name() is a string object and not a bare
    // character pointer.
    EXPECT_EQ(m->input_type()->full_name(), row.input);
    EXPECT_EQ(m->output_type()->full_name(), row.output);
  }
}

// Compares vectors and not sets, so moving a method within the service fails just like adding or
// renaming one. The 24 names agree with the method count in the message_service.proto row.
TEST(SchemaMethods, MessageServiceDeclarationOrder) {
  const std::vector<std::string> expected = {
      "EditMessage",        "ListMessageEdits",      "SendMessage",         "ListMessages",
      "ListMessagesAround", "SearchMessages",        "GetRecentTopics",     "ListChatSearchUsers",
      "MarkMessageAsRead",  "DeleteMessage",         "RetrieveActions",     "GenerateAIResponse",
      "DismissAction",      "GetPendingActions",     "AddReaction",         "RemoveReaction",
      "ListReactions",      "GetReactionSummary",    "PinMessage",          "UnpinMessage",
      "ListPinnedMessages", "GetPinnedMessageCount", "GenerateIcebreakers", "PolishMessage"};
  const pb::ServiceDescriptor* svc = Pool()->FindServiceByName("api.v1.MessageService");
  ASSERT_NE(svc, nullptr);
  std::vector<std::string> actual;
  for (int i = 0; i < svc->method_count(); ++i) actual.push_back(svc->method(i)->name());
  EXPECT_EQ(actual, expected);
}

// ---------------------------------------------------------------------------
// Deprecation marks.

TEST(SchemaDeprecation, OnlyTheNamedMethodsAndFields) {
  const std::set<std::string> expected_methods = {
      "api.v1.CaseCatalogService.FollowCase",
      "api.v1.CaseCatalogService.UnfollowCase",
      "api.v1.CaseCatalogService.ListFollowedCases",
  };
  const std::set<std::string> expected_fields = {
      "api.v1.ResendVerificationEmailRequest.email",
      "api.v1.CheckEmailVerificationStatusRequest.email",
  };
  // The set called others catches a deprecation mark on anything that is not a method or a field:
  // messages, enums, enum values, files and services. It has to stay empty, while the first two
  // sets must equal the expected lists exactly.
  std::set<std::string> methods, fields, others;
  for (const pb::MethodDescriptor* m : AllSchemaMethods()) {
    if (m->options().deprecated()) methods.insert(m->full_name());
  }
  for (const pb::FieldDescriptor* f : AllSchemaFields()) {
    if (f->options().deprecated()) fields.insert(f->full_name());
  }
  for (const pb::Descriptor* d : AllSchemaMessages()) {
    if (d->options().deprecated()) others.insert(d->full_name());
  }
  for (const pb::EnumDescriptor* e : AllSchemaEnums()) {
    if (e->options().deprecated()) others.insert(e->full_name());
    for (int i = 0; i < e->value_count(); ++i) {
      // Enum values are scoped beside their enum and not inside it, so the full name reported here
      // is of the form "api.v1.FILE_TYPE_IMAGE", without the enum's own name.
      if (e->value(i)->options().deprecated()) others.insert(e->value(i)->full_name());
    }
  }
  for (const pb::FileDescriptor* f : SchemaFiles()) {
    if (f->options().deprecated()) others.insert(f->name());
    for (int s = 0; s < f->service_count(); ++s) {
      if (f->service(s)->options().deprecated()) others.insert(f->service(s)->full_name());
    }
  }
  EXPECT_EQ(methods, expected_methods);
  EXPECT_EQ(fields, expected_fields);
  // The braces build a vector of strings from the iterator pair, as the iterators cannot be read
  // as strings themselves. The list is then printed as one line if the check fails.
  EXPECT_TRUE(others.empty()) << Join({others.begin(), others.end()});
  for (const std::string& name : expected_fields) {
    const pb::FieldDescriptor* f = Field(name);
    ASSERT_NE(f, nullptr) << name;
    // A deprecated field has to remain in place with its number and type, so both are checked here
    // as number 1 and a plain, unlabelled string.
    EXPECT_EQ(f->number(), 1) << name;
    EXPECT_EQ(Describe(f), "string") << name;
  }
}

// ---------------------------------------------------------------------------
// Field types.

// The scalar totals count the key and value fields of the map-entry types
// too: the eight maps contribute 9 string, 5 int64 and 1 bool fields.
TEST(SchemaFieldTypes, TotalsPerType) {
  std::vector<const pb::FieldDescriptor*> fields;
  for (const pb::FileDescriptor* file : SchemaFiles()) {
    // AllMessagesOf keeps the map-entry types, which is what brings their key and value fields
    // into the scalar counts. AllSchemaFields would leave them out and lower the string total from
    // 756 to 747.
    for (const pb::Descriptor* d : AllMessagesOf(file)) {
      for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
    }
  }
  std::map<std::string, int> counts;
  for (const pb::FieldDescriptor* f : fields) {
    // Maps and timestamps are taken out before the generic branch, since type_name() would report
    // both as "message". Other message fields and the enum fields do land in the counters as
    // "message" and "enum", but no expected row mentions them, so adding one does not fail this
    // test.
    if (f->is_map()) {
      ++counts["map"];
    } else if (f->type() == pb::FieldDescriptor::TYPE_MESSAGE &&
               f->message_type()->full_name() == "google.protobuf.Timestamp") {
      ++counts["google.protobuf.Timestamp"];
    } else {
      ++counts[f->type_name()];
    }
  }
  // The rows with 0 are checks in their own right: they state that the schema uses no unsigned,
  // zigzag or fixed-width integers and no groups.
  const std::pair<const char*, int> expected[] = {
      {"string", 756}, {"int64", 439}, {"int32", 221}, {"bool", 210},
      {"double", 27},  {"float", 2},   {"bytes", 1},   {"google.protobuf.Timestamp", 134},
      {"map", 8},      {"uint32", 0},  {"uint64", 0},  {"sint32", 0},
      {"sint64", 0},   {"fixed32", 0}, {"fixed64", 0}, {"sfixed32", 0},
      {"sfixed64", 0}, {"group", 0},
  };
  for (const auto& [type, count] : expected) {
    // operator[] creates a missing key with the value 0, so a type that never occurred compares
    // equal to an expected 0 without special handling.
    EXPECT_EQ(counts[type], count) << type;
  }
}

TEST(SchemaFieldTypes, FloatAndBytesFields) {
  std::set<std::string> floats, bytes;
  for (const pb::FieldDescriptor* f : AllSchemaFields()) {
    if (f->type() == pb::FieldDescriptor::TYPE_FLOAT) floats.insert(f->full_name());
    if (f->type() == pb::FieldDescriptor::TYPE_BYTES) bytes.insert(f->full_name());
  }
  // The set literals sit in extra parentheses because the preprocessor does not treat braces as
  // grouping and would split the macro arguments at the comma between the two names.
  EXPECT_EQ(floats, (std::set<std::string>{"api.v1.FileMetadata.fps",
                                           "api.v1.GenerateAIResponseRequest.temperature"}));
  EXPECT_EQ(bytes, (std::set<std::string>{"api.v1.UploadFileRequest.chunk"}));
}

TEST(SchemaFieldTypes, DefaultJsonNames) {
  for (const pb::FieldDescriptor* f : AllSchemaFields()) {
    // A json_name option that deviates from the default would show up here. For
    // file_attachment_ids the expected name is "fileAttachmentIds".
    EXPECT_EQ(f->json_name(), LowerCamel(f->name())) << f->full_name();
  }
}

// Fields whose type or label is easy to get wrong: text identifiers among the
// int64 ones, times that are not Timestamps, paging tokens, alternatives whose
// record differs from their name.
TEST(SchemaFieldTypes, NamedFields) {
  // Each expected string is the full output of Describe, so the label is checked along with the
  // type: a row that says "int64" also fails if the field becomes optional or repeated. Similar
  // names can differ on purpose, as with page_token, which is int64 in ListChatMembersRequest and
  // string in ListPollsRequest.
  const std::pair<const char*, const char*> rows[] = {
      // identifiers
      {"api.v1.Chat.chat_id", "string"},
      {"api.v1.Message.chat_id", "string"},
      {"api.v1.Message.message_id", "int64"},
      {"api.v1.FileAttachment.id", "int64"},
      {"api.v1.FileAttachment.chat_id", "optional string"},
      {"api.v1.GetFileUploadUrlResponse.file_id", "string"},
      {"api.v1.CompleteFileUploadRequest.file_id", "string"},
      {"api.v1.CompleteFileUploadRequest.thumbnail_file_id", "optional string"},
      {"api.v1.DeviceInfo.id", "string"},
      {"api.v1.RegisterDeviceResponse.device_info_id", "string"},
      {"api.v1.PollVotedEvent.poll_id", "string"},
      {"api.v1.PollVotedEvent.message_id", "string"},
      {"api.v1.PollClosedEvent.poll_id", "string"},
      {"api.v1.PollClosedEvent.message_id", "string"},
      {"api.v1.PollOptionUpdate.option_id", "string"},
      {"api.v1.ActionItem.id", "string"},
      {"api.v1.DismissActionRequest.action_id", "string"},
      {"api.v1.AgentActivityEvent.run_id", "string"},
      {"api.v1.GenerateAIResponseRequest.model_id", "string"},
      {"api.v1.SessionRevokedEvent.session_id", "int64"},
      {"api.v1.ReorderPinnedChatsRequest.chat_ids", "repeated string"},
      {"api.v1.SendMessageRequest.file_attachment_ids", "repeated int64"},
      // times
      {"api.v1.SearchMessagesRequest.from_timestamp", "int64"},
      {"api.v1.SearchMessagesRequest.to_timestamp", "int64"},
      {"api.v1.ActionItem.due_date", "string"},
      {"api.v1.ActionItem.due_time", "string"},
      {"api.v1.Message.create_time", "google.protobuf.Timestamp"},
      {"api.v1.FileAttachment.expires_at", "optional google.protobuf.Timestamp"},
      // paging
      {"api.v1.ListMessagesRequest.offset", "int64"},
      {"api.v1.ListPinnedMessagesRequest.offset", "int32"},
      {"api.v1.ListReactionsRequest.offset", "int32"},
      {"api.v1.ListUserSharedMediaRequest.offset", "int64"},
      {"api.v1.ListFilesResponse.next_page_token", "int64"},
      {"api.v1.ListChatMembersRequest.page_token", "int64"},
      {"api.v1.SearchUsersRequest.page_token", "int64"},
      {"api.v1.ListPollsRequest.page_token", "string"},
      {"api.v1.SearchMessagesRequest.page_token", "string"},
      {"api.v1.SearchMessagesResponse.next_page_token", "string"},
      {"api.v1.ListChatSearchUsersRequest.page_token", "string"},
      {"api.v1.ListUserSharedMediaRequest.cursor", "string"},
      {"api.v1.ListMessagesRequest.older_cursor", "string"},
      {"api.v1.ListMessageEditsRequest.before_revision", "int64"},
      // edit revisions and idempotency
      {"api.v1.Message.edit_revision", "int64"},
      {"api.v1.Message.edited_at", "google.protobuf.Timestamp"},
      {"api.v1.EditMessageRequest.expected_revision", "int64"},
      {"api.v1.MessageEditedEvent.revision", "int64"},
      {"api.v1.ListMessageEditsResponse.edits", "repeated api.v1.MessageEdit"},
      {"api.v1.CreateChatRequest.idempotency_key", "string"},
      // records
      {"api.v1.ChatEventResponse.pong", "string"},
      {"api.v1.ChatEventResponse.bot_request_acknowledgment_event", "api.v1.ReactionEvent"},
      {"api.v1.ChatEventResponse.reaction_event", "api.v1.ReactionEvent"},
      {"api.v1.Chat.last_message_file_types", "repeated api.v1.FileType"},
      {"api.v1.Message.file_attachments", "repeated api.v1.FileAttachment"},
      {"api.v1.Message.location", "api.v1.Location"},
      {"api.v1.Message.poll", "api.v1.Poll"},
      {"api.v1.NewMessageEvent.sender_kind", "api.v1.SenderKind"},
      {"api.v1.AgentActivityEvent.activity_history", "repeated api.v1.ActivityEntry"},
      {"api.v1.MessageActionsEvent.actions", "repeated api.v1.ActionItem"},
      {"api.v1.LiveLocationUpdateEvent.accuracy_authorization",
       "api.v1.LocationAccuracyAuthorization"},
      {"api.v1.LiveLocationUpdateEvent.client_sequence", "int64"},
      {"api.v1.AddReactionResponse.reaction_summary", "repeated api.v1.ReactionSummary"},
      {"api.v1.Message.reaction_summary", "api.v1.MessageReactionSummary"},
  };
  for (const auto& [name, expected] : rows) {
    const pb::FieldDescriptor* f = Field(name);
    // Stops at the first unknown name, because Describe dereferences the pointer. The name is
    // streamed into the message since no trace is set in this loop.
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(Describe(f), expected) << name;
  }
}

// `offset` is int64 in 16 requests and int32 in 9 fields (eight requests and
// MentionMetadata.offset).
TEST(SchemaFieldTypes, OffsetTypes) {
  int int64_offsets = 0;
  int int32_offsets = 0;
  std::vector<std::string> others;
  for (const pb::Descriptor* d : AllSchemaMessages()) {
    const pb::FieldDescriptor* f = d->FindFieldByName("offset");
    if (f == nullptr) continue;
    const std::string& name = d->name();
    // Tests for the suffix "Request", which has 7 characters. The size check comes first so that
    // the subtraction cannot wrap around for shorter names, and it demands at least one character
    // before the suffix.
    const bool request = name.size() > 7 && name.compare(name.size() - 7, 7, "Request") == 0;
    if (f->type() == pb::FieldDescriptor::TYPE_INT64) {
      ++int64_offsets;
      EXPECT_TRUE(request) << f->full_name();
    } else if (f->type() == pb::FieldDescriptor::TYPE_INT32) {
      ++int32_offsets;
      // The int32 branch admits one holder that is not a request, MentionMetadata. Any other
      // message that gains an offset field fails here by name, besides shifting one of the totals.
      EXPECT_TRUE(request || d->full_name() == "api.v1.MentionMetadata") << f->full_name();
    } else {
      // Collected and not failed at once, so that all offsets of a third type appear together in
      // one message.
      others.push_back(f->full_name());
    }
  }
  EXPECT_EQ(int64_offsets, 16);
  EXPECT_EQ(int32_offsets, 9);
  EXPECT_TRUE(others.empty()) << Join(others);
}

// ---------------------------------------------------------------------------
// Identifiers.

TEST(SchemaIdentifiers, ChatIdIsInt64InSixFilesAndTextElsewhere) {
  // Full paths are used here, unlike in the file table, because they are compared with
  // file->name(). The choice between int64 and text is made per file, so every chat_id within one
  // file must share the same type.
  const std::set<std::string> int64_files = {
      "api/v1/bot_service.proto",
      "api/v1/feed_recommendation.proto",
      "api/v1/feed_recommendation_events.proto",
      "api/v1/report_service.proto",
      "api/v1/system_prompt_service.proto",
      "api/v1/token_service.proto",
  };
  std::set<std::string> text_files;
  std::set<std::string> int64_seen;
  for (const pb::FileDescriptor* file : SchemaFiles()) {
    const bool want_int64 = int64_files.count(file->name()) > 0;
    for (const pb::Descriptor* d : MessagesOf(file)) {
      const pb::FieldDescriptor* f = d->FindFieldByName("chat_id");
      if (f == nullptr) continue;
      EXPECT_FALSE(f->is_repeated()) << f->full_name();
      // The expected type follows from the file alone. Only the type is compared and not the
      // label, so an optional string, as in FileAttachment, passes the text branch.
      if (want_int64) {
        EXPECT_EQ(f->type(), pb::FieldDescriptor::TYPE_INT64)
            << f->full_name() << " should be int64";
        int64_seen.insert(file->name());
      } else {
        EXPECT_EQ(f->type(), pb::FieldDescriptor::TYPE_STRING)
            << f->full_name() << " should be string";
        text_files.insert(file->name());
      }
    }
  }
  // Equality requires that each of the six listed files really holds a chat_id field; an entry
  // that no longer applies fails here even though the loop found nothing wrong.
  EXPECT_EQ(int64_seen, int64_files);
  // Counts files and not fields: 13 files hold a text chat_id. Files without such a field appear
  // in neither set.
  EXPECT_EQ(text_files.size(), 13u) << Join({text_files.begin(), text_files.end()});
}

TEST(SchemaIdentifiers, DeviceIdIsTextInTwelveMessages) {
  std::vector<std::string> holders;
  for (const pb::Descriptor* d : AllSchemaMessages()) {
    const pb::FieldDescriptor* f = d->FindFieldByName("device_id");
    if (f == nullptr) continue;
    holders.push_back(d->full_name());
    // Describe includes the label, so this accepts only a plain string and rejects an optional
    // one.
    EXPECT_EQ(Describe(f), "string") << f->full_name();
  }
  EXPECT_EQ(holders.size(), 12u) << Join(holders);
}

// ---------------------------------------------------------------------------
// Presence.

bool IsProto3Optional(const pb::FieldDescriptor* f) {
  // For a proto3 optional field protoc generates a synthetic oneof with that field as its only
  // member. Checking for it besides the keyword confirms that presence is really tracked this way.
  // The null test has to precede is_synthetic(), since a field outside any oneof has no containing
  // oneof.
  return f->has_optional_keyword() && f->containing_oneof() != nullptr &&
         f->containing_oneof()->is_synthetic();
}

TEST(SchemaPresence, OptionalTotals) {
  int optional_fields = 0;
  std::set<std::string> files;
  for (const pb::FieldDescriptor* f : AllSchemaFields()) {
    // Fields without the keyword are left out altogether, including singular message fields and
    // oneof members, although those have presence too. The 102 is thus the number of fields
    // written with optional.
    if (!f->has_optional_keyword()) continue;
    EXPECT_TRUE(IsProto3Optional(f)) << f->full_name();
    EXPECT_TRUE(f->has_presence()) << f->full_name();
    ++optional_fields;
    files.insert(f->file()->name());
  }
  EXPECT_EQ(optional_fields, 102);
  EXPECT_EQ(files.size(), 20u) << Join({files.begin(), files.end()});
}

TEST(SchemaPresence, OptionalCountsOfTheSharedFiles) {
  // Bare file names, since SchemaFile adds the folder. The four files account for 24 of the 102
  // optional fields.
  const std::pair<const char*, int> rows[] = {
      {"types.proto", 2},
      {"file_service.proto", 20},
      {"message_service.proto", 1},
      {"stream_service.proto", 1},
  };
  for (const auto& [file, expected] : rows) {
    const pb::FileDescriptor* f = SchemaFile(file);
    ASSERT_NE(f, nullptr) << file;
    int count = 0;
    for (const pb::Descriptor* d : MessagesOf(f)) {
      // The bool converts to 0 or 1, so the sum is the number of optional fields in the file.
      for (int i = 0; i < d->field_count(); ++i) count += d->field(i)->has_optional_keyword();
    }
    EXPECT_EQ(count, expected) << file;
  }
}

TEST(SchemaPresence, NamedFields) {
  // true: written with `optional`, a reader tells unset from zero.
  // false: implicit presence.
  const std::pair<const char*, bool> rows[] = {
      {"api.v1.Message.bookmark_id", true},
      {"api.v1.LinkPreview.image_ratio", true},
      {"api.v1.GetFileUploadUrlRequest.chat_id", true},
      {"api.v1.MarkThreadAsReadRequest.target_thread_reply_id", true},
      {"api.v1.ListFilesRequest.user_id", true},
      {"api.v1.ListFilesRequest.file_type", true},
      {"api.v1.ListChatMediaRequest.file_type", true},
      {"api.v1.ListUserSharedMediaRequest.file_type", true},
      {"api.v1.FileMetadata.width", true},
      {"api.v1.FileMetadata.height", true},
      {"api.v1.FileMetadata.duration_ms", true},
      {"api.v1.FileMetadata.video_codec", true},
      {"api.v1.FileMetadata.audio_codec", true},
      {"api.v1.FileMetadata.bitrate", true},
      {"api.v1.FileMetadata.fps", true},
      {"api.v1.FileMetadata.sample_rate", true},
      {"api.v1.FileMetadata.audio_channels", true},
      {"api.v1.FileMetadata.original_file_size", true},
      {"api.v1.FileAttachment.thumbnail_url", true},
      {"api.v1.FileAttachment.processing_error", true},
      {"api.v1.FileAttachment.chat_id", true},
      {"api.v1.FileAttachment.expires_at", true},
      {"api.v1.CompleteFileUploadRequest.thumbnail_file_id", true},
      {"api.v1.LiveLocationUpdateEvent.horizontal_accuracy_m", true},
      {"api.v1.ActionItem.timezone_offset_minutes", true},
      {"api.v1.Message.edit_revision", false},
      {"api.v1.Message.deleted", false},
      {"api.v1.Message.sender_type", false},
      {"api.v1.LinkPreview.image_aspect_ratio", false},
      {"api.v1.FileMetadata.file_size", false},
      {"api.v1.FileMetadata.client_platform", false},
      {"api.v1.FileMetadata.was_compressed", false},
      {"api.v1.FileAttachment.storage_url", false},
      {"api.v1.GetFileUploadUrlRequest.file_type", false},
      {"api.v1.ListFilesRequest.limit", false},
      {"api.v1.ListUserSharedMediaRequest.limit", false},
      {"api.v1.ListUserSharedMediaRequest.chat_id", false},
      {"api.v1.EditMessageRequest.expected_revision", false},
      {"api.v1.ChatEventRequest.last_sequence_id", false},
      {"api.v1.ChatEventResponse.sequence_id", false},
      {"api.v1.NewMessageEvent.is_muted", false},
      {"api.v1.LiveLocationUpdateEvent.client_sequence", false},
      {"api.v1.MessageEditedEvent.reply_id", false},
  };
  for (const auto& [name, optional] : rows) {
    const pb::FieldDescriptor* f = Field(name);
    ASSERT_NE(f, nullptr) << name;
    // Runs in both directions: a row marked false fails when someone adds the optional keyword,
    // just as a row marked true fails when it is removed.
    EXPECT_EQ(IsProto3Optional(f), optional) << name;
    // Singular message fields have presence whether or not they are written with optional, so
    // has_presence() says nothing about the keyword for them. Scalars and enums outside a oneof
    // have presence exactly when the keyword is there.
    if (f->type() != pb::FieldDescriptor::TYPE_MESSAGE) {
      EXPECT_EQ(f->has_presence(), optional) << name;
    }
  }
}

TEST(SchemaPresence, PartialUpdateRequests) {
  std::vector<std::string> updates_with_optional;
  for (const pb::Descriptor* d : AllSchemaMessages()) {
    const std::string& name = d->name();
    // rfind with position 0 can only match at the start, so it acts as a prefix test. The size
    // check has to come before the subtraction: a message called just "Update" has 6 characters, 6
    // - 7 would wrap to a huge position, and compare would throw.
    if (name.rfind("Update", 0) != 0 || name.size() < 7 ||
        name.compare(name.size() - 7, 7, "Request") != 0) {
      continue;
    }
    for (int i = 0; i < d->field_count(); ++i) {
      if (d->field(i)->has_optional_keyword()) {
        updates_with_optional.push_back(name);
        // Leaves the field loop after the first hit, so each request is counted once however many
        // optional fields it has.
        break;
      }
    }
  }
  EXPECT_EQ(updates_with_optional.size(), 12u) << Join(updates_with_optional);
  // These two do not start with "Update" and so escape the search above; they are looked up by
  // name and must have at least one optional field each.
  for (const char* name :
       {"api.v1.SetArticleParticipationRequest", "api.v1.SetTopicWatchStateRequest"}) {
    const pb::Descriptor* d = Message(name);
    ASSERT_NE(d, nullptr) << name;
    int optional = 0;
    for (int i = 0; i < d->field_count(); ++i) optional += d->field(i)->has_optional_keyword();
    EXPECT_GT(optional, 0) << name;
  }
}

// ---------------------------------------------------------------------------
// Oneofs and maps.

TEST(SchemaOneofs, ExactlyFourMessagesHoldAOneof) {
  struct Row {
    const char* message;
    const char* oneof;
    int alternatives;  // -1: not fixed here
  };
  // ChatEventResponse has 33 fields, of which sequence_id, create_time and target_user_id stand
  // outside the oneof, leaving the 30 alternatives. A new event therefore changes this number as
  // well as the number set and the declaration order tested further down.
  const Row rows[] = {
      {"api.v1.ChatEventResponse", "event", 30},
      {"api.v1.SystemMessageData", "data", 2},
      {"api.v1.UploadFileRequest", "data", 2},
      {"api.v1.UnbookmarkMessageRequest", "identifier", -1},
  };
  std::set<std::string> expected, actual;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    expected.insert(row.message);
    const pb::Descriptor* d = Message(row.message);
    ASSERT_NE(d, nullptr);
    // Counts only oneofs written in the schema; the synthetic ones behind optional fields are
    // excluded. Requiring exactly one here also guards the index 0 used next.
    ASSERT_EQ(d->real_oneof_decl_count(), 1);
    // Descriptors place the real oneofs before the synthetic ones, so with a real count of 1 the
    // first entry is the one written in the schema. The is_synthetic check below confirms it.
    const pb::OneofDescriptor* o = d->oneof_decl(0);
    EXPECT_EQ(o->name(), row.oneof);
    EXPECT_FALSE(o->is_synthetic());
    if (row.alternatives >= 0) {
      EXPECT_EQ(o->field_count(), row.alternatives);
    } else {
      // For a row marked -1 only a lower limit applies: a oneof with fewer than two members would
      // offer no choice.
      EXPECT_GE(o->field_count(), 2);
    }
  }
  for (const pb::Descriptor* d : AllSchemaMessages()) {
    if (d->real_oneof_decl_count() > 0) actual.insert(d->full_name());
  }
  // Turns the rows into a complete list: a fifth message with a real oneof fails here even though
  // no row mentions it.
  EXPECT_EQ(actual, expected);
}

TEST(SchemaOneofs, OneofAlternatives) {
  struct Row {
    const char* field;
    int number;
    const char* oneof;  // empty: not in a oneof
  };
  const Row rows[] = {
      {"api.v1.ChatEventResponse.sequence_id", 2, ""},
      {"api.v1.ChatEventResponse.create_time", 3, ""},
      {"api.v1.ChatEventResponse.target_user_id", 4, ""},
      {"api.v1.ChatEventResponse.pong", 1, "event"},
      {"api.v1.ChatEventResponse.new_message_event", 11, "event"},
      {"api.v1.ChatEventResponse.message_edited_event", 40, "event"},
      {"api.v1.SystemMessageData.type", 1, ""},
      {"api.v1.SystemMessageData.poll_ended", 2, "data"},
      {"api.v1.SystemMessageData.welcome", 5, "data"},
      {"api.v1.UploadFileRequest.metadata", 1, "data"},
      {"api.v1.UploadFileRequest.chunk", 2, "data"},
  };
  for (const Row& row : rows) {
    const pb::FieldDescriptor* f = Field(row.field);
    ASSERT_NE(f, nullptr) << row.field;
    EXPECT_EQ(f->number(), row.number) << row.field;
    // The real_ variant returns null both for a field outside any oneof and for a proto3 optional
    // field, whose synthetic oneof must not be taken for a choice between alternatives.
    const pb::OneofDescriptor* o = f->real_containing_oneof();
    // A null oneof is mapped to an empty string, the same mark the table uses, so one comparison
    // covers fields inside and outside a oneof.
    EXPECT_EQ(o == nullptr ? std::string() : o->name(), row.oneof) << row.field;
  }
}

TEST(SchemaMaps, ExactlyTheEightMaps) {
  const std::pair<const char*, const char*> rows[] = {
      {"api.v1.FileMetadata.exif_data", "map<string, string>"},
      {"api.v1.FileMetadata.additional_metadata", "map<string, string>"},
      {"api.v1.GetFileUploadUrlResponse.upload_headers", "map<string, string>"},
      {"api.v1.GetReactionSummaryResponse.summaries", "map<int64, api.v1.MessageReactionSummary>"},
      {"api.v1.InAppNotification.reference_data", "map<string, string>"},
      {"api.v1.GetFeatureFlagsResponse.flags", "map<string, bool>"},
      {"api.v1.GetSmartChatRankingResponse.impression_ids", "map<int64, int64>"},
      {"api.v1.CheckBookmarkedResponse.bookmarked_messages", "map<int64, int64>"},
  };
  std::set<std::string> expected, actual;
  for (const auto& [name, type] : rows) {
    expected.insert(name);
    const pb::FieldDescriptor* f = Field(name);
    ASSERT_NE(f, nullptr) << name;
    // Compares key and value type together, for example "map<int64, int64>" for
    // CheckBookmarkedResponse.bookmarked_messages.
    EXPECT_EQ(Describe(f), type) << name;
  }
  // AllSchemaFields skips the entry types but keeps the map fields that use them, so every map is
  // seen once. The eight names match the 8 map entries of the totals test.
  for (const pb::FieldDescriptor* f : AllSchemaFields()) {
    if (f->is_map()) actual.insert(f->full_name());
  }
  EXPECT_EQ(actual, expected);
}

// ---------------------------------------------------------------------------
// Declaration order and numbering.

TEST(SchemaDeclarationOrder, OnlyFourMessagesAreOutOfNumberOrder) {
  std::set<std::string> actual;
  for (const pb::Descriptor* d : AllSchemaMessages()) {
    for (int i = 1; i < d->field_count(); ++i) {
      // Comparing neighbours is enough, since a sequence without any falling step is sorted. In
      // ChatEventResponse the step from target_user_id = 4 to pong = 1 marks the message. Gaps do
      // not count as disorder, and a message with fewer than two fields never enters the loop.
      if (d->field(i)->number() < d->field(i - 1)->number()) {
        actual.insert(d->full_name());
        break;
      }
    }
  }
  EXPECT_EQ(actual, (std::set<std::string>{
                        "api.v1.ChatEventResponse",
                        "api.v1.ListUserSharedMediaRequest",
                        "api.v1.ListUserSharedMediaResponse",
                        "api.v1.SharedMediaItem",
                    }));
}

TEST(SchemaDeclarationOrder, FieldsInDeclarationOrder) {
  struct Row {
    const char* message;
    std::vector<std::pair<std::string, int>> fields;
  };
  // Lists the four messages that the previous test found out of number order, field by field. A
  // new field has to be inserted at its place in the declaration, which need not be the place its
  // number suggests.
  const Row rows[] = {
      {"api.v1.ChatEventResponse",
       {{"sequence_id", 2},
        {"create_time", 3},
        {"target_user_id", 4},
        {"pong", 1},
        {"new_message_event", 11},
        {"user_joined_event", 12},
        {"user_left_event", 13},
        {"user_disconnected_event", 14},
        {"user_typing_event", 15},
        {"user_read_event", 16},
        {"user_banned_event", 17},
        {"reaction_event", 18},
        {"thread_reply_event", 19},
        {"poll_voted_event", 21},
        {"poll_closed_event", 22},
        {"mention_event", 23},
        {"message_actions_event", 24},
        {"device_token_invalid_event", 25},
        {"bot_typing_event", 26},
        {"bot_message_chunk_event", 27},
        {"notification_event", 28},
        {"thread_reply_content_event", 29},
        {"message_action_processing_event", 30},
        {"message_deleted_event", 31},
        {"rss_batch_event", 32},
        {"session_revoked_event", 33},
        {"new_sign_in_event", 34},
        {"live_location_update_event", 35},
        {"live_location_stopped_event", 36},
        {"agent_activity_event", 37},
        {"bot_request_acknowledgment_event", 38},
        {"thread_bot_status_event", 39},
        {"message_edited_event", 40}}},
      {"api.v1.ListUserSharedMediaRequest",
       {{"shared", 4},
        {"chats_only", 10},
        {"item_key", 9},
        {"kind", 5},
        {"chat_id", 6},
        {"search", 7},
        {"cursor", 8},
        {"file_type", 1},
        {"limit", 2},
        {"offset", 3}}},
      {"api.v1.ListUserSharedMediaResponse",
       {{"chats", 4}, {"next_cursor", 3}, {"items", 1}, {"total_count", 2}}},
      {"api.v1.SharedMediaItem",
       {{"item_key", 8},
        {"thread_reply_id", 9},
        {"shared_at", 10},
        {"url", 11},
        {"title", 12},
        {"file", 1},
        {"chat_id", 2},
        {"chat_title", 3},
        {"sender_name", 4},
        {"sender_avatar_url", 5},
        {"message_content", 6},
        {"message_id", 7}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const pb::Descriptor* d = Message(row.message);
    ASSERT_NE(d, nullptr);
    std::vector<std::pair<std::string, int>> actual;
    // Descriptor indexes follow the order in the schema file and not the field numbers, so the
    // pairs come out as declared: ListUserSharedMediaResponse starts with chats = 4 and not with
    // items = 1.
    for (int i = 0; i < d->field_count(); ++i)
      actual.emplace_back(d->field(i)->name(), d->field(i)->number());
    EXPECT_EQ(actual, row.fields);
  }
}

TEST(SchemaNumbers, SkippedNumbersAreNeitherUsedNorReserved) {
  // These gaps differ from number 31 in Chat or 8 in LinkPreview, which are reserved in the
  // schema. For the messages listed here the schema itself gives no warning when a gap is filled,
  // so this test is where it shows.
  const std::pair<const char*, std::vector<int>> rows[] = {
      {"api.v1.FileAttachment", {3}},
      {"api.v1.FileUploadMetadata", {5, 6}},
      {"api.v1.ListFilesRequest", {2}},
      {"api.v1.NewMessageEvent", {3}},
      {"api.v1.ChatEventResponse", {5, 6, 7, 8, 9, 10, 20}},
  };
  for (const auto& [name, numbers] : rows) {
    SCOPED_TRACE(name);
    const pb::Descriptor* d = Message(name);
    ASSERT_NE(d, nullptr);
    // Asks for no reservation of any kind in the message, not just none for the listed numbers.
    // Reserving one of the gaps in the schema would thus fail the test as well.
    EXPECT_EQ(d->reserved_range_count(), 0);
    EXPECT_EQ(d->reserved_name_count(), 0);
    for (int n : numbers) {
      EXPECT_EQ(d->FindFieldByNumber(n), nullptr) << n;
      EXPECT_FALSE(d->IsReservedNumber(n)) << n;
    }
  }
}

TEST(SchemaNumbers, NumberSets) {
  // Both ends are included, so range(4, 6) gives {4, 5, 6}; this differs from the half-open ranges
  // of message reservations.
  auto range = [](int from, int to) {
    std::set<int> s;
    for (int n = from; n <= to; ++n) s.insert(n);
    return s;
  };
  // The first set is taken by value and extended as a copy, which allows temporaries as arguments
  // and nesting, as in the ChatEventResponse row, where three ranges give 4 + 9 + 20 = 33 numbers.
  auto join = [](std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // A hole in a set is as much a part of the check as its members: Chat lacks 31, LinkPreview 8
  // and ActionItem 14, which are the numbers the reservation test expects to be reserved.
  const std::pair<const char*, std::set<int>> rows[] = {
      {"api.v1.Chat", join(range(1, 30), {32, 33})},
      {"api.v1.Message", range(1, 27)},
      {"api.v1.LinkPreview", join(range(1, 7), {9})},
      {"api.v1.SystemMessageData", {1, 2, 5}},
      {"api.v1.ChatEventResponse", join(join(range(1, 4), range(11, 19)), range(21, 40))},
      {"api.v1.FileAttachment", join({1, 2}, range(4, 13))},
      {"api.v1.FileMetadata", range(1, 20)},
      {"api.v1.FileUploadMetadata", {1, 2, 3, 4, 7}},
      {"api.v1.ListFilesRequest", {1, 3, 4, 5}},
      {"api.v1.ActionItem", join(range(1, 13), range(15, 18))},
      {"api.v1.NewMessageEvent", join({1, 2}, range(4, 9))},
      {"api.v1.ThreadReplyEvent", range(1, 16)},
      {"api.v1.LiveLocationUpdateEvent", range(1, 12)},
  };
  for (const auto& [name, expected] : rows) {
    const pb::Descriptor* d = Message(name);
    ASSERT_NE(d, nullptr) << name;
    std::set<int> actual;
    for (int i = 0; i < d->field_count(); ++i) actual.insert(d->field(i)->number());
    // Equality means that any added field fails until its number is entered above, whatever its
    // name or type.
    EXPECT_EQ(actual, expected) << name;
  }
}

// ---------------------------------------------------------------------------
// Reservations.

TEST(SchemaReserved, MessagesOfSubsystemTwoFiles) {
  struct Row {
    const char* message;
    std::set<int> numbers;
    std::set<std::string> names;
  };
  // Numbers and names are reserved independently. ActionItem has a reserved number but no reserved
  // name, and LinkPreview has one number with two names, so the two sets need not have the same
  // size.
  const Row rows[] = {
      {"api.v1.Chat", {31}, {"pending_count"}},
      {"api.v1.LinkPreview", {8}, {"image_width", "image_height"}},
      {"api.v1.SystemMessageData",
       {3, 4},
       {"chat_created_with_invites", "member_joined_via_invite"}},
      {"api.v1.ActionItem", {14}, {}},
  };
  std::set<std::string> listed;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // Remembers the messages that may hold reservations, so the sweep below can pass over them and
    // demand that all other messages in the four files have none.
    listed.insert(row.message);
    const pb::Descriptor* d = Message(row.message);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ReservedNumbers(d), row.numbers);
    EXPECT_EQ(ReservedNames(d), row.names);
    for (int n : row.numbers) EXPECT_EQ(d->FindFieldByNumber(n), nullptr) << n;
  }
  // Nothing else in these four files is reserved.
  for (const char* file :
       {"types.proto", "file_service.proto", "message_service.proto", "stream_service.proto"}) {
    const pb::FileDescriptor* f = SchemaFile(file);
    ASSERT_NE(f, nullptr) << file;
    for (const pb::Descriptor* d : MessagesOf(f)) {
      if (listed.count(d->full_name())) continue;
      EXPECT_EQ(d->reserved_range_count(), 0) << d->full_name();
      EXPECT_EQ(d->reserved_name_count(), 0) << d->full_name();
    }
    for (const pb::EnumDescriptor* e : EnumsOf(f)) {
      // The one enum in these files that has reservations; the next test checks its contents.
      if (e->full_name() == "api.v1.SystemMessageType") continue;
      EXPECT_EQ(e->reserved_range_count(), 0) << e->full_name();
      EXPECT_EQ(e->reserved_name_count(), 0) << e->full_name();
    }
  }
}

TEST(SchemaReserved, SystemMessageTypeValues) {
  const pb::EnumDescriptor* e = Pool()->FindEnumTypeByName("api.v1.SystemMessageType");
  ASSERT_NE(e, nullptr);
  // The reserved numbers 2 and 3 lie between POLL_ENDED = 1 and WELCOME = 4. The SystemMessageData
  // message reserves 3 and 4 instead, because its field numbers run separately from the enum's
  // values, with welcome as field 5.
  EXPECT_EQ(ReservedNumbers(e), (std::set<int>{2, 3}));
  EXPECT_EQ(ReservedNames(e),
            (std::set<std::string>{"SYSTEM_MESSAGE_TYPE_CHAT_CREATED_WITH_INVITES",
                                   "SYSTEM_MESSAGE_TYPE_MEMBER_JOINED_VIA_INVITE"}));
  std::vector<std::pair<std::string, int>> values;
  for (int i = 0; i < e->value_count(); ++i)
    values.emplace_back(e->value(i)->name(), e->value(i)->number());
  EXPECT_EQ(values,
            (std::vector<std::pair<std::string, int>>{{"SYSTEM_MESSAGE_TYPE_UNSPECIFIED", 0},
                                                      {"SYSTEM_MESSAGE_TYPE_POLL_ENDED", 1},
                                                      {"SYSTEM_MESSAGE_TYPE_WELCOME", 4}}));
}

// ---------------------------------------------------------------------------
// Enum naming.

TEST(SchemaEnums, ZeroValuesAndPrefixes) {
  // Enums whose zero value has a meaning or a name of its own instead of ending in _UNSPECIFIED.
  // The keys are value names here, while the map below is keyed by the enum's short name.
  const std::set<std::string> zero_exceptions = {"TRIGGER_MODE_OVERRIDE_INHERIT",
                                                 "SENDER_KIND_UNKNOWN", "MENTION_FILTER_ALL",
                                                 "MENTION_LOCATION_ALL"};
  const std::map<std::string, std::string> prefix_exceptions = {
      {"MentionFilterType", "MENTION_FILTER_"},
      {"MentionLocationFilter", "MENTION_LOCATION_"},
      {"ReactionEventType", "REACTION_"},
      {"ThreadReplyEventType", "THREAD_REPLY_"},
  };
  std::set<std::string> zero_exceptions_seen;
  for (const pb::EnumDescriptor* e : AllSchemaEnums()) {
    SCOPED_TRACE(e->full_name());
    // Needed before value(0) is read. The first declared value is then expected to be the zero
    // value, as proto3 demands.
    ASSERT_GT(e->value_count(), 0);
    const pb::EnumValueDescriptor* zero = e->value(0);
    EXPECT_EQ(zero->number(), 0);
    const std::string snake = UpperSnake(e->name());
    if (zero_exceptions.count(zero->name())) {
      zero_exceptions_seen.insert(zero->name());
    } else {
      // For FileType, UpperSnake gives FILE_TYPE and the expected name is FILE_TYPE_UNSPECIFIED.
      // An enum with a shortened prefix still follows this rule: ReactionEventType has
      // REACTION_EVENT_TYPE_UNSPECIFIED, which also starts with its shorter prefix REACTION_.
      EXPECT_EQ(zero->name(), snake + "_UNSPECIFIED");
    }
    auto it = prefix_exceptions.find(e->name());
    const std::string prefix = it != prefix_exceptions.end() ? it->second : snake + "_";
    for (int i = 0; i < e->value_count(); ++i) {
      // rfind limited to position 0 returns 0 when the value starts with the prefix and npos
      // otherwise, so comparing with 0 is a starts-with test.
      EXPECT_EQ(e->value(i)->name().rfind(prefix, 0), 0u) << e->value(i)->name();
    }
  }
  // Each exception must have been met at least once; one that no longer matches any enum fails
  // here and has to be removed from the list.
  EXPECT_EQ(zero_exceptions_seen, zero_exceptions);
}

TEST(SchemaEnums, SharedEnumValues) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, int>> values;
  };
  // Names, numbers and order are all fixed, so adding a value fails as well. SenderType and
  // SenderKind look alike but cannot be cast into each other: 3 is SENDER_TYPE_RSS_FEED in one and
  // SENDER_KIND_WEBHOOK in the other, and RSS is 4 in SenderKind where SenderType has AI.
  const Row rows[] = {
      {"api.v1.FileType",
       {{"FILE_TYPE_UNSPECIFIED", 0},
        {"FILE_TYPE_IMAGE", 1},
        {"FILE_TYPE_VIDEO", 2},
        {"FILE_TYPE_AUDIO", 3},
        {"FILE_TYPE_DOCUMENT", 4},
        {"FILE_TYPE_OTHER", 5}}},
      {"api.v1.SenderType",
       {{"SENDER_TYPE_UNSPECIFIED", 0},
        {"SENDER_TYPE_USER", 1},
        {"SENDER_TYPE_BOT", 2},
        {"SENDER_TYPE_RSS_FEED", 3},
        {"SENDER_TYPE_AI", 4}}},
      {"api.v1.SenderKind",
       {{"SENDER_KIND_UNKNOWN", 0},
        {"SENDER_KIND_USER", 1},
        {"SENDER_KIND_BOT", 2},
        {"SENDER_KIND_WEBHOOK", 3},
        {"SENDER_KIND_RSS", 4}}},
      {"api.v1.ThreadReplyEventType",
       {{"THREAD_REPLY_EVENT_TYPE_UNSPECIFIED", 0},
        {"THREAD_REPLY_CREATED", 1},
        {"THREAD_REPLY_DELETED", 2},
        {"THREAD_REPLY_REACTION_ADDED", 3},
        {"THREAD_REPLY_REACTION_REMOVED", 4}}},
      {"api.v1.ReactionEventType",
       {{"REACTION_EVENT_TYPE_UNSPECIFIED", 0}, {"REACTION_ADDED", 1}, {"REACTION_REMOVED", 2}}},
      {"api.v1.ThreadBotStatus",
       {{"THREAD_BOT_STATUS_UNSPECIFIED", 0},
        {"THREAD_BOT_STATUS_WORKING", 1},
        {"THREAD_BOT_STATUS_UNREAD_ANSWER", 2},
        {"THREAD_BOT_STATUS_INTERRUPTED", 3}}},
      {"api.v1.MessageType",
       {{"MESSAGE_TYPE_UNSPECIFIED", 0},
        {"MESSAGE_TYPE_TEXT", 1},
        {"MESSAGE_TYPE_IMAGE", 2},
        {"MESSAGE_TYPE_AUDIO", 3},
        {"MESSAGE_TYPE_VIDEO", 4},
        {"MESSAGE_TYPE_FILE", 5},
        {"MESSAGE_TYPE_SYSTEM", 6},
        {"MESSAGE_TYPE_POLL", 7},
        {"MESSAGE_TYPE_LOCATION", 8}}},
  };
  for (const Row& row : rows) {
    const pb::EnumDescriptor* e = Pool()->FindEnumTypeByName(row.name);
    // An enum that is not registered ends the test before its values are read, so the rows after
    // it stay unchecked in that run.
    ASSERT_NE(e, nullptr) << row.name;
    std::vector<std::pair<std::string, int>> values;
    for (int i = 0; i < e->value_count(); ++i)
      values.emplace_back(e->value(i)->name(), e->value(i)->number());
    EXPECT_EQ(values, row.values) << row.name;
  }
}

TEST(SchemaEnums, ChatEventTypeIsUsedByNoField) {
  for (const pb::FieldDescriptor* f : AllSchemaFields()) {
    // enum_type() is null for fields of any other type, so the type has to be tested before the
    // name is read.
    if (f->type() == pb::FieldDescriptor::TYPE_ENUM) {
      EXPECT_NE(f->enum_type()->full_name(), "api.v1.ChatEventType") << f->full_name();
    }
  }
}

}  // namespace
