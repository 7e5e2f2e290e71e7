// CurrentAccount: the account the session is signed in as, as the secret
// store keeps it: the writes of its record, their retries, and the steps of
// the areas on the store's accounts, all off the session lock.
//
// The session hands each new version of the record here (a start, a rotated
// refresh token, a changed profile) and tells of every drop, while it holds
// its own lock; the store itself is only ever called without that lock: by
// the writer task of this class, by the quit, and by the account steps of
// the areas (sign-out, switch, forget, lapse), which reach the store through
// Load, Write and SavedAccounts with code of their own. A keyring that waits
// on its unlock or create prompt (for up to two minutes) therefore holds up
// no page call and no event of the live stream: the session works from the
// record in memory meanwhile.
//
// Every write of the store runs in one lane (lane_mu_): the writer's saves,
// the quit's and the areas' steps never run beside each other. A step checks
// the account in the lane just before it writes (Write's `still`), so what
// it checked holds in the store's order: a session that starts after the
// check has its record written after the step, and a step never undoes the
// record of a sign-in that came before it.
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
// Locks: lane_mu_ is taken first, never under the session lock (the order
// at the top of session.h says so), and the store's lock inside it.
// account_mu_ is innermost: taken alone, under the session lock (Put,
// Drop), in the lane and inside the store's lock (the check of SaveIf), and
// nothing is taken while it is held.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CURRENT_ACCOUNT_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_CORE_CURRENT_ACCOUNT_H_

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

  // ---- The areas' account steps: never called under the session lock ----
  // The session as a step sees it: its generation and the account signed
  // in (0 without a session).
  struct Now {
    uint64_t generation = 0;
    int64_t user_id = 0;
  };
  // The current account as the store gives it. No lock of the session's:
  // a prompt that the read raises holds up nothing else.
  SecretLoad Load();
  // The store of the saved accounts (the desktop keychain), or null when
  // the store keeps only the current account. Its reads need no lane; its
  // changes go through Write.
  AccountSecrets* SavedAccounts();
  // A change of the store by an area's step: `write` runs on the store in
  // the lane, when `still` holds of the session at that moment (both under
  // no lock of the session's; `still` runs under account_mu_ and takes
  // nothing). Returns what `write` returned, or success without writing
  // when `still` did not hold. Blocks on the store, behind a write under
  // way.
  SecretStatus Write(const std::function<bool(const Now&)>& still,
                     const std::function<SecretStatus(Secrets&)>& write);
  // The user asked to try the keyring again: the unsaved record is written
  // once more, prompt and all. Nothing to do when it is saved.
  void AskAgain();

  // ---- The session's, under its lock unless said otherwise ----
  // The newest record of the session whose context is `session`, to be
  // written. Never touches the store; wakes the writer unless a dismissed
  // prompt holds the writes back. Returns the version for WaitSaved, or 0
  // when waiting for it would mean waiting on the store: a write is under
  // way already (perhaps behind a prompt), or writes are held back.
  uint64_t Put(std::shared_ptr<net::Context> session, Stored record);
  // Without the session lock: waits until version `version` has been
  // written or refused, or the session ended, for at most `limit`. True
  // when it was written. Returns at once for version 0.
  bool WaitSaved(uint64_t version, std::chrono::milliseconds limit);
  // The session ended and `generation` is the new one: a record not written
  // yet is dropped (a write under way may still finish: what follows the
  // drop in the lane, a clear or a new record, runs after it).
  void Drop(uint64_t generation);
  // A service call succeeded, so the desktop is awake: an unsaved record
  // that the store refused without asking is tried again at once.
  void Nudge();
  // The quit, without the session lock: one last write of an unsaved
  // record on the calling thread, with whatever bound the store gives a
  // call made at quit; stops the writer from starting another.
  void SaveAtQuit();
  // True while the current record is not in the store since it last changed.
  bool Unsaved();

 private:
  friend class LockOrderProbe;  // only chat_lock_order_test defines it
  // The session's lock is declared after the lane (session.h).
  friend class Session;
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

  // The lane of the store's writes (see above).
  corva::Mutex lane_mu_ CORVA_ACQUIRED_BEFORE(keychain_mu);
  corva::Mutex account_mu_ CORVA_ACQUIRED_AFTER(keychain_mu);
  corva::CondVar written_;
  uint64_t generation_ CORVA_GUARDED_BY(account_mu_) = 0;  // the session's, as of Drop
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
