#include "core/update/program_replace.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/runtime/logging.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"
#include "util/timefmt.hpp"

namespace kvaro::update {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kExecutable = "kvaro";
// The program's own top-level entries, in the order they are replaced.
const std::vector<std::string> kReplaced = {"assets", "core", "extension", "kvaro"};

// Why a plan is not followed, in the user's words.
class PlanRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// What lstat says of `p`: 0 when nothing is there.
mode_t kind(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// One file as the replacement installed it.
struct Digest {
  std::uintmax_t size = 0;
  std::string sha256;
  bool operator==(const Digest&) const = default;
};

// Files by their path from the program folder ("assets/a.png", "kvaro").
using Tree = std::map<std::string, Digest>;

Digest file_digest(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  Sha256 hash;
  Digest d;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "read " + path.string());
    }
    if (n == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
    d.size += static_cast<std::uintmax_t>(n);
  }
  ::close(fd);
  d.sha256 = hash.hex_digest();
  return d;
}

// The files of `base / name` (a file or a folder) keyed by `name/...`; none
// when something in it is neither a file nor a folder (a link above all).
std::optional<Tree> tree_of(const fs::path& base, const std::string& name) {
  Tree tree;
  const fs::path top = base / name;
  const mode_t top_kind = kind(top);
  if (top_kind == S_IFREG) {
    tree[name] = file_digest(top);
    return tree;
  }
  if (top_kind != S_IFDIR) return std::nullopt;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const mode_t k = kind(e.path());
    if (k == S_IFDIR) continue;
    if (k != S_IFREG) return std::nullopt;
    tree[name + "/" + fs::relative(e.path(), top).generic_string()] = file_digest(e.path());
  }
  return tree;
}

// One replaced entry of the plan.
struct Entry {
  std::string name;
  bool had_old = false;       // the program had this entry
  bool file = false;          // a file replaced by one rename, its old one kept by a second name
  Tree installed;             // what the replacement put in its place
  std::optional<Digest> old;  // a file entry: the program's own file it saved
};

struct Plan {
  std::string work;  // the work folder's name inside the program folder
  std::vector<Entry> entries;
  std::map<std::string, Digest> config;  // configuration files added, relative to "config"
  std::vector<std::string> config_dirs;  // folders below "config" made for them, outermost first
  bool committed = false;
};

Json digest_json(const Digest& d) { return Json::array({d.size, d.sha256}); }

Json tree_json(const Tree& tree) {
  Json j = Json::object();
  for (const auto& [path, d] : tree) j[path] = digest_json(d);
  return j;
}

