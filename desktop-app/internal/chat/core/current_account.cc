#include "desktop-app/internal/chat/core/current_account.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/log/log.h"

namespace chat {
namespace {

// The waits of a record the store refused without asking: the first retry,
// and the longest wait it grows to.
constexpr std::chrono::milliseconds kFirstSaveRetry{30'000};
constexpr std::chrono::milliseconds kLongestSaveRetry{600'000};

}  // namespace

CurrentAccount::CurrentAccount(std::shared_ptr<Secrets> secrets, std::shared_ptr<Clock> clock,
                               Spawn spawn, std::function<void()> unsaved)
    : secrets_(std::move(secrets)),
      clock_(std::move(clock)),
      spawn_(std::move(spawn)),
      unsaved_told_fn_(std::move(unsaved)) {}

SecretLoad CurrentAccount::Load() { return secrets_->Load(); }

AccountSecrets* CurrentAccount::SavedAccounts() {
  return dynamic_cast<AccountSecrets*>(secrets_.get());
}

SecretStatus CurrentAccount::Write(const std::function<bool(const Now&)>& still,
                                   const std::function<SecretStatus(Secrets&)>& write) {
  corva::MutexLock lane(lane_mu_);
  {
    corva::MutexLock lock(account_mu_);
    if (!still(Now{generation_, session_ ? record_.user_id : 0})) return std::nullopt;
  }
  // Out of account_mu_, which the store's lock ranks before; still in the
  // lane, so that no write of a newer record comes between the check and
  // this write.
  return write(*secrets_);
}

uint64_t CurrentAccount::Put(std::shared_ptr<net::Context> session, Stored record) {
  bool start = false;
  uint64_t version;
  {
    corva::MutexLock lock(account_mu_);
    if (session_ != session) told_ = false;  // a new session hears of it anew
    session_ = std::move(session);
    record_ = std::move(record);
    version = ++version_;
    pending_ = true;
    again_ = true;
    if (wake_) wake_->Cancel();
    if (!writing_ && !declined_ && !closing_) {
      writing_ = true;
      start = true;
    }
    if (declined_ || closing_ || in_store_) version = 0;
  }
  if (start) spawn_([this] { WriterTask(); });
  return version;
}

bool CurrentAccount::WaitSaved(uint64_t version, std::chrono::milliseconds limit) {
  if (version == 0) return false;
  corva::MutexLock lock(account_mu_);
  (void)written_.WaitFor(account_mu_, limit, [&]() CORVA_REQUIRES(account_mu_) {
    return tried_version_ >= version || version_ != version || !writing_ || !session_;
  });
  return written_version_ >= version;
}

void CurrentAccount::Drop(uint64_t generation) {
  corva::MutexLock lock(account_mu_);
  generation_ = generation;
  session_.reset();
  record_ = Stored{};
  pending_ = false;
  unsaved_ = false;
  ++version_;
  if (wake_) wake_->Cancel();
  written_.NotifyAll();
}

void CurrentAccount::Nudge() {
  corva::MutexLock lock(account_mu_);
  if (!unsaved_ || declined_) return;
  again_ = true;
  if (wake_) wake_->Cancel();
}

void CurrentAccount::AskAgain() {
  bool start = false;
  {
    corva::MutexLock lock(account_mu_);
    declined_ = false;
    if (!unsaved_ || !session_) return;
    pending_ = true;
    again_ = true;
    if (wake_) wake_->Cancel();
    if (!writing_ && !closing_) {
      writing_ = true;
      start = true;
    }
  }
  if (start) spawn_([this] { WriterTask(); });
}

bool CurrentAccount::Unsaved() {
  corva::MutexLock lock(account_mu_);
  return unsaved_ || (pending_ && written_version_ < version_);
}

bool CurrentAccount::Wanted(uint64_t version) {
  corva::MutexLock lock(account_mu_);
  return version == version_ && session_ != nullptr;
}

void CurrentAccount::SaveAtQuit() {
  Stored record;
  uint64_t version;
  {
    corva::MutexLock lock(account_mu_);
    closing_ = true;
    if (wake_) wake_->Cancel();
    // A rotated refresh token that the keyring refused so far lives only
    // here, and the service has retired the one the keyring holds: one last
    // try, or the next launch cannot restore the session.
    if (!session_ || !(unsaved_ || (pending_ && written_version_ < version_))) return;
    record = record_;
    version = version_;
  }
  SecretStatus saved;
  {
    corva::MutexLock lane(lane_mu_);
    saved = secrets_->SaveIf(record, [this, version] { return Wanted(version); });
  }
  if (saved) corva::Log("keychain: could not save the session at quit: " + saved->detail);
}

void CurrentAccount::WriterTask() {
  std::chrono::milliseconds wait = kFirstSaveRetry;
  while (true) {
    Stored record;
    uint64_t version = 0;
    std::shared_ptr<net::Context> session;
    {
      corva::MutexLock lock(account_mu_);
      if (!pending_ || declined_ || closing_ || !session_) {
        writing_ = false;
        written_.NotifyAll();
        return;
      }
      record = record_;
      version = version_;
      session = session_;
      again_ = false;
      in_store_ = true;
    }
    SecretStatus saved;
    {
      corva::MutexLock lane(lane_mu_);
      saved = secrets_->SaveIf(record, [this, version] { return Wanted(version); });
    }
    bool tell = false;
    std::shared_ptr<net::Context> wake;
    {
      corva::MutexLock lock(account_mu_);
      in_store_ = false;
      tried_version_ = std::max(tried_version_, version);
      if (!saved) {
        written_version_ = std::max(written_version_, version);
        if (version == version_) {
          pending_ = false;
          unsaved_ = false;
        }
        wait = kFirstSaveRetry;
        written_.NotifyAll();
        continue;
      }
      written_.NotifyAll();
      corva::Log("keychain: could not save the session: " + saved->detail);
      // A record without a refresh token restores nothing; losing it loses
      // nothing.
      if (!record.Saveable()) {
        if (version == version_) pending_ = false;
        continue;
      }
      // The newer record that waits, if any, is unsaved as well.
      unsaved_ = true;
      if (!told_) {
        told_ = true;
        tell = true;
      }
      // The user turned the prompt down (or left it): asking again now, for
      // this record or a newer one, would only raise it again.
      if (saved->asked) declined_ = true;
      if (!declined_ && version == version_ && !again_) {
        wake_ = session->WithCancel();
        wake = wake_;
      }
    }
    if (tell) unsaved_told_fn_();
    if (wake) {
      const bool slept = clock_->Sleep(wake, wait);
      corva::MutexLock lock(account_mu_);
      if (wake_ == wake) wake_.reset();
      if (slept) wait = std::min(wait * 2, kLongestSaveRetry);
    }
  }
}

}  // namespace chat
