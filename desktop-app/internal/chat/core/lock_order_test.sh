#!/usr/bin/env bash
# Checks that Clang's thread-safety analysis holds the session's locks to
# what session.h states: which lock guards which field, and the one order in
# which they nest (thread lock, refresh lock, session lock, the secret
# store's lock). Each case below breaks one rule and must be rejected; the
# documented nesting must be accepted. The cases go through the friendship
# that the areas use to reach the session lock.
# Usage: lock_order_test.sh CLANG SOURCE_DIR
set -euo pipefail
clang=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

compile() {
  # libstdc++ 12's <expected> wants the C++20 value of __cpp_concepts,
  # which Clang 16 does not report yet.
  "$clang" -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -fsyntax-only \
    -Wthread-safety -Wthread-safety-beta -Werror -I"$src" -x c++ "$1" 2>"$tmp/err"
}

prelude='#include "desktop-app/internal/chat/core/session.h"
namespace chat {
class Threads {
 public:
  static void Run(Session& s);
  template <int N>
  static void Case(Session& s);
};
}  // namespace chat
using chat::Session;
using chat::Threads;'

# Every case goes into one file (the header is slow to parse), each the body
# of its own member of the friend; a case passes when a lock error points
# into its lines. Any other error fails the check: the cases must be sound
# C++ that only the analysis rejects.
names=()
starts=()
ends=()
printf '%s\n' "$prelude" >"$tmp/bad.cc"
n=0
bad_case() {
  local first
  first=$(($(wc -l <"$tmp/bad.cc") + 1))
  printf 'template <>\nvoid Threads::Case<%d>(Session& s) {\n' "$n" >>"$tmp/bad.cc"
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
  s.joined_thread_.parent.clear();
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
  corva::MutexLock thread(s.thread_mu_);
CODE
bad_case session_lock_inside_secret_store_lock <<'CODE'
  corva::MutexLock store(chat::keychain_mu);
  corva::MutexLock lock(s.mu_);
CODE
bad_case thread_subscription_under_thread_lock <<'CODE'
  corva::MutexLock thread(s.thread_mu_);
  s.ThreadSubscriptionTask();
CODE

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
void Threads::Run(Session& s) {
  corva::MutexLock thread(s.thread_mu_);
  s.joined_thread_.epoch = 0;
  corva::MutexLock refresh(s.refresh_mu_);
  corva::MutexLock lock(s.mu_);
  s.access_.clear();
  s.DropLocked();
  corva::MutexLock store(chat::keychain_mu);
  s.unsaved_ = false;
}
CODE
if compile "$tmp/good.cc"; then
  echo "ok   the documented nesting: accepted"
else
  echo "FAIL the documented nesting: rejected"
  cat "$tmp/err"
  status=1
fi
exit $status
