#include <gtest/gtest.h>

#include "core/ledger/instance_lock.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/profile_names.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using test::write_users;
namespace fs = std::filesystem;

TEST(Activation, ResolvesExactlyOneValidProfile) {
  TempDir none, empty, one, two, mismatch;
  write_file(empty / "users.json", "{}");
  write_users(one.path(), {" ana"});
  write_users(two.path(), {"ana", "bob"});
  write_file(mismatch / "users.json", users_file_text({{"ana", UserProfile::make("ana", "", "x", "x")},
                                                       {"bob", UserProfile::make("Bob", "", "x", "x")}}));
  EXPECT_EQ(DataManager(none.path()).resolve_single_local_profile().message, "Nenhum perfil local encontrado");
  EXPECT_EQ(DataManager(empty.path()).resolve_single_local_profile().message, "Nenhum perfil local encontrado");
  const ProfileResolution r = DataManager(one.path()).resolve_single_local_profile();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.name, " ana");
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(DataManager(two.path()).resolve_single_local_profile().message, "Mais de um perfil local encontrado");
  const ProfileResolution bad = DataManager(mismatch.path()).resolve_single_local_profile();
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message, LOCAL_PROFILES_FILE_ERROR);
}

TEST(Activation, FindsTheProfileWithoutRegardToCaseAndStampsTheLogin) {
  test::ScopedTz tz("UTC");
  TempDir dir;
  write_users(dir.path(), {"ana"});
  DataManager dm(dir.path());
  dm.set_clock([] { return test::utc(2025, 1, 2, 3, 4, 5); });
  EXPECT_EQ(dm.activate_profile("ANA", false), std::make_pair(true, std::string()));
  EXPECT_TRUE(dm.is_logged_in());
  EXPECT_EQ(dm.users()[0].first, "ana");
  EXPECT_EQ(dm.get_current_user()->last_login, "2025-01-02T03:04:05");
  EXPECT_EQ(DataManager(dir.path()).users()[0].second.last_login, "2025-01-02T03:04:05");
  EXPECT_EQ(dm.activate_profile("eva", false), std::make_pair(false, std::string("Perfil local nao encontrado")));
}

TEST(Activation, CreatesAMissingProfileOnlyWithAnAcceptableName) {
  TempDir dir;
  DataManager dm(dir.path());
  for (const std::string& name :
       std::vector<std::string>{"../x", "a/b", std::string("a\0b", 3), "", "   ", "..",
                                std::string(kMaxProfileNameBytes + 1, 'a'), std::string(240, 'b')}) {
    EXPECT_EQ(dm.activate_profile(name, true), std::make_pair(false, std::string("Nome de perfil local invalido")));
    EXPECT_TRUE(test::listing(dir.path()).empty()) << name;
  }
  ASSERT_TRUE(dm.activate_profile("Zoë ☃", true).first);
  const UserProfile u = *dm.get_current_user();
  EXPECT_EQ(u.username, "Zoë ☃");
  EXPECT_EQ(u.password_hash, "");
  EXPECT_EQ(u.bankroll, 1500.0);
  EXPECT_EQ(test::listing(dir.path()), (std::vector<std::string>{"Zo.instance.lock", "users.json"}));
  EXPECT_EQ(dm.sessions_file("Zoë ☃"), dir / "sessions_Zo.json");
  EXPECT_EQ(dm.ledger_file("Zoë ☃"), dir / "daily_risk_Zo.json");
}

// Names that reduce to one file stem would share session records and the day's
// loss: creating the second is refused, whether the first was there at load or
// saved by another instance since, and nothing on disk changes.
TEST(Activation, ANameOnAnotherProfilesFilesIsRefused) {
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"João", "Joo"}, {"Joo", "João"}, {"Zé", "Z"}, {"a b", "ab"}, {"☃", "default"}}) {
    TempDir dir;
    write_users(dir.path(), {first});
    const std::string users_before = read_file(dir / "users.json");
    const std::string refusal =
        "O nome '" + second + "' usaria os mesmos arquivos do perfil '" + first + "'; escolha outro nome";
    DataManager dm(dir.path());
    EXPECT_EQ(dm.activate_profile(second, true), std::make_pair(false, refusal)) << second;
    EXPECT_FALSE(dm.is_logged_in());
    EXPECT_EQ(read_file(dir / "users.json"), users_before);
    EXPECT_EQ(test::listing(dir.path()), std::vector<std::string>{"users.json"}) << second;
    // The first profile still opens, on its own files.
    ASSERT_TRUE(dm.activate_profile(first, false).first) << first;
    dm.clear_active_profile();

    // Another instance created the first after this store loaded.
    TempDir later;
    DataManager stale(later.path());
    {
      DataManager other(later.path());
      ASSERT_TRUE(other.activate_profile(first, true).first);
      other.clear_active_profile();
    }
    EXPECT_EQ(stale.activate_profile(second, true), std::make_pair(false, refusal)) << second;
    EXPECT_EQ(stale.users().size(), 1u);
  }
}

