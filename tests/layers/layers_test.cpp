// The floor plan of src/: every quoted #include must follow an edge of
// tests/layers/allowed_edges.txt, the table itself must point only downward
// and keep the folders of each layer free of loops, no include inside the
// screen reader climbs back up, the lower layers stay free of Tk and X11, and
// the README's map names every folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSrc = fs::path(KVARO_SOURCE_DIR) / "src";
const fs::path kTable = fs::path(KVARO_SOURCE_DIR) / "tests" / "layers" / "allowed_edges.txt";
const std::vector<std::string> kLayers = {"util", "readers", "core", "reduvuze_ved", "mission", "gui", "app"};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string layer_of(const std::string& folder) { return folder.substr(0, folder.find('/')); }

int layer_rank(const std::string& folder) {
  const auto it = std::find(kLayers.begin(), kLayers.end(), layer_of(folder));
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

// The table's folder of a file given relative to src/: its layer and at most one
// folder below it.
std::string folder_of(const std::string& relative_file) {
  const fs::path dir = fs::path(relative_file).parent_path();
  std::string out;
  int depth = 0;
  for (const auto& part : dir) {
    if (depth++ == 2) break;
    out += (out.empty() ? "" : "/") + part.string();
  }
  return out;
}

struct Table {
  std::map<std::string, std::set<std::string>> allowed;  // folder -> folders it may include
  std::vector<std::string> errors;
};

Table read_table(const fs::path& file = kTable) {
  Table t;
  std::ifstream in(file);
  if (!in) {
    t.errors.push_back("cannot read " + file.string());
    return t;
  }
  std::map<std::string, std::vector<std::string>> raw;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto colon = line.find(':');
    const std::string folder = colon == std::string::npos ? "" : trim(line.substr(0, colon));
    if (folder.empty() || layer_rank(folder) < 0 || std::count(folder.begin(), folder.end(), '/') > 1) {
      t.errors.push_back(file.filename().string() + ":" + std::to_string(number) + ": not '<folder>: <folders>'");
      continue;
    }
    if (raw.count(folder)) t.errors.push_back("folder " + folder + " listed twice in the table");
    std::istringstream targets(line.substr(colon + 1));
    std::string target;
    while (targets >> target) raw[folder].push_back(target);
    raw.try_emplace(folder);
  }
  for (const auto& [folder, targets] : raw) {
    auto& allowed = t.allowed[folder];
    allowed.insert(folder);
    for (const auto& target : targets) {
      if (target.size() > 2 && target.ends_with("/*")) {
        const std::string layer = target.substr(0, target.size() - 2);
        for (const auto& [other, unused] : raw)
          if (layer_of(other) == layer) allowed.insert(other);
      } else if (raw.count(target)) {
        allowed.insert(target);
      } else {
        t.errors.push_back("the line of " + folder + " names " + target + ", which has no line of its own");
      }
    }
  }
  return t;
}

struct Include {
  std::string file;  // relative to src/
  int line = 0;
  std::string target;
  bool quoted = true;
};

std::vector<Include> read_includes() {
  static const std::regex include_re(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<Include> out;
  for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc") continue;
    const std::string rel = fs::relative(entry.path(), kSrc).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch m;
      if (std::regex_search(line, m, include_re)) out.push_back({rel, number, m[2].str(), m[1].str() == "\""});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Include& a, const Include& b) { return std::tie(a.file, a.line) < std::tie(b.file, b.line); });
  return out;
}

std::string unknown_folder(const std::string& folder, const std::string& where) {
  return "folder " + (folder.empty() ? std::string("(src root)") : folder) + " (" + where +
         ") is not in tests/layers/allowed_edges.txt: add it to the table with the folders it may include";
}

bool is_sub_folder(const std::string& folder) { return folder.find('/') != std::string::npos; }

TEST(Layers, TableReadsAndPointsOnlyDownward) {
  const Table t = read_table();
  for (const auto& e : t.errors) ADD_FAILURE() << e;
  for (const auto& [folder, allowed] : t.allowed)
    for (const auto& target : allowed)
      EXPECT_LE(layer_rank(target), layer_rank(folder)) << folder << " may not include the higher layer " << target;
}