std::string plan_text(const Plan& plan) {
  Json entries = Json::array();
  for (const Entry& e : plan.entries) {
    Json entry{{"name", e.name}, {"had_old", e.had_old}, {"file", e.file}, {"installed", tree_json(e.installed)}};
    if (e.old) entry["old"] = digest_json(*e.old);
    entries.push_back(std::move(entry));
  }
  return json_dumps(Json{{"state", plan.committed ? "committed" : "replacing"},
                         {"work", plan.work},
                         {"entries", entries},
                         {"config", tree_json(plan.config)},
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

[[noreturn]] void refuse(const std::string& reason) { throw PlanRefused(reason); }

Plan read_plan(const fs::path& marker) {
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "lstat " + marker.string());
  if (!S_ISREG(st.st_mode)) refuse("o registro não é um arquivo comum");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxPlanBytes) refuse("o registro é grande demais");
  Json j;
  switch (parse_json_input(read_file(marker), j)) {
    case JsonInput::ok:
      break;
    case JsonInput::too_deep:
      refuse("o registro aninha além de " + std::to_string(kMaxInputJsonDepth) + " níveis");
    case JsonInput::invalid:
      refuse(st.st_size == 0 ? "o registro está vazio" : "o registro não é JSON válido");
  }
  if (!j.is_object()) refuse("o registro não é um objeto JSON");
  Plan plan;
  const auto text = [&](const Json& v, const char* what) {
    if (!v.is_string()) refuse(std::string("campo \"") + what + "\" ausente ou inválido");
    return v.get<std::string>();
  };
  const auto digest = [&](const Json& v, const std::string& what) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_string() ||
        !is_sha256_hex(v[1].get<std::string>()))
      refuse("tamanho e resumo ausentes para \"" + what + "\"");
    return Digest{v[0].get<std::uintmax_t>(), v[1].get<std::string>()};
  };
  const std::string state = text(j.value("state", Json()), "state");
  if (state != "replacing" && state != "committed") refuse("estado desconhecido \"" + state + "\"");
  plan.committed = state == "committed";
  plan.work = text(j.value("work", Json()), "work");
  if (plan.work.rfind(kReplacementWorkPrefix, 0) != 0 || !inside(plan.work) || plan.work.find('/') != std::string::npos)
    refuse("pasta de trabalho fora da pasta do programa: \"" + plan.work + "\"");
  const Json entries = j.value("entries", Json());
  const Json config = j.value("config", Json());
  const Json config_dirs = j.value("config_dirs", Json());
  if (!entries.is_array() || !config.is_object() || !config_dirs.is_array())
    refuse("campos \"entries\", \"config\" ou \"config_dirs\" ausentes ou inválidos");
  std::set<std::string> names;
  for (const Json& e : entries) {
    if (!e.is_object() || !e.value("had_old", Json()).is_boolean() || !e.value("file", Json()).is_boolean())
      refuse("item do plano inválido");
    Entry entry{text(e.value("name", Json()), "name"), e["had_old"].get<bool>(), e["file"].get<bool>(), {}, {}};
    if (std::find(kReplaced.begin(), kReplaced.end(), entry.name) == kReplaced.end())
      refuse("item desconhecido \"" + entry.name + "\"");
    if (!names.insert(entry.name).second) refuse("item repetido \"" + entry.name + "\"");
    const Json installed = e.value("installed", Json());
    if (!installed.is_object()) refuse("arquivos instalados não registrados para \"" + entry.name + "\"");
    for (const auto& [path, d] : installed.items()) {
      if (!inside(path) || (path != entry.name && path.rfind(entry.name + "/", 0) != 0))
        refuse("caminho fora do item \"" + entry.name + "\": \"" + path + "\"");
      entry.installed[path] = digest(d, path);
    }
    if (entry.file) {
      if (!entry.had_old) refuse("item \"" + entry.name + "\" sem versão anterior");
      entry.old = digest(e.value("old", Json()), entry.name);
    }
    plan.entries.push_back(std::move(entry));
  }
  for (const auto& [path, d] : config.items()) {
    if (!inside(path)) refuse("configuração fora da pasta: \"" + path + "\"");
    plan.config[path] = digest(d, "config/" + path);
  }
  for (const Json& c : config_dirs) {
    plan.config_dirs.push_back(text(c, "config_dirs"));
    if (!inside(plan.config_dirs.back())) refuse("pasta de configuração fora da pasta: \"" + c.dump() + "\"");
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

// No link and nothing but folders on the way from `base` to `base / rel`;
// the last part, when present, of the kind `last` (0: a folder or a file).
void check_way(const fs::path& base, const std::string& rel, mode_t last, const std::string& shown) {
  fs::path at = base;
  const fs::path rel_path(rel);
  for (auto it = rel_path.begin(); it != rel_path.end(); ++it) {
    at /= *it;
    const mode_t k = kind(at);
    if (k == 0) return;  // nothing below a missing part
    const bool is_last = std::next(it) == rel_path.end();
    if (k == S_IFLNK) refuse("ligação simbólica no caminho de \"" + shown + "\"");
    if (!is_last && k != S_IFDIR) refuse("caminho inválido para \"" + shown + "\"");
    if (is_last && last != 0 && k != last) refuse("\"" + shown + "\" não é do tipo registrado");
  }
}

void check_installed(const fs::path& base, const Entry& e, const std::string& shown) {
  const std::optional<Tree> now = tree_of(base, e.name);
  if (!now || *now != e.installed) refuse("\"" + shown + "\" difere do que a atualização instalou");
}

// Undoes a replacement that had not committed, last step first. Each step
// reads from the files whether it happened, so a second run after a kill
// picks up where the first one ended. With `apply` false nothing moves: the
// plan is only checked against the files (PlanRefused).
void roll_back(const fs::path& app, const Plan& plan, bool apply) {
  const fs::path work = app / plan.work;
  const fs::path fresh = work / "new", saved = work / "old";
  const bool have_work = kind(work) == S_IFDIR;
  const auto need_work = [&] {
    if (!have_work) refuse("pasta de trabalho \"" + plan.work + "\" ausente");
  };
  if (!apply) {
    check_way(app, plan.work, S_IFDIR, plan.work);
    check_way(work, "new", S_IFDIR, plan.work + "/new");
    check_way(work, "old", S_IFDIR, plan.work + "/old");
    check_way(app, "config", S_IFDIR, "config");
  }
  for (auto it = plan.config.rbegin(); it != plan.config.rend(); ++it) {
    const std::string& rel = it->first;
    const fs::path live = app / "config" / rel, staged = fresh / "config" / rel;
    if (!apply) {
      check_way(app / "config", rel, S_IFREG, "config/" + rel);
      if (have_work) check_way(fresh, "config/" + rel, S_IFREG, plan.work + "/new/config/" + rel);
    }
    if (present(live) && !present(staged)) {
      if (!apply) {
        need_work();
        if (file_digest(live) != it->second)
          refuse("\"config/" + rel + "\" difere do padrão que a atualização instalou");
        continue;
      }
      fs::create_directories(staged.parent_path());
      rename_no_replace(live, staged);
    }
  }
  std::error_code ec;
  for (auto it = plan.config_dirs.rbegin(); it != plan.config_dirs.rend(); ++it) {
    if (!apply) {
      check_way(app / "config", *it, S_IFDIR, "config/" + *it);
      continue;
    }
    fs::remove(app / "config" / *it, ec);  // only when empty: then it was made for the defaults
  }
  for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
    const fs::path live = app / it->name, staged = fresh / it->name, old = saved / it->name;
    const mode_t shape = it->file ? S_IFREG : 0;
    if (!apply) {
      check_way(app, it->name, shape, it->name);
      if (have_work) {
        check_way(fresh, it->name, shape, plan.work + "/new/" + it->name);
        check_way(saved, it->name, shape, plan.work + "/old/" + it->name);
      }
    }
    if (!it->had_old) {
      if (present(live) && !present(staged)) {
        if (!apply) {
          // The program is never left without its executable.
          if (it->name == kExecutable) refuse("o executável \"kvaro\" seria removido sem outro no lugar");
          need_work();
          check_installed(app, *it, it->name);
          continue;
        }
        rename_no_replace(live, staged);
      }
    } else if (it->file) {
      // The new file was renamed over the old one, still named in "old": put that back over it.
      if (present(old) && !present(staged)) {
        if (!apply) {
          if (present(live)) check_installed(app, *it, it->name);
          if (file_digest(old) != *it->old) refuse("\"" + plan.work + "/old/" + it->name + "\" difere do registrado");
          continue;
        }
        rename_replacing(old, live);
      }
    } else if (present(old)) {
      if (!apply) {
        if (present(live)) {
          if (present(staged)) refuse("\"" + it->name + "\" presente nas duas versões");
          check_installed(app, *it, it->name);
        }
        continue;
      }
      if (present(live)) rename_no_replace(live, staged);
      rename_no_replace(old, live);
    }
  }
  if (!apply) return;
  sync_directory(app);
  if (!plan.config.empty() && present(app / "config")) sync_directory(app / "config");
}