// The longest name allowed still fits every file named after it: the lock, the
// ledger with its lock and temporaries, the session records.
TEST(Activation, TheLongestNameFitsEveryFileNamedAfterIt) {
  TempDir dir;
  DataManager dm(dir.path());
  const std::string name(kMaxProfileNameBytes, 'n');
  ASSERT_EQ(dm.activate_profile(name, true), std::make_pair(true, std::string()));
  EXPECT_EQ(dm.day_loss_today(), 0.0);
  dm.daily_ledger()->import_sessions(Date::of(2025, 1, 1), {{"s", -1.0}});
  dm.start_session();
  dm.end_session();
  EXPECT_TRUE(std::filesystem::exists(dm.sessions_file(name)));
  EXPECT_TRUE(std::filesystem::exists(dm.ledger_file(name)));
  dm.clear_active_profile();
  DataManager again(dir.path());
  EXPECT_FALSE(again.users_load_error());
  EXPECT_EQ(again.resolve_single_local_profile().name, name);
}

TEST(Activation, AFailedSaveLeavesStoreFileAndLockAsTheyWere) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  const std::string before = read_file(dir / "users.json");
  DataManager dm(dir.path());
  {
    test::FileSizeLimit limit(16);
    EXPECT_EQ(dm.activate_profile("ana", false), std::make_pair(false, std::string("Falha ao salvar perfil local")));
    EXPECT_EQ(dm.activate_profile("bob", true), std::make_pair(false, std::string("Falha ao salvar perfil local")));
  }
  EXPECT_FALSE(dm.is_logged_in());
  EXPECT_EQ(dm.users().size(), 1u);
  EXPECT_EQ(dm.users()[0].second.last_login, "2024-01-01T00:00:00");
  EXPECT_EQ(read_file(dir / "users.json"), before);
  EXPECT_EQ(test::listing(dir.path()),
            (std::vector<std::string>{"ana.instance.lock", "bob.instance.lock", "users.json"}));
  InstanceLock other(dm.instance_lock_file("ana"));
  EXPECT_TRUE(other.acquire());
}

TEST(Activation, AFailedFirstSaveLeavesNoUsersFile) {
  TempDir dir;
  DataManager dm(dir.path());
  {
    test::FileSizeLimit limit(16);
    EXPECT_FALSE(dm.activate_profile("bob", true).first);
  }
  EXPECT_FALSE(fs::exists(dir / "users.json"));
  EXPECT_TRUE(dm.users().empty());
}

TEST(Activation, ClosingReleasesTheLockAndSavesOnlyAnActiveProfile) {
  TempDir dir;
  DataManager dm(dir.path());
  dm.clear_active_profile();
  EXPECT_TRUE(test::listing(dir.path()).empty());
  write_users(dir.path(), {"ana"});
  DataManager dm2(dir.path());
  ASSERT_TRUE(dm2.activate_profile("ana", false).first);
  InstanceLock other(dm2.instance_lock_file("ana"));
  EXPECT_FALSE(other.acquire());
  dm2.clear_active_profile();
  EXPECT_FALSE(dm2.is_logged_in());
  EXPECT_TRUE(dm2.sessions_cache().empty());
  EXPECT_TRUE(other.acquire());
}

TEST(Activation, ASecondProgramOnTheProfileIsRefusedAndWritesNothing) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  int ready = -1;
  const pid_t pid = test::fork_child(
      [&](int fd) {
        DataManager first(dir.path());
        if (!first.activate_profile("ana", false).first) return 1;
        first.update_bankroll(777.0);
        test::signal_ready(fd);
        ::pause();
        return 0;
      },
      &ready);
  ASSERT_TRUE(test::wait_ready(ready));
  const std::string first_state = read_file(dir / "users.json");
  {
    DataManager second(dir.path());
    EXPECT_EQ(second.activate_profile("ana", false),
              std::make_pair(false, std::string("o perfil 'ana' está em uso por outra instância do Kvaro")));
    EXPECT_FALSE(second.is_logged_in());
    second.clear_active_profile();
  }
  EXPECT_EQ(read_file(dir / "users.json"), first_state);
  ::kill(pid, SIGKILL);
  test::reap(pid);
  ::close(ready);
  DataManager third(dir.path());
  ASSERT_TRUE(third.activate_profile("ana", false).first);
  EXPECT_EQ(third.get_bankroll(), 777.0);
}

TEST(Activation, AStoreLoadedBeforeAnotherInstanceSavedStartsFromTheFile) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  DataManager early(dir.path());
  {
    DataManager other(dir.path());
    ASSERT_TRUE(other.activate_profile("ana", false).first);
    other.update_bankroll(321.5);
    other.clear_active_profile();
  }
  ASSERT_TRUE(early.activate_profile("ana", false).first);
  EXPECT_EQ(early.get_bankroll(), 321.5);
  early.clear_active_profile();
  EXPECT_EQ(DataManager(dir.path()).users()[0].second.bankroll, 321.5);
}

}  // namespace
}  // namespace kvaro