// The folders below one layer (core/engine, reduvuze_ved/table, gui/tk, ...)
// may include each other only without a loop. A layer's own root files are
// left out: they may include every folder of their layer, and some folders
// include them back. Returns one text per loop found.
std::vector<std::string> loops_between_folders(const Table& t) {
  std::vector<std::string> loops;
  std::map<std::string, int> state;  // 0 new, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    state[f] = 1;
    path.push_back(f);
    for (const auto& next : t.allowed.at(f)) {
      if (next == f || !is_sub_folder(next) || layer_of(next) != layer_of(f)) continue;
      if (state[next] == 1) {
        std::string loop;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " -> ";
        loops.push_back("loop between " + layer_of(f) + " folders: " + loop + next);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[f] = 2;
  };
  for (const auto& [folder, unused] : t.allowed)
    if (is_sub_folder(folder) && state[folder] == 0) visit(folder);
  return loops;
}

TEST(Layers, FoldersOfALayerHaveNoLoops) {
  for (const auto& loop : loops_between_folders(read_table())) ADD_FAILURE() << loop;
}

// The loop check itself, on a scratch table: two browser folders that include
// each other, and the same pair in core, are both reported; a layer root that
// its folders include back is not a loop.
TEST(Layers, LoopCheckFindsALoopInAnyLayer) {
  const fs::path scratch = fs::path(testing::TempDir()) / "allowed_edges_with_loops.txt";
  {
    std::ofstream out(scratch);
    out << "util:\n"
           "core/runtime: core/engine util\n"
           "core/engine: core/runtime util\n"
           "reduvuze_ved: reduvuze_ved/* core/* util\n"
           "reduvuze_ved/controller: reduvuze_ved util\n"
           "reduvuze_ved/table: reduvuze_ved/controller reduvuze_ved/execution util\n"
           "reduvuze_ved/execution: reduvuze_ved/table reduvuze_ved/controller util\n";
  }
  const Table t = read_table(scratch);
  ASSERT_TRUE(t.errors.empty()) << t.errors.front();
  const auto loops = loops_between_folders(t);
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0], "loop between core folders: core/engine -> core/runtime -> core/engine");
  EXPECT_EQ(loops[1],
            "loop between reduvuze_ved folders: reduvuze_ved/execution -> reduvuze_ved/table -> "
            "reduvuze_ved/execution");
  fs::remove(scratch);
}

TEST(Layers, EveryIncludeFollowsAnAllowedEdge) {
  const Table t = read_table();
  ASSERT_TRUE(t.errors.empty()) << t.errors.front();
  const auto includes = read_includes();
  ASSERT_GT(includes.size(), 100u) << "found too few includes under " << kSrc;
  std::set<std::string> reported;
  for (const auto& inc : includes) {
    const std::string from = folder_of(inc.file);
    if (!t.allowed.count(from)) {
      if (reported.insert(from).second) ADD_FAILURE() << unknown_folder(from, "holds src/" + inc.file);
      continue;
    }
    if (!inc.quoted || !fs::exists(kSrc / inc.target)) continue;  // a system or third-party header
    const std::string to = folder_of(inc.target);
    if (!t.allowed.count(to)) {
      if (reported.insert(to).second) ADD_FAILURE() << unknown_folder(to, "included by src/" + inc.file);
      continue;
    }
    EXPECT_TRUE(t.allowed.at(from).count(to))
        << "src/" << inc.file << ":" << inc.line << " includes \"" << inc.target << "\": " << from
        << " may not include " << to << " (allowed edges: tests/layers/allowed_edges.txt)";
  }
}

// Inside a folder held to it, the files of one part include only the headers of parts
// below their own: no header a part includes leads back, through what the parts it
// reaches include, to the part itself. A part is a header and the .cpp of its name,
// whatever that .cpp includes first, or whether it includes its header at all: it
// defines what the header declares, so what it needs is what the header's part needs.
// A .cpp without a header of its name defines what the first header of the folder it
// includes declares, and belongs to that header's part; one including none is a part
// of its own, which nothing includes. Returns one text per include that climbs back up.
const std::vector<std::string> kFoldersWithoutClimbs = {"core/screen"};

