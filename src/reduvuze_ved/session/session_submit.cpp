// The submission entry: one recommendation through the command lease and the
// single-execution file lease into the pipeline, and out as one receipt.
#include <optional>
#include <stdexcept>

#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::session {

SubmissionReceipt SingleTableSession::submit_recommendation(const nlohmann::ordered_json& recommendation,
                                                            const SubmissionRequest& request) {
  try {
    return command({.expected_status = request.expected_status}, [&](std::int64_t generation) {
      const ExecutionLease file_lease = exclusive_execution();
      {
        AnnotatedRecursiveLock lock(mutex_);
        plan_result_at_ = plan_result_instant(request.result_at, monotonic_seconds());
      }
      // The instant belongs to this one submission: it is gone before the
      // file lease is released, however the pipeline ends.
      struct ClearResultInstant {
        SingleTableSession& session;
        ~ClearResultInstant() {
          AnnotatedRecursiveLock lock(session.mutex_);
          session.plan_result_at_.reset();
        }
      } clear{*this};
      return submit_preserving_reference([&] { return submit_leased(recommendation, generation, request); });
    });
  } catch (const SessionError& refusal) {
    ReceiptFields fields;
    fields.dry_run = request.dry_run;
    return submission_receipt("blocked", refusal.reason_code(), fields);
  }
}

SubmissionReceipt SingleTableSession::submit_leased(const nlohmann::ordered_json&, std::int64_t,
                                                    const SubmissionRequest&) {
  throw std::logic_error("submission pipeline not built yet");
}

}  // namespace kvaro::session
