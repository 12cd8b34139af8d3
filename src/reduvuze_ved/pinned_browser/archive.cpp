#include "reduvuze_ved/pinned_browser/archive.hpp"

#include <set>

namespace kvaro::pinned {

std::vector<ZipMember> validated_archive_members(const ZipArchive& archive, const Json& expected) {
  const InventoryMap declared = inventory_map(expected);
  std::set<std::string> ancestors;
  for (const auto& [path, _] : declared)
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      ancestors.insert(path.substr(0, slash));
  PathRegistry seen;
  std::set<std::string> folded_seen;
  std::vector<ZipMember> files;
  std::set<std::string> file_names;
  for (const auto& m : archive.members()) {
    const bool folder = !m.filename.empty() && m.filename.back() == '/';
    const std::string name =
        safe_name(std::string_view(folder ? m.filename.substr(0, m.filename.size() - 1) : m.filename));
    std::string folded = name;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const unsigned kind = m.unix_kind();
    const bool bad = m.stored_name != m.filename || folded_seen.count(folded) || (m.flags & 1) ||
                     (m.external & 0x400) || !(kind == 0 || kind == (folder ? 0x4000u : 0x8000u)) ||
                     !(m.method == 0 || m.method == 8) || (m.unix_mode() & 07000);
    if (bad) refuse("browser: membro ZIP/link inválido");
    folded_seen.insert(folded);
    register_path(name, folder, seen);
    if (folder) {
      if (!ancestors.count(name) || m.file_size != 0) refuse("browser: diretório ZIP extra/inválido");
      continue;
    }
    const auto it = declared.find(name);
    if (it == declared.end() || it->second.first != m.file_size) refuse("browser: mapa ZIP divergente");
    file_names.insert(name);
    files.push_back(m);
  }
  if (file_names.size() != declared.size()) refuse("browser: mapa ZIP incompleto");
  return files;
}

namespace {

// The pinned browser's words for a member the extraction refuses.
[[noreturn]] void reword(const ArchiveRefused& refusal) {
  switch (refusal.kind()) {
    case ArchiveRefused::Kind::escapes_folder:
      refuse("browser: caminho inválido");
    case ArchiveRefused::Kind::too_long:
      refuse("browser: membro ZIP excede o inventário");
    case ArchiveRefused::Kind::too_short:
      refuse("browser: membro ZIP incompleto");
  }
  refuse("browser: membro ZIP/link inválido");
}

}  // namespace

void extract_archive(int archive_fd, const fs::path& staging, const Json& browser, const CancelCheck& cancel) {
  const Json& inventory = browser.at("inventory");
  {
    ZipArchive archive(archive_fd);
    const auto members = validated_archive_members(archive, inventory);
    for (const auto& m : members) {
      check_cancel(cancel);
      try {
        const fs::path target = member_target(staging, m);
        no_links(target);
        fs::create_directories(target.parent_path());
        no_links(target);
        extract_member(archive, m, target, [&] { check_cancel(cancel); });
      } catch (const ArchiveRefused& refusal) {
        reword(refusal);
      }
    }
  }
  check_cancel(cancel);
  validate_tree(staging, inventory);
  check_cancel(cancel);
}

}  // namespace kvaro::pinned
