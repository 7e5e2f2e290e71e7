#!/usr/bin/env bash
# Checks that Clang's thread-safety analysis holds the backend's locks to
# what session.h states: which lock guards which field, and the one order in
# which they nest (the thread lock of Threads, refresh lock, session lock,
# the secret store's lock, the stream's lock, then an area's own lock). Each case below breaks one rule
# and must be rejected; the documented nesting must be accepted. The cases
# are static members of chat::LockOrderProbe, which the session core and the
# areas name as their one friend and which only this check defines, so they
# reach the private members with the headers read as they are.
# Usage: lock_order_test.sh CLANG SOURCE_DIR
set -euo pipefail
clang=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

compile() {
  # libstdc++ 12's <expected> wants the C++20 value of __cpp_concepts,
  # which Clang 16 does not report yet.
  "$clang" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -fsyntax-only -ferror-limit=0 \
    -Wthread-safety -Wthread-safety-beta -Werror -I"$src" -x c++ "$1" 2>"$tmp/err"
}

prelude='#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <nlohmann/json.hpp>

#include "desktop-app/internal/net/context.h"
#include "desktop-app/internal/chat/base/error.h"
#include "desktop-app/internal/net/https.h"
#include "desktop-app/internal/chat/core/call_context.h"
#include "desktop-app/internal/chat/core/clock.h"
#include "desktop-app/internal/chat/core/connection.h"
#include "desktop-app/internal/chat/core/live_stream.h"
#include "desktop-app/internal/chat/core/observer.h"
#include "desktop-app/internal/chat/core/operation.h"
#include "desktop-app/internal/chat/core/options.h"
#include "desktop-app/internal/chat/records/shared_records.h"
#include "desktop-app/internal/chat/secrets/secrets.h"
#include "internal/threads/mutex.h"
#include "desktop-app/internal/chat/core/session.h"
#include "desktop-app/internal/chat/areas/accounts.h"
#include "desktop-app/internal/chat/areas/conversations.h"
#include "desktop-app/internal/chat/areas/signin.h"
#include "desktop-app/internal/chat/areas/threads.h"
using chat::Accounts;
using chat::Authentication;
using chat::Conversations;
using chat::Session;
using chat::Threads;
#define CASE_ARGS Session& s, Authentication& a, Accounts& acc, Conversations& c, Threads& t'

# Every case goes into one file (the headers are slow to parse), each the
# body of a function of its own; a case passes when a lock error points into
# its lines. Any other error fails the check: the cases must be sound
# C++ that only the analysis rejects.
names=()
starts=()
ends=()
printf '%s\nnamespace chat {\nclass LockOrderProbe {\n public:\n' "$prelude" >"$tmp/bad.cc"
n=0
bad_case() {
  local first
  first=$(($(wc -l <"$tmp/bad.cc") + 1))
  printf 'static void Case%d(CASE_ARGS) {\n' "$n" >>"$tmp/bad.cc"
  cat >>"$tmp/bad.cc"
  printf '}\n' >>"$tmp/bad.cc"
  names+=("$1")
  starts+=("$first")
  ends+=("$(wc -l <"$tmp/bad.cc")")
  n=$((n + 1))
}

bad_case session_field_without_session_lock <<'CODE'
  s.generation_ = 0;
CODE
bad_case session_field_under_another_lock <<'CODE'
  corva::MutexLock lock(s.refresh_mu_);
  s.access_.clear();
CODE
bad_case joined_thread_without_thread_lock <<'CODE'
  corva::MutexLock lock(s.mu_);
  t.joined_thread_.parent.clear();
CODE
bad_case task_count_without_task_lock <<'CODE'
  ++s.tasks_;
CODE
bad_case locked_member_without_session_lock <<'CODE'
  s.DropLocked();
CODE
bad_case refresh_lock_inside_session_lock <<'CODE'
  corva::MutexLock lock(s.mu_);
  corva::MutexLock refresh(s.refresh_mu_);
CODE
bad_case thread_lock_inside_refresh_lock <<'CODE'
  corva::MutexLock refresh(s.refresh_mu_);
  corva::MutexLock thread(t.thread_mu_);
CODE
bad_case thread_lock_inside_session_lock <<'CODE'
  corva::MutexLock lock(s.mu_);
  corva::MutexLock thread(t.thread_mu_);
CODE
bad_case session_lock_inside_secret_store_lock <<'CODE'
  corva::MutexLock store(chat::keychain_mu);
  corva::MutexLock lock(s.mu_);
CODE
bad_case thread_subscription_under_thread_lock <<'CODE'
  corva::MutexLock thread(t.thread_mu_);
  t.ThreadSubscriptionTask();
CODE
bad_case sign_in_state_without_its_lock <<'CODE'
  ++a.attempt_;
CODE
bad_case lapsed_account_under_the_session_lock_only <<'CODE'
  corva::MutexLock lock(s.mu_);
  acc.lapsed_.reset();
CODE
bad_case open_conversation_without_its_lock <<'CODE'
  c.active_chat_.clear();
