#include "desktop-app/startup.h"

namespace corva {

shell::Service ClientService(std::vector<chat::Operation> operations) {
  shell::Service service;
  service.name = "Client";
  service.package = "chat";
  service.type = "Client";
  for (chat::Operation& op : operations) {
    service.methods.push_back(
        {op.method, [run = std::move(op.run)](const nlohmann::json& args,
                                              shell::CallToken& token) -> shell::MethodResult {
           std::shared_ptr<chat::Context> ctx = chat::Context::Background()->WithCancel();
           token.OnCancel([ctx] { ctx->Cancel(); });
           chat::OpResult result = run(ctx, args);
           token.OnCancel(nullptr);
           return result;
         }});
  }
  return service;
}

void DeclareEvents(shell::Events& events) {
  static const std::pair<const char*, const char*> kEvents[] = {
      {"chat:message", "NewMessage"},
      {"chat:changed", "ChangedNotice"},
      {"chat:message-deleted", "DeletedMessage"},
      {"thread:reply", "ThreadReplyNotice"},
      {"thread:content", "ThreadContentNotice"},
      {"chat:typing", "Typing"},
      {"stream:status", "boolean"},
      {"session:expired", "void"},
      {"chat:open", "OpenTarget"},
  };
  for (const auto& [name, payload] : kEvents) (void)events.Declare(name, payload);
}

}  // namespace corva
