#pragma once
// Errors of the daily risk ledger and of the profile's instance lock.
//
// Both refusals derive from DailyRiskLedgerError, so a handler for the base
// catches them too unless a handler for the refusal comes first. Where an
// underlying error caused one of them, it is thrown with std::throw_with_nested
// and can be reached with std::rethrow_if_nested.
#include <stdexcept>

namespace kvaro {

// The ledger cannot be used: its file is unreadable or has an invalid schema, a
// value was refused, a write failed, its lock file is unavailable or its lock
// was not obtained in time.
class DailyRiskLedgerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stake reservation refused because the day's loss, the pending stakes and
// the new stake would pass the daily cap.
class DailyRiskCapExceeded : public DailyRiskLedgerError {
 public:
  using DailyRiskLedgerError::DailyRiskLedgerError;
};

// Another running instance of the program holds the profile's instance lock.
class ProfileInUseError : public DailyRiskLedgerError {
 public:
  using DailyRiskLedgerError::DailyRiskLedgerError;
};

}  // namespace kvaro
