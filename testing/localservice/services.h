// The services of the local service, one factory per source file.
//
// LocalService::Start registers everything that MakeServices returns; a new
// service adds its factory here and one line to MakeServices.
#ifndef CORVA_TESTING_LOCALSERVICE_SERVICES_H_
#define CORVA_TESTING_LOCALSERVICE_SERVICES_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/service_type.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/localservice/core.h"

namespace corva::localservice {

std::unique_ptr<grpc::Service> NewAuthService(Core* core);          // auth_service.cc
std::unique_ptr<grpc::Service> NewDeviceService(Core* core);        // auth_service.cc
std::unique_ptr<grpc::Service> NewChatService(Core* core);          // chat_service.cc
std::unique_ptr<grpc::Service> NewMemberService(Core* core);        // chat_service.cc
std::unique_ptr<grpc::Service> NewMentionService(Core* core);       // chat_service.cc
std::unique_ptr<grpc::Service> NewNotificationService(Core* core);  // chat_service.cc
std::unique_ptr<grpc::Service> NewMessageService(Core* core);       // message_service.cc
std::unique_ptr<grpc::Service> NewThreadService(Core* core);        // thread_service.cc
std::unique_ptr<grpc::Service> NewStreamService(Core* core);        // stream_service.cc
std::unique_ptr<grpc::Service> NewPollService(Core* core);          // poll_service.cc
// `storage_origin` is the origin of the presigned upload URLs.
std::unique_ptr<grpc::Service> NewFileService(Core* core,
                                              std::string storage_origin);  // file_service.cc

std::unique_ptr<grpc::Service> NewSocialService(Core* core);          // social_service.cc
std::unique_ptr<grpc::Service> NewBotService(Core* core);             // bot_service.cc
std::unique_ptr<grpc::Service> NewInviteService(Core* core);          // invite_service.cc
std::unique_ptr<grpc::Service> NewPlatformInviteService(Core* core);  // invite_service.cc
std::unique_ptr<grpc::Service> NewReportService(Core* core);          // report_service.cc
std::unique_ptr<grpc::Service> NewBugReportService(Core* core);       // report_service.cc
std::unique_ptr<grpc::Service> NewFeedRecommendationService(
    Core* core);                                                // feed_recommendation_service.cc
std::unique_ptr<grpc::Service> NewBookmarkService(Core* core);  // bookmark_service.cc
std::unique_ptr<grpc::Service> NewRssDiscoveryService(Core* core);  // rss_service.cc
std::unique_ptr<grpc::Service> NewRssFeedService(Core* core);       // rss_service.cc

std::vector<std::unique_ptr<grpc::Service>> MakeServices(Core* core,
                                                         const std::string& storage_origin);

// Starts a full session for a verified account, as a password sign-in does
// (NewSignInEvent included). Requires core->mu.
AuthSession* StartSession(State& state, int64_t user_id, const std::string& device_id,
                          const std::string& device_name, const std::string& device_type);

// `follower` starts following `followee` (a "follow" notification goes to
// the followee the first time): INVALID_ARGUMENT for oneself, NOT_FOUND for
// an unknown person, FAILED_PRECONDITION when either blocked the other.
// Requires core->mu. (community.cc)
grpc::Status FollowUser(State& state, int64_t follower, int64_t followee);

// FileService.ListUserSharedMedia: the files and links of the caller's
// conversations (or of `chat_id`), newest first, with an opaque cursor.
// Requires core->mu. (shared_media.cc)
grpc::Status ListSharedMedia(Call& call, const api::v1::ListUserSharedMediaRequest& request,
                             api::v1::ListUserSharedMediaResponse* response);

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_SERVICES_H_
