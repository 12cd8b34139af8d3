#include "core/update/program_replace.hpp"

#include <stdlib.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"

namespace kvaro::update {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kExecutable = "kvaro";
// The program's own top-level entries, in the order they are replaced.
const std::vector<std::string> kReplaced = {"assets", "core", "extension", "kvaro"};

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// One replaced entry of the plan.
struct Entry {
  std::string name;
  bool had_old = false;  // the program had this entry
  bool file = false;     // a file replaced by one rename, its old one kept by a second name
};

struct Plan {
  std::string work;  // the work folder's name inside the program folder
  std::vector<Entry> entries;
  std::vector<std::string> config;       // configuration files added, relative to "config"
  std::vector<std::string> config_dirs;  // folders below "config" made for them, outermost first
  bool committed = false;
};

std::string plan_text(const Plan& plan) {
  Json entries = Json::array();
  for (const Entry& e : plan.entries) entries.push_back({{"name", e.name}, {"had_old", e.had_old}, {"file", e.file}});
  return json_dumps(Json{{"state", plan.committed ? "committed" : "replacing"},
                         {"work", plan.work},
                         {"entries", entries},
                         {"config", plan.config},
                         {"config_dirs", plan.config_dirs}});
}

// A relative path that stays below its folder.
bool inside(const std::string& rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (std::size_t start = 0; start <= rel.size();) {
    const auto slash = std::min(rel.find('/', start), rel.size());
    const std::string_view part(rel.data() + start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

[[noreturn]] void unreadable() {
  throw std::runtime_error("Registro de atualização ilegível: " + std::string(kReplacementMarker));
}

Plan read_plan(const fs::path& marker) {
  Json j;
  if (parse_json_input(read_file(marker), j) != JsonInput::ok || !j.is_object()) unreadable();
  Plan plan;
  const auto text = [&](const Json& v) {
    if (!v.is_string()) unreadable();
    return v.get<std::string>();
  };
  const std::string state = text(j.value("state", Json()));
  if (state != "replacing" && state != "committed") unreadable();
  plan.committed = state == "committed";
  plan.work = text(j.value("work", Json()));
  if (plan.work.rfind(kReplacementWorkPrefix, 0) != 0 || plan.work.find('/') != std::string::npos) unreadable();
  const Json entries = j.value("entries", Json());
  const Json config = j.value("config", Json());
  const Json config_dirs = j.value("config_dirs", Json());
  if (!entries.is_array() || !config.is_array() || !config_dirs.is_array()) unreadable();
  for (const Json& e : entries) {
    if (!e.is_object() || !e.value("had_old", Json()).is_boolean() || !e.value("file", Json()).is_boolean())
      unreadable();
    Entry entry{text(e.value("name", Json())), e["had_old"].get<bool>(), e["file"].get<bool>()};
    if (std::find(kReplaced.begin(), kReplaced.end(), entry.name) == kReplaced.end()) unreadable();
    plan.entries.push_back(std::move(entry));
  }
  for (const Json& c : config) {
    plan.config.push_back(text(c));
    if (!inside(plan.config.back())) unreadable();
  }
  for (const Json& c : config_dirs) {
    plan.config_dirs.push_back(text(c));
    if (!inside(plan.config_dirs.back())) unreadable();
  }
  return plan;
}

bool marker_committed(const fs::path& app) {
  try {
    return read_plan(app / kReplacementMarker).committed;
  } catch (const std::exception&) {
    return false;  // no marker, or not this one: the commit did not land
  }
}

// Every folder from `root` down, `root` included.
void sync_tree(const fs::path& root) {
  sync_directory(root);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && !e.is_symlink()) sync_directory(e.path());
}

// Undoes a replacement that had not committed, last step first. Each step
// reads from the files whether it happened, so a second run after a kill
// picks up where the first one ended.
void roll_back(const fs::path& app, const Plan& plan) {
  const fs::path work = app / plan.work;
  const fs::path fresh = work / "new", saved = work / "old";
  for (auto it = plan.config.rbegin(); it != plan.config.rend(); ++it) {
    const fs::path live = app / "config" / *it, staged = fresh / "config" / *it;
    if (present(live) && !present(staged)) {
      fs::create_directories(staged.parent_path());
      rename_no_replace(live, staged);
    }
  }
  std::error_code ec;
  for (auto it = plan.config_dirs.rbegin(); it != plan.config_dirs.rend(); ++it)
    fs::remove(app / "config" / *it, ec);  // only when empty: then it was made for the defaults
  for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
    const fs::path live = app / it->name, staged = fresh / it->name, old = saved / it->name;
    if (!it->had_old) {
      if (present(live) && !present(staged)) rename_no_replace(live, staged);
    } else if (it->file) {
      // The new file was renamed over the old one, still named in "old": put that back over it.
      if (present(old) && !present(staged)) rename_replacing(old, live);
    } else if (present(old)) {
      if (present(live)) rename_no_replace(live, staged);
      rename_no_replace(old, live);
    }
  }
  sync_directory(app);
  if (!plan.config.empty() && present(app / "config")) sync_directory(app / "config");
}

// Ends a committed replacement: the old executable becomes "kvaro.old", the
// work folder and the marker go.
void roll_forward(const fs::path& app, const Plan& plan) {
  const fs::path old_exe = app / plan.work / "old" / kExecutable;
  if (present(old_exe)) rename_replacing(old_exe, app / (std::string(kExecutable) + ".old"));
  sync_directory(app);
}

void finish(const fs::path& app, const Plan& plan) {
  fs::remove_all(app / plan.work);
  fs::remove(app / kReplacementMarker);
  sync_directory(app);
}

// Work folders no marker names: a helper was killed while it extracted.
void remove_stray_work(const fs::path& app) {
  std::vector<fs::path> stray;
  std::error_code ec;
  for (fs::directory_iterator it(app, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kReplacementWorkPrefix, 0) == 0 && name != kReplacementMarker) stray.push_back(it->path());
  }
  for (const auto& p : stray) fs::remove_all(p, ec);
  remove_stale_temporaries(app);
}

// recover_program_replacement with the folder's lock already held.
Recovery recover_unlocked(const fs::path& app) {
  const fs::path marker = app / kReplacementMarker;
  if (!present(marker)) {
    remove_stray_work(app);
    return Recovery::nothing;
  }
  const Plan plan = read_plan(marker);
  if (plan.committed) {
    roll_forward(app, plan);
  } else {
    roll_back(app, plan);
  }
  finish(app, plan);
  remove_stray_work(app);
  return plan.committed ? Recovery::rolled_forward : Recovery::rolled_back;
}

}  // namespace

