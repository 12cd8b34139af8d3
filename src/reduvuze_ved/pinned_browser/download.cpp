#include "reduvuze_ved/pinned_browser/download.hpp"

#include "util/steady_clock.hpp"

namespace kvaro::pinned {

namespace {

// The pinned browser's words for each refusal: an answer that is not the pinned
// address's 200 is a failed download, a head that announces anything but the
// pinned archive fails the integrity, and a body that breaks the pin is one of
// the check's texts.
[[noreturn]] void reword(const DownloadRefused& refusal) {
  using Kind = DownloadRefused::Kind;
  switch (refusal.kind()) {
    case Kind::bad_answer:
      fail(kDownloadFailed);
    case Kind::bad_head:
      fail(kIntegrityFailed);
    case Kind::oversize_block:
      refuse("browser: stream inválido");
    case Kind::exceeds_size:
      refuse("browser: stream excede o pin");
    case Kind::mismatch:
      refuse("browser: tamanho/hash do ZIP divergente");
    case Kind::short_file:
      refuse("browser: arquivo ZIP incompleto");
  }
  fail(kIntegrityFailed);
}

}  // namespace

MonoClock::time_point download_archive(const Json& browser, Opener* opener, const CancelCheck& cancel, int target_fd,
                                       std::chrono::seconds budget) {
  const auto deadline = steady_now() + budget;
  const Json& source = browser.at("source");
  const ExpectedFile expected{source.at("url").get<std::string>(), source.at("archive_size_bytes").get<std::uint64_t>(),
                              source.at("archive_sha256").get<std::string>()};
  HttpsOpener fallback;
  Opener& transport = opener ? *opener : fallback;
  try {
    verified_download(
        expected, transport, [&] { check_download(cancel, deadline); }, target_fd);
  } catch (const DownloadRefused& refusal) {
    reword(refusal);
  }
  return deadline;
}

}  // namespace kvaro::pinned
