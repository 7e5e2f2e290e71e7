#!/usr/bin/env bash
# Checks that Clang's thread-safety analysis, run over code that uses
# internal/threads/mutex.h, rejects each lock fault below and accepts the
# correct use. Usage: analysis_test.sh CLANG SOURCE_DIR
set -euo pipefail
clang=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The class every case below uses: two locks in a documented order.
cat >"$tmp/prelude.h" <<'CODE'
#include "internal/threads/mutex.h"
class Account {
 public:
  void Deposit(int n) CORVA_EXCLUDES(mu_);
  void AddLocked(int n) CORVA_REQUIRES(mu_) { balance_ += n; }
  corva::Mutex outer_;
  corva::Mutex mu_ CORVA_ACQUIRED_AFTER(outer_);
  corva::CondVar changed_;
  int balance_ CORVA_GUARDED_BY(mu_) = 0;
};
CODE

compile() {
  "$clang" -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror \
    -I"$src" -include "$tmp/prelude.h" -x c++ "$1" 2>"$tmp/err"
}

status=0
expect_error() {
  local name=$1 file=$tmp/$1.cc
  cat >"$file"
  if compile "$file"; then
    echo "FAIL $name: the analysis accepted it"
    status=1
  else
    echo "ok   $name: $(grep -m1 -o 'error: .*' "$tmp/err")"
  fi
}

expect_error unguarded_write <<'CODE'
void Account::Deposit(int n) { balance_ += n; }
CODE
expect_error unguarded_read_after_unlock <<'CODE'
int Read(Account& a) { corva::MutexLock lock(a.mu_); lock.Unlock(); return a.balance_; }
CODE
expect_error requires_not_held <<'CODE'
void Account::Deposit(int n) { AddLocked(n); }
CODE
expect_error lock_order_reversed <<'CODE'
void Account::Deposit(int n) {
  corva::MutexLock inner(mu_);
  corva::MutexLock outer(outer_);
  balance_ += n;
}
CODE
expect_error adopted_lock_released_at_scope_end <<'CODE'
int Read(Account& a) {
  if (!a.mu_.TryLock()) return 0;
  { corva::MutexLock lock(a.mu_, corva::kAdoptLock); }
  return a.balance_;
}
CODE
expect_error adopting_a_lock_not_held <<'CODE'
void Adopt(Account& a) { corva::MutexLock lock(a.mu_, corva::kAdoptLock); a.AddLocked(1); }
CODE
expect_error lock_taken_twice <<'CODE'
void Account::Deposit(int n) { corva::MutexLock a(mu_); corva::MutexLock b(mu_); balance_ += n; }
CODE
expect_error excluded_called_with_lock <<'CODE'
void Twice(Account& a) { corva::MutexLock lock(a.mu_); a.Deposit(1); }
CODE
expect_error predicate_reads_without_lock <<'CODE'
void Wait(Account& a) {
  corva::MutexLock lock(a.mu_);
  a.changed_.Wait(a.mu_, [&] { return a.balance_ > 0; });
}
CODE

cat >"$tmp/good.cc" <<'CODE'
void Account::Deposit(int n) {
  corva::MutexLock outer(outer_);
  corva::MutexLock lock(mu_);
  AddLocked(n);
  changed_.NotifyAll();
  lock.Unlock();
  lock.Lock();
  balance_ -= 0;
}
int WaitPositive(Account& a) {
  corva::MutexLock lock(a.mu_);
  a.changed_.Wait(a.mu_, [&]() CORVA_REQUIRES(a.mu_) { return a.balance_ > 0; });
  if (!a.changed_.WaitFor(a.mu_, std::chrono::milliseconds(1),
                          [&]() CORVA_REQUIRES(a.mu_) { return a.balance_ > 1; })) {
    return -1;
  }
  return a.balance_;
}
bool TryRead(Account& a, int& out) {
  if (!a.mu_.TryLock()) return false;
  out = a.balance_;
  a.mu_.Unlock();
  return true;
}
bool TryAdd(Account& a) {
  if (!a.mu_.TryLock()) return false;
  corva::MutexLock lock(a.mu_, corva::kAdoptLock);
  a.AddLocked(1);
  return true;
}
CODE
if compile "$tmp/good.cc"; then
  echo "ok   correct use: accepted"
else
  echo "FAIL correct use: rejected"; cat "$tmp/err"; status=1
fi
exit $status