// Ends a committed replacement: the old executable becomes "kvaro.old", the
// work folder and the marker go. With `apply` false only checks.
void roll_forward(const fs::path& app, const Plan& plan, bool apply) {
  const fs::path old_exe = app / plan.work / "old" / kExecutable;
  if (!apply) {
    check_way(app, plan.work, S_IFDIR, plan.work);
    check_way(app / plan.work, std::string("old/") + kExecutable, S_IFREG, plan.work + "/old/" + kExecutable);
    check_way(app, std::string(kExecutable) + ".old", S_IFREG, std::string(kExecutable) + ".old");
    for (const Entry& e : plan.entries)
      if (e.name == kExecutable && e.old && present(old_exe) && file_digest(old_exe) != *e.old)
        refuse("\"" + plan.work + "/old/kvaro\" difere do registrado");
    return;
  }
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
  for (const auto& p : stray) fs::remove_all(p, ec);  // a link goes, never what it names
  remove_stale_temporaries(app);
}

// Renames the marker (and the real work folder it names) out of the way, with
// the reason in a file beside it: the next start neither follows nor removes it.
fs::path set_aside(const fs::path& app, const std::string& work, const std::string& reason) {
  const std::string stamp = DateTime::now_utc().strftime("%Y%m%d-%H%M%S");
  fs::path aside;
  for (int n = 0;; ++n) {
    aside = app / (std::string(kReplacementMarker) + ".recusado-" + stamp + (n ? "-" + std::to_string(n) : ""));
    if (!present(aside) && !present(aside.string() + ".motivo.txt")) break;
  }
  atomic_write_file(aside.string() + ".motivo.txt", reason + "\n");
  rename_no_replace(app / kReplacementMarker, aside);
  if (!work.empty() && inside(work) && work.find('/') == std::string::npos && kind(app / work) == S_IFDIR &&
      work.rfind(kReplacementWorkPrefix, 0) == 0)
    rename_no_replace(app / work, aside.string() + ".trabalho");
  sync_directory(app);
  return aside;
}

