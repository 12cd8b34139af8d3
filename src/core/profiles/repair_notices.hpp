#pragma once
// The notices of the repairs a start makes to the books (a reservation put back in the
// ledger, a stake booked lost, a difference booked again), kept in a file of the data
// folder until the window has shown them. A repair removes what made it needed, so the
// next start would not make it again: a notice kept only in memory is lost for good when
// the run is killed between the repair's write and the window's dialog. The repair adds
// its notice here before its own write; the window marks it shown once its dialog is up.
// A notice added again under the same key (a repair made anew after a kill before its
// write) replaces the one kept.
//
// The file is data folder content anyone can edit, so it holds no words: each notice is
// a RepairNotice (its kind, the ids it names, its figure), and the words shown are the
// program's own catalogue, RepairNotice::text(). An entry of a kind or form the program
// does not write is refused (logged) and never shown. The file holds a JSON array of
// such objects, oldest first, replaced atomically; once the first repair made it, it
// stays (an empty array when nothing is pending), so a file missing where the books hold
// a repair is known lost. It is bounded (MAX_BYTES, MAX_NOTICES): a larger one is not
// read at all. That the file was lost or refused is a notice of its own (file_lost,
// file_refused), written in the same write as the notices made again in its place, so
// it too is told once, whenever the run that found it ends; it names nothing of the
// file's, only the program's own words, and a planted one tells no more than those.
//
// Thread contract: none of its own; the profile store calls it under its lock.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro {

// One repair of the books, as the program tells it.
struct RepairNotice {
  enum class Kind {
    // A clicked bet of the journal no book held, reserved again in the ledger.
    restored,
    // A dead mission's reservation nothing proves, booked lost in every book.
    unproven,
    // A check's difference the ledger lost, booked again.
    difference_lost,
    // A bet the journal settled that the ledger lost, booked again.
    bet_lost,
    // A bet only its session record vouches for that the ledger lost, booked again.
    record_bet_lost,
    // A record left open that is none of the profile's missions, ended uncounted.
    closed_unnamed,
    // A mission the profile names more than once among those its totals count, refused.
    refused_counted,
    // A gain of a saved session of the day that the day's loss does not take.
    withheld,
    // The notices file itself was missing where the books show a pending repair.
    file_lost,
    // The notices file itself was refused as a whole (refusal), and maybe set aside.
    file_refused,
  };
  // Why a notices file was refused as a whole.
  enum class Refusal { unreadable, too_large, not_a_list, too_many, not_json };
  Kind kind = Kind::restored;
  // The reservation key (restored, unproven and the three lost kinds).
  std::string key = {};
  // The journal's attempt (restored).
  std::string attempt = {};
  // The journal's settlement (difference_lost, bet_lost).
  std::string settlement = {};
  // The session record's id (record_bet_lost, closed_unnamed, withheld; refused_counted
  // where a record of the mission is there).
  std::string session = {};
  // The mission's risk id (closed_unnamed, refused_counted), or the ledger's mark of the
  // saved session (withheld: an id, or the "legacy:" mark of an older record, never shown).
  std::string mission = {};
  // In reais: the stake (restored, unproven), the difference (difference_lost), the
  // result (bet_lost), what the record claims (record_bet_lost), the gain (withheld).
  double amount = 0.0;
  // Why a withheld session does not count as it stands, as the books tell it when the
  // notice is about to be shown; never kept in the file.
  std::string doubt = {};
  // Why the file was refused (file_refused).
  Refusal refusal = Refusal::not_json;
  // Where the refused file was set aside (file_refused): 1 for "<name>.corrupt", N > 1
  // for "<name>.corrupt.N"; 0 when it was not.
  int aside = 0;
  // The notices file's path (file_lost, file_refused), as the store names it when the
  // notice is about to be shown; never kept in the file.
  std::string file = {};

  // The key it is kept under: the same for the same repair, whatever run makes it.
  std::string told_key() const;
  // What the user is told, from the program's catalogue.
  std::string text() const;
  // Of the form the notices file takes (RepairNotices::read): its ids of their syntax,
  // its figure finite. A notice of no such form is never told.
  bool well_formed() const;
  bool operator==(const RepairNotice&) const = default;
  // Of the kinds that tell of the notices file itself, not of the books.
  bool of_the_file() const { return kind == Kind::file_lost || kind == Kind::file_refused; }
};

// What the user is told of a file refused for `refusal`: "não é JSON", ...
std::string refusal_words(RepairNotice::Refusal refusal);

// Whether `text` has the form of an id the notices name (a reservation key, an attempt,
// a settlement, a session or mission id): letters and digits of ASCII and . _ : -, at
// most 200 of them. Nothing else (a space, a control character) ever reaches a notice.
bool is_notice_id(std::string_view text);

class RepairNotices {
 public:
  // A notice as the window shows it, with the key of the repair it tells ("" for none).
  struct Notice {
    std::string key;
    std::string text;
    bool operator==(const Notice&) const = default;
  };
  // What the file holds.
  struct Held {
    enum class State { absent, whole, refused };
    State state = State::absent;
    // The notices of a known kind and form, oldest first (whole only).
    std::vector<RepairNotice> notices = {};
    // Entries refused as not the program's (whole only): dropped at the next write.
    std::size_t refused_entries = 0;
    // Why the file as a whole was refused (refused only).
    RepairNotice::Refusal refusal = RepairNotice::Refusal::not_json;
  };
  // A notices file past either bound is refused unread. A repair adds at most one notice
  // per bet the ledger keeps (31 days of a mission's bets), each under 450 bytes; the
  // file's own loss adds one more.
  static constexpr std::size_t MAX_BYTES = 2 << 20;
  static constexpr std::size_t MAX_NOTICES = 4096;

  explicit RepairNotices(std::filesystem::path file);

  // What the file holds; never throws. Each entry refused is logged.
  Held read() const;
  // Keeps `notice`, on disk before it returns. Throws what the write throws (FileError),
  // the file as it was.
  void add(const RepairNotice& notice);
  // The notices of `keys` were shown (or are no longer to be): no longer kept, in one
  // write (none when nothing changes). Throws what the write throws.
  void shown(const std::vector<std::string>& keys);
  // Writes `notices` in place of whatever the file holds.
  void write(const std::vector<RepairNotice>& notices) const;
  // Keeps a refused file under a free "<name>.corrupt[.N]" beside it, and returns N (1
  // for ".corrupt"). A regular file is given that second name and stays in place until
  // the next write replaces it, so the file is never missing (a start killed in between
  // meets it refused again, and finds the name it gave it: the same file, taken again);
  // anything else (a folder) is moved there. Throws FileError when it cannot.
  int set_aside() const;
  // The name set_aside's `n` stands for.
  std::filesystem::path aside_name(int n) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  // The notices of a whole file, and none of one absent or refused.
  std::vector<RepairNotice> kept() const;

  std::filesystem::path file_;
};

}  // namespace kvaro