std::vector<std::string> climbs_in(const std::string& folder, const std::vector<Include>& includes) {
  const std::string prefix = folder + "/";
  auto stem = [](const std::string& file) { return fs::path(file).stem().string(); };
  std::map<std::string, std::vector<const Include*>> of_file;
  for (const auto& inc : includes)
    if (folder_of(inc.file) == folder && fs::path(inc.file).parent_path() == folder) of_file[inc.file];
  for (const auto& inc : includes)
    if (of_file.count(inc.file) && inc.quoted && inc.target.starts_with(prefix) && inc.target.ends_with(".hpp") &&
        inc.target.find('/', prefix.size()) == std::string::npos)
      of_file[inc.file].push_back(&inc);
  std::set<std::string> headers;
  for (const auto& [file, incs] : of_file) {
    if (file.ends_with(".hpp")) headers.insert(stem(file));
    for (const Include* inc : incs) headers.insert(stem(inc->target));
  }
  auto part_of = [&](const std::string& file) {
    if (file.ends_with(".hpp") || headers.count(stem(file))) return stem(file);
    const auto& own = of_file[file];
    return own.empty() ? file : stem(own.front()->target);
  };
  std::map<std::string, std::set<std::string>> below;
  for (const auto& [file, incs] : of_file)
    for (const Include* inc : incs)
      if (part_of(inc->target) != part_of(file)) below[part_of(file)].insert(part_of(inc->target));
  auto reaches = [&](const std::string& from, const std::string& to) {
    std::set<std::string> seen{from};
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
      const std::string at = todo.back();
      todo.pop_back();
      if (at == to) return true;
      for (const auto& next : below[at])
        if (seen.insert(next).second) todo.push_back(next);
    }
    return false;
  };
  std::vector<std::string> out;
  for (const auto& [file, incs] : of_file)
    for (const Include* inc : incs) {
      const std::string from = part_of(file), to = part_of(inc->target);
      if (from != to && reaches(to, from))
        out.push_back("src/" + file + ":" + std::to_string(inc->line) + " includes \"" + inc->target +
                      "\", which leads back to " + from);
    }
  return out;
}

TEST(Layers, NoIncludeClimbsBackUpInsideAFolderHeldToIt) {
  const auto includes = read_includes();
  for (const auto& folder : kFoldersWithoutClimbs)
    for (const auto& climb : climbs_in(folder, includes)) ADD_FAILURE() << climb;
}

// The climb check itself, on includes made up: a .cpp that includes a header of the
// part above its own is found, as is a loop of headers. So is a climb through a .cpp
// that never opens with its own header: one that includes it after another, or not at
// all (the stages' .cpp reaching the evidence, which includes the measures, which a
// plant makes include the stages' header), and one without a header of its own name,
// held to the part of the header it opens with (the clicks defining the capture's).
TEST(Layers, ClimbCheckFindsAnIncludeBackUp) {
  auto inc = [](std::string file, int line, std::string target) {
    return Include{std::move(file), line, std::move(target), true};
  };
  const std::vector<Include> includes = {
      inc("core/screen/low.cpp", 1, "core/screen/low.hpp"),
      inc("core/screen/low.cpp", 2, "core/screen/top.hpp"),
      inc("core/screen/top.hpp", 3, "core/screen/low.hpp"),
      inc("core/screen/a.hpp", 4, "core/screen/b.hpp"),
      inc("core/screen/b.hpp", 5, "core/screen/a.hpp"),
      inc("core/screen/stages.cpp", 6, "core/screen/evidence.hpp"),
      inc("core/screen/evidence.hpp", 7, "core/screen/measures.hpp"),
      inc("core/screen/measures.cpp", 8, "core/screen/measures.hpp"),
      inc("core/screen/measures.cpp", 9, "core/screen/stages.hpp"),
      inc("core/screen/settle.cpp", 10, "core/screen/evidence.hpp"),
      inc("core/screen/settle.cpp", 11, "core/screen/settle.hpp"),
      inc("core/screen/evidence.cpp", 12, "core/screen/evidence.hpp"),
      inc("core/screen/evidence.cpp", 13, "core/screen/settle.hpp"),
      inc("core/screen/clicks.cpp", 14, "core/screen/capture.hpp"),
      inc("core/screen/clicks.cpp", 15, "core/screen/view.hpp"),
      inc("core/screen/view.hpp", 16, "core/screen/capture.hpp"),
  };
  const std::vector<std::string> want = {
      "src/core/screen/a.hpp:4 includes \"core/screen/b.hpp\", which leads back to a",
      "src/core/screen/b.hpp:5 includes \"core/screen/a.hpp\", which leads back to b",
      "src/core/screen/clicks.cpp:15 includes \"core/screen/view.hpp\", which leads back to capture",
      "src/core/screen/evidence.cpp:13 includes \"core/screen/settle.hpp\", which leads back to evidence",
      "src/core/screen/evidence.hpp:7 includes \"core/screen/measures.hpp\", which leads back to evidence",
      "src/core/screen/low.cpp:2 includes \"core/screen/top.hpp\", which leads back to low",
      "src/core/screen/measures.cpp:9 includes \"core/screen/stages.hpp\", which leads back to measures",
      "src/core/screen/settle.cpp:10 includes \"core/screen/evidence.hpp\", which leads back to settle",
      "src/core/screen/stages.cpp:6 includes \"core/screen/evidence.hpp\", which leads back to stages",
      "src/core/screen/top.hpp:3 includes \"core/screen/low.hpp\", which leads back to top",
      "src/core/screen/view.hpp:16 includes \"core/screen/capture.hpp\", which leads back to view",
  };
  EXPECT_EQ(climbs_in("core/screen", includes), want);
}

