// CurrentAccount: the writes of the current account's record into the secret
// store, off the session lock.
//
// The session hands each new version of the record here (a start, a rotated
// refresh token, a changed profile) while it holds its own lock; the store
// itself is only ever called from the writer task of this class, or by the
// quit, with no session lock held. A keyring that waits on its unlock or
// create prompt (for up to two minutes) therefore holds up no page call and
// no event of the live stream: the session works from the record in memory
// meanwhile.
//
// A refused save of a saveable record leaves it unsaved: the record in
// memory is the only copy of a refresh token the service may already have
// rotated. What happens next depends on how the store refused:
//   - It asked the user (its collection is locked or had to be created) and
//     the prompt was dismissed, or left open past the store's wait limit:
//     the user said no. Nothing raises a prompt again in this process until
//     the user asks for it (AskAgain, from the keyring notice), except the
//     one last try of the quit.
//   - It refused without asking (the store is unreachable, a write failed):
//     tried again after a wait that grows from 30 s to 10 min, and at once
//     after a service call succeeds (Nudge), one attempt at a time.
// The page hears "session:unsaved" once per session.
//
// Lock: account_mu_ is innermost. It is taken alone or under the session lock
// (Put, Drop), and inside the secret store's lock (the check of SaveIf),
// and nothing is taken while it is held.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CURRENT_ACCOUNT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CURRENT_ACCOUNT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "desktop-app/internal/chat/core/clock.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "desktop-app/internal/net/context.h"
#include "internal/threads/mutex.h"

namespace chat {

class CurrentAccount {
 public:
  // Runs a function on a task of the session's (waited for at its end).
  using Spawn = std::function<void(std::function<void()>)>;
  // `unsaved` tells the page (it emits "session:unsaved"); called on the
  // writer task with no lock held, at most once per session.
  CurrentAccount(std::shared_ptr<Secrets> secrets, std::shared_ptr<Clock> clock, Spawn spawn,
                 std::function<void()> unsaved);
  CurrentAccount(const CurrentAccount&) = delete;
  CurrentAccount& operator=(const CurrentAccount&) = delete;

  // The newest record of the session whose context is `session`, to be
  // written. Never touches the store; wakes the writer unless a dismissed
  // prompt holds the writes back. Returns the version for WaitSaved, or 0
  // when waiting for it would mean waiting on the store: a write is under
  // way already (perhaps behind a prompt), or writes are held back.
  uint64_t Put(std::shared_ptr<net::Context> session, Stored record);
  // Waits until version `version` has been written or refused, or the
  // session ended, for at most `limit`. True when it was written. Returns
  // at once for version 0.
  bool WaitSaved(uint64_t version, std::chrono::milliseconds limit);
  // The session ended: a record not written yet is dropped (a write under
  // way may still finish: the operation that follows the drop in the store,
  // a clear or a new record, runs after it).
  void Drop();
  // A service call succeeded, so the desktop is awake: an unsaved record
  // that the store refused without asking is tried again at once.
  void Nudge();
  // The user asked to try the keyring again: the unsaved record is written
  // once more, prompt and all. Nothing to do when it is saved.
  void AskAgain();
  // The quit: one last write of an unsaved record on the calling thread,
  // with whatever bound the store gives a call made at quit; stops the
  // writer from starting another.
  void SaveAtQuit();
  // True while the current record is not in the store since it last changed.
  bool Unsaved();

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it
  // The writer: writes the newest record until nothing is left to write,
  // a dismissed prompt holds the writes back, or the session ends.
  void WriterTask();
  // True when the write of `version` is still wanted (under keychain_mu,
  // from SaveIf).
  bool Wanted(uint64_t version);

  const std::shared_ptr<Secrets> secrets_;
  const std::shared_ptr<Clock> clock_;
  const Spawn spawn_;
  const std::function<void()> unsaved_told_fn_;

  corva::Mutex account_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  corva::CondVar written_;
  Stored record_ CORVA_GUARDED_BY(account_mu_);
  std::shared_ptr<net::Context> session_ CORVA_GUARDED_BY(account_mu_);  // null after Drop
  uint64_t version_ CORVA_GUARDED_BY(account_mu_) = 0;          // of record_, raised by Put
  uint64_t written_version_ CORVA_GUARDED_BY(account_mu_) = 0;  // the last one written
  uint64_t tried_version_ CORVA_GUARDED_BY(account_mu_) = 0;    // the last one tried
  bool pending_ CORVA_GUARDED_BY(account_mu_) = false;          // record_ is to be written
  bool unsaved_ CORVA_GUARDED_BY(account_mu_) = false;          // record_ was refused
  bool told_ CORVA_GUARDED_BY(account_mu_) = false;             // the page heard of it this session
  bool writing_ CORVA_GUARDED_BY(account_mu_) = false;          // the writer task runs
  bool in_store_ CORVA_GUARDED_BY(account_mu_) = false;         // it waits on the store
  bool again_ CORVA_GUARDED_BY(account_mu_) = false;            // try again without the wait
  // A prompt of the store was dismissed: no write until the user asks.
  bool declined_ CORVA_GUARDED_BY(account_mu_) = false;
  bool closing_ CORVA_GUARDED_BY(account_mu_) = false;  // the quit
  // Ends the writer's wait before its next try (Nudge, AskAgain, Put, Drop).
  std::shared_ptr<net::Context> wake_ CORVA_GUARDED_BY(account_mu_);
};

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CURRENT_ACCOUNT_H_
