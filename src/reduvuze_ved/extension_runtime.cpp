#include "reduvuze_ved/extension_runtime.hpp"

#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/runtime/logging.hpp"
#include "readers/frame_text.hpp"
#include "util/utf8.hpp"

namespace kvaro {

const std::string_view kRelaySourceIdProperty =
    R"(source_id: (() => { try { return sessionStorage.getItem("__kvaro_source_id") || sessionStorage.__kvaro_source_id || ""; } catch (e) { return ""; } })(),)";

namespace {

namespace fs = std::filesystem;

// ---- a few regular-expression shapes over the script text ---------------------
// Python's \s: the length of the white-space code point at t[i], or 0.
std::size_t space_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  std::size_t next = i;
  const char32_t cp = utf8::decode(t, next);
  return cp != utf8::kInvalid && is_unicode_space(cp) ? next - i : 0;
}

// The end of the run of white space that begins at i (\s*, greedy).
std::size_t skip_spaces(std::string_view t, std::size_t i) {
  while (std::size_t n = space_at(t, i)) i += n;
  return i;
}

// Literal tokens separated by \s*, from i; the position after the last token.
std::optional<std::size_t> match_tokens(std::string_view t, std::size_t i,
                                        std::initializer_list<std::string_view> tokens) {
  bool first = true;
  for (std::string_view token : tokens) {
    if (!first) i = skip_spaces(t, i);
    first = false;
    if (t.substr(i, token.size()) != token) return std::nullopt;
    i += token.size();
  }
  return i;
}

struct Match {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view indent;  // the white space before the anchor (line anchors only)
};

// The first match of `const\s+<name>\s*=\s*"[^"]*"\s*;`.
std::optional<Match> find_definition(std::string_view t, std::string_view name) {
  for (std::size_t at = t.find("const"); at != std::string_view::npos; at = t.find("const", at + 1)) {
    std::size_t i = at + 5;
    const std::size_t after_space = skip_spaces(t, i);
    if (after_space == i) continue;
    auto value_start = match_tokens(t, after_space, {name, "=", "\""});
    if (!value_start) continue;
    const std::size_t close = t.find('"', *value_start);
    if (close == std::string_view::npos) continue;
    i = skip_spaces(t, close + 1);
    if (i < t.size() && t[i] == ';') return Match{at, i + 1, {}};
  }
  return std::nullopt;
}

// The first match of `(?m)^(\s*)<tokens joined by \s*>\s*$`.
std::optional<Match> find_line_anchor(std::string_view t, std::initializer_list<std::string_view> tokens) {
  for (std::size_t line = 0; line <= t.size();) {
    const std::size_t first = skip_spaces(t, line);
    if (auto after = match_tokens(t, first, tokens)) {
      // \s*$ greedily: the last line end (or the text's end) within the trailing blanks.
      const std::size_t run_end = skip_spaces(t, *after);
      std::optional<std::size_t> end;
      if (run_end == t.size()) {
        end = run_end;
      } else {
        const std::size_t nl = t.substr(*after, run_end - *after).rfind('\n');
        if (nl != std::string_view::npos) end = *after + nl;
      }
      if (end) return Match{line, *end, t.substr(line, first - line)};
    }
    const std::size_t nl = t.find('\n', line);
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  return std::nullopt;
}

// The position right after the brace of the first `kvaro\s*:\s*\{`.
std::optional<std::size_t> find_kvaro_member(std::string_view t) {
  for (std::size_t at = t.find("kvaro"); at != std::string_view::npos; at = t.find("kvaro", at + 1)) {
    if (auto after = match_tokens(t, at, {"kvaro", ":", "{"})) return *after;
  }
  return std::nullopt;
}

// ---- script files -------------------------------------------------------------

bool is_script_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The copy writes only inside its target: a symbolic link planted where it
// writes (the folder, a subfolder or a file) is refused, never followed.
void refuse_link(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  get_logger("reduvuze_ved.extension_runtime")
      ->error("Cópia da extensão recusada: {} é uma ligação simbólica", p.string());
  throw fs::filesystem_error("ligação simbólica recusada na cópia da extensão", p,
                             std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// Copies one file with its permission bits and modification time; the target
// is opened without following a link.
void copy_file_nofollow(const fs::path& from, const fs::path& to) {
  const auto fail = [](const char* what, const fs::path& p) {
    const int e = errno;
    if (e == ELOOP)
      get_logger("reduvuze_ved.extension_runtime")
          ->error("Cópia da extensão recusada: {} é uma ligação simbólica", p.string());
    throw fs::filesystem_error(what, p, std::error_code(e, std::generic_category()));
  };
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("nao consegui ler", from);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    ::close(in);
    fail("nao consegui ler", from);
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    errno = e;
    fail("nao consegui copiar para", to);
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && ::fchmod(out, st.st_mode & 0777) == 0 && ::futimens(out, times) == 0;
  const int e = errno;
  ::close(in);
  if (::close(out) != 0 && ok) ok = false;
  if (!ok) {
    errno = e;
    fail("nao consegui copiar para", to);
  }
}

// The whole script as UTF-8 text with every line end read as "\n".
std::string read_script(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "nao consegui ler " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string raw = ss.str();
  for (std::size_t i = 0; i < raw.size();) {
    if (utf8::decode(raw, i) == utf8::kInvalid) {
      throw std::runtime_error(fmt::format("{}: texto UTF-8 invalido (byte {})", path.string(), i - 1));
    }
  }
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text.push_back(raw[i]);
    }
  }
  return text;
}

// Writes the whole text through a synced temporary file of `mode` in the same
// folder, moved over the old file.
void write_script(const fs::path& path, std::string_view text, mode_t mode) { atomic_write_file(path, text, mode); }

// Makes `line` the first definition of `name`: replaces the first definition, or
// puts the line at the top. False when it already is the first definition.
bool set_definition(std::string& text, std::string_view name, const std::string& line) {
  const auto found = find_definition(text, name);
  if (found) {
    if (std::string_view(text).substr(found->begin, found->end - found->begin) == line) return false;
    text.replace(found->begin, found->end - found->begin, line);
  } else {
    text.insert(0, line + "\n");
  }
  return true;
}

// --- the steps of preparing a runtime copy ---

// Recursive copy: folders created, files overwritten with their content and
// modification time, links followed, extra files in the target left in place.
std::string _copy_extension_runtime(const std::string& source_dir, const std::string& target_dir) {
  std::error_code ec;
  if (source_dir.empty() || !fs::is_directory(source_dir, ec)) {
    throw ExtensionNotFoundError("Extensao origem nao encontrada: " + source_dir);
  }
  const fs::path source(source_dir);
  const fs::path target(target_dir);
  refuse_link(target);
  fs::create_directories(target);
  // Links in the source are followed (their contents are copied); links in the
  // target are refused.
  for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path to = target / fs::relative(it->path(), source);
    refuse_link(to);
    if (it->is_directory()) {
      fs::create_directory(to);
    } else if (it->is_regular_file()) {
      copy_file_nofollow(it->path(), to);
    }
  }
  return target_dir;
}

// Writes both definitions into target_dir/background.js; the file is not written
// when both already are the first definitions of their names.
void _rewrite_background_collector(const std::string& target_dir, int collector_port,
                                   std::string_view collector_secret) {
  const fs::path script = fs::path(target_dir) / "background.js";
  if (!is_script_file(script)) throw ExtensionNotFoundError("background.js nao encontrado em " + target_dir);
  if (collector_secret.empty() || !std::all_of(collector_secret.begin(), collector_secret.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
      })) {
    throw std::invalid_argument("segredo do coletor invalido");
  }
  const std::string address = fmt::format("http://127.0.0.1:{}/frame", collector_port);
  const std::string collector_line = "const COLLECTOR = \"" + address + "\";";
  const std::string secret_line = "const COLLECTOR_SECRET = \"" + std::string(collector_secret) + "\";";
  std::string text = read_script(script);
  // The secret first, so that a script without either definition starts with the address.
  const bool secret_changed = set_definition(text, "COLLECTOR_SECRET", secret_line);
  const bool collector_changed = set_definition(text, "COLLECTOR", collector_line);
  if (secret_changed || collector_changed) {
    write_script(script, text, 0600);
  } else if (::chmod(script.c_str(), 0600) != 0) {
    throw std::system_error(errno, std::generic_category(), "nao consegui proteger " + script.string());
  }
}