// The window reaches the browser session through the mission alone: its typed snapshot
// and commands (mission/browser_snapshot.hpp) and its calls (mission/browser_control.hpp).
// Neither the table nor a window file may reach into reduvuze_ved/session.
TEST(Layers, TheWindowIncludesNoSessionHeader) {
  const Table t = read_table();
  ASSERT_TRUE(t.errors.empty()) << t.errors.front();
  for (const auto& [folder, allowed] : t.allowed)
    if (layer_of(folder) == "gui")
      EXPECT_FALSE(allowed.count("reduvuze_ved/session")) << folder << " may include reduvuze_ved/session";
  int window_files = 0;
  std::set<std::string> seen;
  for (const auto& inc : read_includes()) {
    if (layer_of(folder_of(inc.file)) != "gui" || !inc.target.starts_with("reduvuze_ved/session/")) continue;
    ADD_FAILURE() << "src/" << inc.file << ":" << inc.line << " includes \"" << inc.target << "\"";
    if (seen.insert(inc.file).second) ++window_files;
  }
  EXPECT_EQ(window_files, 0);
}

TEST(Layers, LowerLayersIncludeNoTkOrX11) {
  static const std::regex gui_header(R"(^(X11/|tk\.h|tcl\.h|tkPlat|tclDecls|tkDecls|xcb/))");
  for (const auto& inc : read_includes()) {
    const std::string from = folder_of(inc.file);
    if (layer_rank(from) > layer_rank("core") && layer_of(from) != "mission") continue;
    if (inc.file.starts_with("core/platform/linux/") && inc.file.ends_with(".cpp")) continue;
    EXPECT_FALSE(std::regex_search(inc.target, gui_header))
        << "src/" << inc.file << ":" << inc.line << " includes " << inc.target
        << ": only the X11 platform's .cpp files under core/platform/linux may use window-system headers";
  }
}

// The README's "Layers" section: the map a reader finds the folders in.
std::string readme_map() {
  std::ifstream in(fs::path(KVARO_SOURCE_DIR) / "README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const auto begin = text.find("\n### Layers\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find("\n### ", begin + 1);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Whether `map` names the folder `name` in code font: `name`, `name/` or `layer/name/`.
bool map_names(const std::string& map, const std::string& layer, const std::string& name) {
  for (const std::string& form : {name, name + "/", layer + "/" + name, layer + "/" + name + "/"})
    if (map.find("`" + form + "`") != std::string::npos) return true;
  return false;
}

TEST(Layers, ReadmeMapNamesEveryFolder) {
  const std::string map = readme_map();
  ASSERT_FALSE(map.empty()) << "README.md has no \"### Layers\" section";
  for (const auto& layer : kLayers) {
    EXPECT_NE(map.find("`src/" + layer + "`"), std::string::npos) << "README's map lacks the layer src/" << layer;
    if (!fs::is_directory(kSrc / layer)) continue;
    for (const auto& entry : fs::directory_iterator(kSrc / layer)) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(map_names(map, layer, name))
          << "README's map (section \"Layers\") does not name src/" << layer << "/" << name << "/";
    }
  }
  // The check reads code font only: a folder named in plain words is not found.
  EXPECT_TRUE(map_names("- `tk/`: the binding", "gui", "tk"));
  EXPECT_TRUE(map_names("(`config/`)", "reduvuze_ved", "config"));
  EXPECT_TRUE(map_names("  - `runtime`: logging", "core", "runtime"));
  EXPECT_FALSE(map_names("the support window", "gui", "support"));
  EXPECT_FALSE(map_names("`support_panel.hpp`", "gui", "support"));
}

}  // namespace
