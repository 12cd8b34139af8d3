// The saved login state: owner-only, and a save cut short at any of its file
// operations (a crash or a failure) leaves the old file or the new one.
#include "reduvuze_ved/playwright/storage_state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../../support/crash_loop.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "util/files.hpp"

namespace kvaro::pw {
namespace {

namespace fs = std::filesystem;

class StorageStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvaro-storage-state-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  mode_t mode_of(const fs::path& p) const {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  int temporaries() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      n += e.path().filename().string().find(".tmp") != std::string::npos;
    return n;
  }

  fs::path dir;
  const nlohmann::json old_state = {{"cookies", {{{"name", "kvaro_session"}, {"value", "old"}}}}, {"origins", {}}};
  const nlohmann::json new_state = {{"cookies", {{{"name", "kvaro_session"}, {"value", "new"}}}}, {"origins", {}}};
};

TEST_F(StorageStateFile, a_new_or_replaced_file_is_owner_only_json) {
  const fs::path path = dir / "storage_state.json";
  write_storage_state_file(path, old_state);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), old_state.dump(2));

  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // widened by someone else: the next save narrows it again
  write_storage_state_file(path, new_state);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), new_state.dump(2));

  try {
    write_storage_state_file(dir / "missing" / "storage_state.json", new_state);
    ADD_FAILURE() << "a save into a missing folder succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.name(), "IOError");
    EXPECT_NE(std::string(e.what()).find("não consegui gravar"), std::string::npos) << e.what();
  }
}

TEST_F(StorageStateFile, save_cut_short_at_any_file_operation_leaves_the_old_or_the_new_state) {
  const fs::path path = dir / "storage_state.json";
  const auto prepare = [&] { write_storage_state_file(path, old_state); };
  const auto save = [&] { write_storage_state_file(path, new_state); };

  // The process ends at the n-th write, fsync or rename.
  const int crashes = test::crash_at_every_file_operation(prepare, save, [&](int n) {
    const std::string bytes = read_file(path);
    EXPECT_TRUE(bytes == old_state.dump(2) || bytes == new_state.dump(2))
        << "crash at operation " << n << ": " << bytes;
    EXPECT_EQ(mode_of(path), 0600u) << "crash at operation " << n;
  });
  EXPECT_GE(crashes, 4) << "write, fsync, rename and the folder's fsync";
  remove_stale_temporaries(dir);  // what the crashed writers left behind

  // The n-th operation fails: the save reports it; before the rename the old
  // state stays, after it (the folder's sync) the new one is in place; no
  // temporary file is left.
  for (int n = 1; n <= 20; ++n) {
    prepare();
    testonly::FileFaultInjector faults(n);
    bool failed = false;
    try {
      save();
    } catch (const Error& e) {
      failed = true;
      EXPECT_EQ(e.name(), "IOError");
    }
    EXPECT_EQ(failed, faults.fired()) << "operation " << n;
    const std::string bytes = read_file(path);
    EXPECT_TRUE(bytes == old_state.dump(2) || bytes == new_state.dump(2)) << "operation " << n << ": " << bytes;
    EXPECT_EQ(mode_of(path), 0600u) << "operation " << n;
    EXPECT_EQ(temporaries(), 0) << "operation " << n;
    if (!failed) {
      EXPECT_EQ(bytes, new_state.dump(2));
      break;
    }
  }
}

}  // namespace
}  // namespace kvaro::pw