// Adds the source-id property to the object that "relay.js" posts: under the
// `href: location.href,` line, else under the `data: m.data || "",` line, else
// right after the brace of a `kvaro: {` member. Nothing is written when the
// script already mentions "__kvaro_source_id". Throws ExtensionNotFoundError
// without "relay.js" and std::runtime_error ("Nao consegui injetar source_id em
// <path>") without any of the three anchors.
void _inject_relay_source_id(const std::string& target_dir) {
  const fs::path script = fs::path(target_dir) / "relay.js";
  if (!is_script_file(script)) throw ExtensionNotFoundError("relay.js nao encontrado em " + target_dir);
  std::string text = read_script(script);
  if (text.find("__kvaro_source_id") != std::string::npos) return;
  const auto href = find_line_anchor(text, {"href:", "location.href,"});
  const auto data = find_line_anchor(text, {"data:", "m.data", "||", "\"\","});
  if (const auto& line = href ? href : data) {
    text.insert(line->end, "\n" + std::string(line->indent) + std::string(kRelaySourceIdProperty));
  } else if (const auto brace = find_kvaro_member(text)) {
    text.insert(*brace, "\n    " + std::string(kRelaySourceIdProperty));
  } else {
    throw std::runtime_error("Nao consegui injetar source_id em " + script.string());
  }
  struct stat st {};
  const mode_t mode = ::stat(script.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  write_script(script, text, mode);
}

// ---- the session's own service worker ---------------------------------------------
//
// Chromium keeps an extension's service worker, script and all, in the profile, and a
// profile outlives every session: at the next launch it runs the worker it already
// has, with the secret of an earlier session, unless the extension's version changed
// (only then does it register the worker again) and the worker's address changed (only
// then does the registration take the new script). So every copy gets a version and a
// worker file of its own, a one-line loader of the real worker script.

constexpr std::string_view kSessionWorkerPrefix = "kvaro-session-";
constexpr std::string_view kSessionWorkerSuffix = ".js";
constexpr unsigned kSessionNumbers = 65535;  // the largest part of an extension version

// The number n of a loader "kvaro-session-<n>.js", or none for another name.
std::optional<unsigned> session_worker_number(const std::string& name) {
  if (name.size() <= kSessionWorkerPrefix.size() + kSessionWorkerSuffix.size() ||
      name.compare(0, kSessionWorkerPrefix.size(), kSessionWorkerPrefix) != 0 ||
      name.compare(name.size() - kSessionWorkerSuffix.size(), kSessionWorkerSuffix.size(), kSessionWorkerSuffix) != 0)
    return std::nullopt;
  const std::string digits =
      name.substr(kSessionWorkerPrefix.size(), name.size() - kSessionWorkerPrefix.size() - kSessionWorkerSuffix.size());
  if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const unsigned n = static_cast<unsigned>(std::stoul(digits));
  return n >= 1 && n <= kSessionNumbers ? std::optional<unsigned>(n) : std::nullopt;
}

// "a.b.c" of the source's version (missing parts 0, anything but digits "1.0.0"),
// then the session's number as the fourth part.
std::string session_version(const nlohmann::ordered_json& version, unsigned number) {
  std::vector<std::string> parts;
  if (version.is_string()) {
    std::stringstream in(version.get<std::string>());
    for (std::string part; parts.size() < 3 && std::getline(in, part, '.');) parts.push_back(part);
  }
  const bool digits = std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
    return !p.empty() && p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
  if (parts.empty() || !digits) parts = {"1", "0", "0"};
  while (parts.size() < 3) parts.push_back("0");
  return fmt::format("{}.{}.{}.{}", parts[0], parts[1], parts[2], number);
}

// Points the copy's manifest at a new loader of its worker script and gives it the
// next session version; the loaders of earlier copies are removed. A manifest
// without a service worker is left as it is.
void _renew_session_worker(const std::string& target_dir) {
  const fs::path folder(target_dir);
  const fs::path manifest_path = folder / "manifest.json";
  if (!is_script_file(manifest_path)) return;
  nlohmann::ordered_json manifest;
  try {
    manifest = nlohmann::ordered_json::parse(read_script(manifest_path));
  } catch (const nlohmann::json::exception&) {
    return;  // not ours to mend: the browser reports it
  }
  if (!manifest.is_object() || !manifest.contains("background") || !manifest["background"].is_object()) return;
  nlohmann::ordered_json& background = manifest["background"];
  if (!background.contains("service_worker") || !background["service_worker"].is_string()) return;
  const std::string worker = background["service_worker"].get<std::string>();
  std::vector<fs::path> earlier;
  unsigned last = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    if (const auto n = session_worker_number(entry.path().filename().string())) {
      earlier.push_back(entry.path());
      last = std::max(last, *n);
    }
  }
  const unsigned number = last % kSessionNumbers + 1;
  const std::string loader = fmt::format("{}{}{}", kSessionWorkerPrefix, number, kSessionWorkerSuffix);
  const bool module = background.contains("type") && background["type"] == "module";
  const std::string quoted = nlohmann::json(worker).dump();
  refuse_link(folder / loader);
  write_script(folder / loader,
               module ? "import " + nlohmann::json("./" + worker).dump() + ";\n" : "importScripts(" + quoted + ");\n",
               0644);
  background["service_worker"] = loader;
  manifest["version"] =
      session_version(manifest.contains("version") ? manifest["version"] : nlohmann::ordered_json(), number);
  write_script(manifest_path, manifest.dump(2) + "\n", 0644);
  for (const fs::path& old : earlier)
    if (old.filename() != loader) fs::remove(old);
}

}  // namespace

std::string prepare_extension_runtime(const std::string& source_dir, const std::string& target_dir, int collector_port,
                                      std::string_view collector_secret) {
  _copy_extension_runtime(source_dir, target_dir);
  _rewrite_background_collector(target_dir, collector_port, collector_secret);
  _renew_session_worker(target_dir);
  return target_dir;
}

std::string prepare_shared_extension_runtime(const std::string& source_dir, const std::string& target_dir,
                                             int collector_port, std::string_view collector_secret) {
  prepare_extension_runtime(source_dir, target_dir, collector_port, collector_secret);
  _inject_relay_source_id(target_dir);
  return target_dir;
}

}  // namespace kvaro