void check_release_bounds(const std::vector<ZipMember>& files) {
  std::uint64_t total = 0;
  for (const ZipMember& m : files) {
    if (m.file_size > kMaxReleaseMemberBytes) throw ReleaseRefused("membro grande demais: " + m.filename);
    if (m.file_size > kRatioCheckedBytes &&
        m.file_size / std::max<std::uint64_t>(m.compressed_size, 1) > kMaxReleaseMemberRatio)
      throw ReleaseRefused("membro comprimido além do limite: " + m.filename);
    total += m.file_size;
    if (total > kMaxReleaseBytes) throw ReleaseRefused("pacote grande demais");
  }
}

void read_release(const ZipArchive& archive, const std::vector<ZipMember>& files) {
  for (const ZipMember& m : files) {
    try {
      read_member(archive, m, [](std::string_view) {}, {});
    } catch (const ArchiveRefused& e) {
      throw ReleaseRefused(std::string(e.what()) + ": " + m.filename);
    } catch (const ZipError& e) {
      throw ReleaseRefused(std::string(e.what()) + ": " + m.filename);
    }
  }
}

void replace_program(const fs::path& app, const ZipArchive& archive, const std::vector<ZipMember>& files) {
  check_release_bounds(files);
  LockFile lock(app, LockFile::Options{.folder = true});
  if (!lock.try_lock()) throw std::runtime_error("Outra atualização do Kvaro está em andamento");
  std::string pattern = (app / (std::string(kReplacementWorkPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "Não foi possível preparar a atualização");
  const fs::path work(pattern);
  const fs::path fresh = work / "new", saved = work / "old";
  Plan plan;
  plan.work = work.filename().string();
  try {
    fs::create_directories(fresh);
    fs::create_directories(saved);
    for (const ZipMember& m : files) {
      const fs::path target = member_target(fresh, m);
      fs::create_directories(target.parent_path());
      extract_member(archive, m, target, {});
    }
    sync_tree(work);

    for (const std::string& name : kReplaced) {
      const fs::path staged = fresh / name, live = app / name;
      if (!present(staged)) continue;
      std::error_code ec;
      const bool had_old = present(live);
      plan.entries.push_back({name, had_old,
                              had_old && fs::is_regular_file(fs::symlink_status(live, ec)) &&
                                  fs::is_regular_file(fs::symlink_status(staged, ec))});
    }
    // Configuration defaults the user does not have yet; nothing is overwritten.
    const fs::path new_config = fresh / "config";
    if (fs::is_directory(new_config)) {
      for (const auto& e : fs::recursive_directory_iterator(new_config)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), new_config).string();
        if (present(app / "config" / rel)) continue;
        plan.config.push_back(rel);
        for (fs::path dir = fs::path(rel).parent_path(); !dir.empty(); dir = dir.parent_path())
          if (!present(app / "config" / dir)) plan.config_dirs.push_back(dir.string());
      }
      std::sort(plan.config.begin(), plan.config.end());
      std::sort(plan.config_dirs.begin(), plan.config_dirs.end());
      plan.config_dirs.erase(std::unique(plan.config_dirs.begin(), plan.config_dirs.end()), plan.config_dirs.end());
    }

    atomic_write_file(app / kReplacementMarker, plan_text(plan));
    for (const Entry& e : plan.entries) {
      const fs::path staged = fresh / e.name, live = app / e.name, old = saved / e.name;
      if (e.file) {
        link_no_replace(live, old);
        rename_replacing(staged, live);
      } else {
        if (e.had_old) rename_no_replace(live, old);
        rename_no_replace(staged, live);
      }
    }
    std::set<fs::path> touched;
    for (const std::string& rel : plan.config) {
      const fs::path target = app / "config" / rel;
      fs::create_directories(target.parent_path());
      rename_no_replace(fresh / "config" / rel, target);
      touched.insert(target.parent_path());
    }
    for (const fs::path& dir : touched) sync_directory(dir);
    sync_directory(app);
    sync_directory(saved);
    plan.committed = true;
    try {
      atomic_write_file(app / kReplacementMarker, plan_text(plan));
    } catch (const std::exception&) {
      // Failed after its rename (the folder's sync): the commit stands.
      if (!marker_committed(app)) throw;
    }
  } catch (...) {
    std::error_code ec;
    // The marker may be in place although its write failed (after its rename).
    if (present(app / kReplacementMarker)) {
      try {
        recover_unlocked(app);
      } catch (const std::exception&) {
        // The marker stays: the next run of the helper, or the next start, puts the rest back.
      }
    } else {
      fs::remove_all(work, ec);  // nothing of the program was touched yet
    }
    throw;
  }
  // Committed: the new program is in place whatever happens now; what is left
  // undone here the next start finishes.
  try {
    roll_forward(app, plan);
    finish(app, plan);
  } catch (const std::exception&) {
    // The marker says "committed": the next start finishes the same steps.
  }
}

Recovery recover_program_replacement(const fs::path& app) {
  LockFile lock(app, LockFile::Options{.folder = true});
  if (!lock.try_lock()) return Recovery::busy;
  return recover_unlocked(app);
}

}  // namespace kvaro::update
