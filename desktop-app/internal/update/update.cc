#include "desktop-app/internal/update/update.h"

#include "internal/log/log.h"

namespace update {

nlohmann::ordered_json ToJson(const Status& status) {
  nlohmann::ordered_json j;
  j["state"] = status.State;
  j["version"] = status.Version;
  j["currentVersion"] = status.CurrentVersion;
  j["message"] = status.Message;
  j["downloaded"] = status.Downloaded;
  j["total"] = status.Total;
  return j;
}

HelperResult HandleHelper(const Config&, const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1] != kFlag) return {};
  // Nothing can be staged by this build, so there is nothing to install.
  corva::Log("update helper: no staged update to install");
  return {true, 1};
}

Manager::Manager(update::Status status, std::function<void()> quit)
    : status_(std::move(status)), quit_(std::move(quit)) {}

update::Status Manager::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Manager::Start() {}

std::expected<void, std::string> Manager::Check() { return {}; }

std::expected<void, std::string> Manager::Restart() {
  return std::unexpected(std::string(kNothingReady));
}

std::expected<void, std::string> Manager::Shutdown() {
  std::lock_guard lock(mu_);
  shut_down_ = true;
  return {};
}

std::unique_ptr<Manager> New(const Config& config, std::function<void()> quit) {
  Status status;
  status.State = "disabled";
  status.CurrentVersion = config.Version;
  status.Message = kDisabledMessage;
  return std::unique_ptr<Manager>(new Manager(std::move(status), std::move(quit)));
}

}  // namespace update
