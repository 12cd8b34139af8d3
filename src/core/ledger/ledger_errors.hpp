#pragma once
// The error family of the daily risk ledger and of the locks that guard a
// profile. Every one of them is a DailyRiskLedgerError, so a handler for the
// base also catches the two refusals unless a handler for them comes first.
#include <stdexcept>
#include <string>

namespace kvaro {

// The ledger cannot be used: its file is unreadable or has an invalid schema,
// a value was refused, a write failed, its lock file is unavailable or its lock
// was not obtained in time.
class DailyRiskLedgerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stake reservation refused because the day's loss, the pending stakes and the
// new stake would pass the daily cap.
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