// The work folder a marker names, read without trusting the rest of it.
std::string named_work(const fs::path& marker) {
  try {
    if (kind(marker) != S_IFREG || fs::file_size(marker) > kMaxPlanBytes) return {};
    Json j;
    if (parse_json_input(read_file(marker), j) != JsonInput::ok || !j.is_object()) return {};
    const Json w = j.value("work", Json());
    return w.is_string() ? w.get<std::string>() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// recover_program_replacement with the folder's lock already held.
RecoveryResult recover_unlocked(const fs::path& app) {
  const fs::path marker = app / kReplacementMarker;
  if (!present(marker)) {
    remove_stray_work(app);
    return {};
  }
  Plan plan;
  try {
    plan = read_plan(marker);
    if (plan.committed)
      roll_forward(app, plan, false);
    else
      roll_back(app, plan, false);
  } catch (const PlanRefused& e) {
    RecoveryResult result{Recovery::set_aside, e.what(), {}};
    result.aside = set_aside(app, named_work(marker), e.what());
    get_logger("Kvaro.Update")
        ->warning("Registro de atualização recusado ({}); guardado em {}", result.reason, result.aside.string());
    return result;
  }
  if (plan.committed) {
    roll_forward(app, plan, true);
  } else {
    roll_back(app, plan, true);
  }
  finish(app, plan);
  remove_stray_work(app);
  return {plan.committed ? Recovery::rolled_forward : Recovery::rolled_back, {}, {}};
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
      const bool had_old = present(live);
      Entry entry{name, had_old, had_old && kind(live) == S_IFREG && kind(staged) == S_IFREG, {}, {}};
      // What is written here is what the recovery may take away again, and nothing else.
      std::optional<Tree> installed = tree_of(fresh, name);
      if (!installed) throw ReleaseRefused("membro que não é arquivo nem pasta: " + name);
      entry.installed = std::move(*installed);
      if (entry.file) entry.old = file_digest(live);
      plan.entries.push_back(std::move(entry));
    }
    // Configuration defaults the user does not have yet; nothing is overwritten.
    const fs::path new_config = fresh / "config";
    if (fs::is_directory(new_config)) {
      for (const auto& e : fs::recursive_directory_iterator(new_config)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), new_config).string();
        if (present(app / "config" / rel)) continue;
        plan.config[rel] = file_digest(e.path());
        for (fs::path dir = fs::path(rel).parent_path(); !dir.empty(); dir = dir.parent_path())
          if (!present(app / "config" / dir)) plan.config_dirs.push_back(dir.string());
      }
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
    for (const auto& [rel, digest] : plan.config) {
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
    roll_forward(app, plan, true);
    finish(app, plan);
  } catch (const std::exception&) {
    // The marker says "committed": the next start finishes the same steps.
  }
}

RecoveryResult recover_program_replacement(const fs::path& app) {
  LockFile lock(app, LockFile::Options{.folder = true});
  if (!lock.try_lock()) return {Recovery::busy, {}, {}};
  return recover_unlocked(app);
}

std::string set_aside_notice(const RecoveryResult& result) {
  return "Uma atualização interrompida não foi retomada: o registro \"" + std::string(kReplacementMarker) +
         "\" não confere com os arquivos (" + result.reason +
         "). Nenhum arquivo foi mudado; o registro foi guardado em \"" + result.aside.string() +
         "\" e o Kvaro abriu como está. Se algo não funcionar, instale a versão atual de novo.";
}

}  // namespace kvaro::update
