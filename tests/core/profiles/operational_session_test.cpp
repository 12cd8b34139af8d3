#include "core/profiles/operational_session.hpp"

#include <gtest/gtest.h>

#include "core/ledger/instance_lock.hpp"
#include "core/ledger/ledger_errors.hpp"
#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro {
namespace {

using test::TempDir;
using test::write_file;
using test::write_users;

std::pair<bool, std::string> refused(const std::string& m) { return {false, m}; }

TEST(OperationalSession, LoginOpensTheSingleLocalProfile) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  DataManager dm(dir.path());
  auto service = create_operational_session(OperationalMode::LOCAL, dm);
  EXPECT_TRUE(service->is_local());
  EXPECT_FALSE(service->is_authenticated());
  EXPECT_EQ(service->login("quem", "senha"), std::make_pair(true, std::string("Sessao local iniciada")));
  EXPECT_TRUE(service->is_authenticated());
  EXPECT_EQ(dm.get_current_user()->username, "ana");
  service->logout();
  EXPECT_FALSE(service->is_authenticated());
  EXPECT_FALSE(dm.is_logged_in());
  service->logout();
}

TEST(OperationalSession, ResolutionRefusalsTouchNothing) {
  TempDir none, two;
  write_users(two.path(), {"ana", "bob"});
  DataManager dm_none(none.path()), dm_two(two.path());
  auto a = create_operational_session(OperationalMode::LOCAL, dm_none);
  auto b = create_operational_session(OperationalMode::LOCAL, dm_two);
  EXPECT_EQ(a->login(), refused("Nenhum perfil local encontrado"));
  EXPECT_EQ(b->login(), refused("Mais de um perfil local encontrado"));
  EXPECT_FALSE(a->is_authenticated());
  EXPECT_FALSE(b->is_authenticated());
}

TEST(OperationalSession, ARefusedActivationLeavesEverythingClosed) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  DataManager dm(dir.path());
  InstanceLock other_instance(dm.instance_lock_file("ana"));
  ASSERT_TRUE(other_instance.acquire());
  auto service = create_operational_session(OperationalMode::LOCAL, dm);
  EXPECT_EQ(service->login(), refused("o perfil 'ana' está em uso por outra instância do Kvaro"));
  EXPECT_FALSE(service->is_authenticated());
  EXPECT_FALSE(dm.is_logged_in());
}

TEST(OperationalSession, AnActivationErrorReachesTheCallerAfterTheCleanUp) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  std::filesystem::create_directories(dir / "ana.instance.lock");  // the lock cannot be made
  DataManager dm(dir.path());
  auto service = create_operational_session(OperationalMode::LOCAL, dm);
  EXPECT_THROW(service->login(), DailyRiskLedgerError);
  EXPECT_FALSE(service->is_authenticated());
  EXPECT_FALSE(dm.is_logged_in());
}

TEST(OperationalSession, LocalProviderAnswers) {
  LocalOperationalProvider p;
  EXPECT_EQ(p.authenticate(std::nullopt, std::nullopt).message, "Perfil local invalido");
  EXPECT_FALSE(p.authenticate("", std::nullopt).ok);
  EXPECT_FALSE(p.authenticate("ana", "x").ok);
  const AuthResult ok = p.authenticate("ana", "");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.username, "ana");
  EXPECT_FALSE(p.authenticate("", std::nullopt).ok);
  EXPECT_TRUE(p.is_authenticated());  // a refusal keeps the earlier name
  auto [updated, info] = p.check_update();
  EXPECT_FALSE(updated);
  info["error"] = "changed";
  EXPECT_EQ(p.check_update().second.dump(), R"({"error":"capability_unavailable"})");
  EXPECT_EQ(p.load_cloud_settings().second.dump(), R"({"error":"capability_unavailable"})");
  bool called = false;
  EXPECT_EQ(p.download_update([&](double) { called = true; }),
            std::make_pair(false, std::string("capability_unavailable")));
  p.bind_callbacks({{"on_update", [&](const nlohmann::ordered_json&) { called = true; }}});
  EXPECT_FALSE(called);
  EXPECT_FALSE(p.save_cloud_settings(nlohmann::ordered_json::object()));
  p.logout();
  EXPECT_FALSE(p.is_authenticated());
  EXPECT_EQ(operational_mode_value(OperationalMode::LOCAL), "local");
}

TEST(OperationalSession, OnlyTheLocalModeIsAccepted) {
  TempDir dir;
  DataManager dm(dir.path());
  try {
    create_operational_session(static_cast<OperationalMode>(7), dm);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Modo operacional invalido: OperationalMode(7)");
  }
}

}  // namespace
}  // namespace kvaro