CODE
bad_case viewed_thread_under_another_areas_lock <<'CODE'
  corva::MutexLock lock(c.open_mu_);
  t.thread_chat_.clear();
CODE
bad_case session_lock_inside_an_area_lock <<'CODE'
  corva::MutexLock area(t.view_mu_);
  corva::MutexLock lock(s.mu_);
CODE
bad_case secret_store_lock_inside_an_area_lock <<'CODE'
  corva::MutexLock area(acc.lapsed_mu_);
  corva::MutexLock store(chat::keychain_mu);
CODE
bad_case saved_record_under_the_session_lock_only <<'CODE'
  corva::MutexLock lock(s.mu_);
  s.account_.pending_ = true;
CODE
bad_case secret_store_lock_inside_the_saves_lock <<'CODE'
  corva::MutexLock saves(s.account_.account_mu_);
  corva::MutexLock store(chat::keychain_mu);
CODE
bad_case store_lane_inside_the_session_lock <<'CODE'
  corva::MutexLock lock(s.mu_);
  corva::MutexLock lane(s.account_.lane_mu_);
CODE
bad_case account_generation_without_its_lock <<'CODE'
  corva::MutexLock lane(s.account_.lane_mu_);
  s.account_.generation_ = 0;
CODE
bad_case arrival_lanes_without_their_lock <<'CODE'
  s.stream_.arrivals_.lanes_.clear();
CODE
bad_case stream_state_under_the_session_lock_only <<'CODE'
  corva::MutexLock lock(s.mu_);
  s.stream_.live_ = false;
CODE
bad_case session_lock_inside_the_stream_lock <<'CODE'
  corva::MutexLock stream(s.stream_.stream_mu_);
  corva::MutexLock lock(s.mu_);
CODE
bad_case viewed_thread_under_the_stream_lock_only <<'CODE'
  corva::MutexLock stream(s.stream_.stream_mu_);
  ++t.stream_epoch_;
CODE
bad_case verification_cleared_without_its_lock <<'CODE'
  corva::MutexLock lock(s.mu_);
  a.ClearEmailVerificationLocked();
CODE

printf '};\n}  // namespace chat\n' >>"$tmp/bad.cc"

status=0
compile "$tmp/bad.cc" || true
if grep -E '(error|warning): ' "$tmp/err" | grep -v -q mutex; then
  echo "FAIL the cases do not compile as C++:"
  cat "$tmp/err"
  exit 1
fi
for i in "${!names[@]}"; do
  hit=$(grep -oE "^$tmp/bad\.cc:[0-9]+:[0-9]+: error: .*" "$tmp/err" |
    awk -F: -v a="${starts[$i]}" -v b="${ends[$i]}" '$2 >= a && $2 <= b' | head -n1)
  if [ -z "$hit" ]; then
    echo "FAIL ${names[$i]}: the analysis accepted it"
    status=1
  else
    echo "ok   ${names[$i]}: ${hit#*error: }"
  fi
done
if [ $status -ne 0 ]; then cat "$tmp/err"; fi

cat >"$tmp/good.cc" <<CODE
$prelude
namespace chat {
class LockOrderProbe {
 public:
static void Run(CASE_ARGS) {
  corva::MutexLock thread(t.thread_mu_);
  t.joined_thread_.epoch = 0;
  corva::MutexLock refresh(s.refresh_mu_);
  corva::MutexLock lock(s.mu_);
  s.access_.clear();
  s.DropLocked();
  {
    corva::MutexLock store(chat::keychain_mu);
    s.generation_ = 0;
    // The saves' own lock inside the store's, as SaveIf asks whether a
    // write is still wanted.
    corva::MutexLock saves(s.account_.account_mu_);
    s.account_.pending_ = false;
  }
  {
    // ... and inside the session lock, as the session hands it a record.
    corva::MutexLock saves(s.account_.account_mu_);
    s.account_.version_ = 0;
  }
  {
    // The stream's lock inside the session lock, as a drop stops the
    // stream, and an area's lock inside the stream's, as the stream asks
    // an area.
    corva::MutexLock stream(s.stream_.stream_mu_);
    s.stream_.live_ = false;
    corva::MutexLock area(t.view_mu_);
    ++t.stream_epoch_;
  }
  // An area's own lock inside the session lock, as the core calls it back.
  corva::MutexLock area(a.signin_mu_);
  ++a.attempt_;
  a.ClearEmailVerificationLocked();
}
static void RunInTheLane(CASE_ARGS) {
  // A write of the secret store: the store's lock in the lane, and the
  // account's inside it, as a step checks the account before it writes.
  corva::MutexLock lane(s.account_.lane_mu_);
  corva::MutexLock store(chat::keychain_mu);
  corva::MutexLock account(s.account_.account_mu_);
  s.account_.generation_ = 0;
}
static void RunAlone(CASE_ARGS) {
  corva::MutexLock area(t.view_mu_);
  t.active_thread_.clear();
}
};
}  // namespace chat
CODE
if compile "$tmp/good.cc"; then
  echo "ok   the documented nesting: accepted"
else
  echo "FAIL the documented nesting: rejected"
  cat "$tmp/err"
  status=1
fi
exit $status
