#pragma once
// What the page-structure calibration tests share: the program folder fixed to a
// temporary folder (removed when the process ends) before anything asks for it, and
// small file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "../../support/process_temp_folder.hpp"
#include "core/pagecal/dom_calibrator.hpp"
#include "core/runtime/paths.hpp"
#include "util/files.hpp"
#include "util/pyjson.hpp"

namespace kvaro::test {

namespace fs = std::filesystem;

inline const fs::path& pagecal_root() {
  static const fs::path root = [] {
    const fs::path p = kvaro::test::temp_folder_of_process("kvaro_pagecal_");
    LaunchFacts f;
    f.app_dir = p;
    set_launch_facts(f);
    return p;
  }();
  return root;
}

// json.dumps of one line, non-ASCII kept.
inline std::string dumps(const pagecal::Json& v) {
  JsonDumpOptions o;
  o.ensure_ascii = false;
  return json_dumps(v, o);
}

inline fs::path fixture(const std::string& rel) { return fs::path(KVARO_SOURCE_DIR) / "tests/fixtures/pagecal" / rel; }

// The golden files' stamp in place of the local time a run wrote.
inline std::string with_golden_stamp(std::string text) {
  static const std::regex stamp(R"re(("(last_calibration|ts)": ")\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")re");
  return std::regex_replace(text, stamp, "$012026-01-02 03:04:05\"");
}

class PageCalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = pagecal_root();
    fs::remove_all(root / "config");
    fs::remove_all(root / "data");
    fs::create_directories(root / "config");
    fs::create_directories(root / "data" / "dom_dump");
  }
  void TearDown() override {
    fs::remove_all(root / "config");
    fs::remove_all(root / "data");
  }
  void write(const fs::path& p, const std::string& text) { atomic_write_file(p, text); }
  void write_json(const fs::path& p, const pagecal::Json& v) { write(p, pagecal::file_text(v)); }
  void copy_fixture_inputs() {
    fs::copy_file(fixture("config/calibration.json"), root / "config/calibration.json");
    fs::copy_file(fixture("data/dom_dump/bet_dump.jsonl"), root / "data/dom_dump/bet_dump.jsonl");
  }
  fs::path root;
};

}  // namespace kvaro::test
