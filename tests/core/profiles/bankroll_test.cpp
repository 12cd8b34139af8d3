#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;
using test::read_file;
using test::TempDir;
using test::write_users;

class Bankroll : public ::testing::Test {
 protected:
  void SetUp() override {
    write_users(dir.path(), {"ana"});
    dm = std::make_unique<DataManager>(dir.path());
  }
  void open() { ASSERT_TRUE(dm->activate_profile("ana", false).first); }
  UserProfile saved() { return DataManager(dir.path()).users()[0].second; }

  TempDir dir;
  std::unique_ptr<DataManager> dm;
};

TEST_F(Bankroll, WithoutAProfileNothingChanges) {
  const std::string before = read_file(dir / "users.json");
  EXPECT_EQ(dm->get_bankroll(), 0.0);
  dm->update_bankroll(5.0);
  dm->update_user_settings({{"stop_loss_pct", 5.0}});
  EXPECT_FALSE(dm->deposit(100.0));
  EXPECT_EQ(dm->withdraw(100.0), std::make_pair(false, std::string("Não logado")));
  EXPECT_EQ(dm->withdraw(-1.0), std::make_pair(false, std::string("Não logado")));
  EXPECT_EQ(read_file(dir / "users.json"), before);
}

TEST_F(Bankroll, DepositsAndWithdrawalsAreBookedAndSaved) {
  open();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const double bad : {0.0, -5.0, nan, inf}) EXPECT_FALSE(dm->deposit(bad)) << bad;
  EXPECT_TRUE(dm->deposit(50.0));
  EXPECT_EQ(dm->get_bankroll(), 1550.0);
  EXPECT_EQ(saved().total_deposited, 1550.0);
  for (const double bad : {0.0, -1.0, nan, inf})
    EXPECT_EQ(dm->withdraw(bad), std::make_pair(false, std::string("Valor inválido"))) << bad;
  EXPECT_EQ(dm->withdraw(1550.01), std::make_pair(false, std::string("Saldo insuficiente")));
  EXPECT_EQ(dm->withdraw(1234.5), std::make_pair(true, std::string("Saque de R$1234.50 realizado")));
  EXPECT_EQ(dm->withdraw(315.5), std::make_pair(true, std::string("Saque de R$315.50 realizado")));
  EXPECT_EQ(dm->get_bankroll(), 0.0);
  EXPECT_EQ(saved().total_withdrawn, 1550.0);
}

TEST_F(Bankroll, UpdateRefusesNonFiniteAndNegativeValues) {
  open();
  for (const double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), double{INFINITY}, -double{INFINITY}})
    EXPECT_THROW(dm->update_bankroll(bad), std::invalid_argument) << bad;
  EXPECT_EQ(dm->get_bankroll(), 1500.0);
  dm->update_bankroll(0.0);
  EXPECT_EQ(saved().bankroll, 0.0);
}

TEST_F(Bankroll, SettingsAcceptOnlyCheckedRiskPreferences) {
  open();
  dm->update_user_settings({{"stop_loss_pct", 15},
                            {"stop_win_amount", 250.5},
                            {"profit_lock_step", 0.01},
                            {"daily_loss_cap", 250.0},
                            {"max_session_minutes", 1440},
                            {"email", "x"}});
  UserProfile u = saved();
  EXPECT_EQ(u.stop_loss_pct, 15.0);
  EXPECT_EQ(u.stop_win_amount, 250.5);
  EXPECT_EQ(u.profit_lock_step, 0.01);
  EXPECT_EQ(u.daily_loss_cap, 250.0);
  EXPECT_EQ(u.max_session_minutes, 1440);
  for (const ordered_json& none :
       {ordered_json(0), ordered_json(0.0), ordered_json(false), ordered_json(""), ordered_json(nullptr)}) {
    dm->update_user_settings({{"daily_loss_cap", 100.0}});
    dm->update_user_settings({{"daily_loss_cap", none}});
    EXPECT_FALSE(saved().daily_loss_cap) << none.dump();
  }
  const std::pair<ordered_json, std::string> refused[] = {
      {{{"daily_loss_cap", -10}}, "daily_loss_cap deve ser None ou > 0 (recebido -10)"},
      {{{"daily_loss_cap", true}}, "daily_loss_cap deve ser None ou > 0 (recebido True)"},
      {{{"daily_loss_cap", "50"}}, "daily_loss_cap deve ser None ou > 0 (recebido '50')"},
      {{{"max_session_minutes", 1441}}, "max_session_minutes deve ser inteiro 0–1440 (recebido 1441)"},
      {{{"max_session_minutes", -1}}, "max_session_minutes deve ser inteiro 0–1440 (recebido -1)"},
      {{{"max_session_minutes", 30.0}}, "max_session_minutes deve ser inteiro 0–1440 (recebido 30.0)"},
      {{{"profit_lock_step", 0.005}}, "profit_lock_step deve ser ≥ 0.01 (recebido 0.005)"},
      {{{"stop_loss_pct", 0}}, "stop_loss_pct deve ser > 0 e ≤ 100 (recebido 0)"},
      {{{"stop_loss_pct", 100.5}}, "stop_loss_pct deve ser > 0 e ≤ 100 (recebido 100.5)"},
      {{{"stop_loss_pct", std::numeric_limits<double>::quiet_NaN()}},
       "stop_loss_pct deve ser > 0 e ≤ 100 (recebido nan)"},
      {{{"stop_win_amount", 0.0}}, "stop_win_amount deve ser > 0 (recebido 0.0)"},
      {{{"stop_loss_pct", 20}, {"daily_loss_cap", -5}}, "daily_loss_cap deve ser None ou > 0 (recebido -5)"},
      {{{"bankroll", 1e9}}, "configuração não aceita pelo perfil: bankroll"},
      {{{"username", "eva"}}, "configuração não aceita pelo perfil: username"},
  };
  const std::string before = read_file(dir / "users.json");
  for (const auto& [settings, message] : refused) {
    try {
      dm->update_user_settings(settings);
      ADD_FAILURE() << settings.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  EXPECT_EQ(read_file(dir / "users.json"), before);
  EXPECT_EQ(dm->get_current_user()->stop_loss_pct, 15.0);
  dm->update_user_settings(ordered_json::object());  // nothing to set: saved unchanged
  EXPECT_EQ(read_file(dir / "users.json"), before);
}

}  // namespace
}  // namespace kvaro
