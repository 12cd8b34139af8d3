// The release feed: version parsing, the validation rules in order, the
// signature, and what a check remembers.
#include "update_fixture.hpp"

namespace kvaro::test {
namespace {

using update::ServerClient;
using update::VersionParts;

TEST(UpdateVersionParts, ComparesUnboundedComponentsAsNumbers) {
  const auto v = [](const char* s) { return ServerClient::_version_parts(Json(s)); };
  EXPECT_GT(v("4.10.0"), v("4.9.8"));
  EXPECT_GT(v("10.0.0"), v("9.9.9"));
  EXPECT_GT(v("1.0.1234567890123456789012345"), v("1.0.999999999999999999999999"));
  EXPECT_EQ(v("0.0.0"), (VersionParts{"0", "0", "0"}));
  EXPECT_EQ(v("4.9.8"), v("4.9.8"));
  for (const Json& bad : {Json("4.9"), Json("4.9.8.1"), Json("v4.9.9"), Json("04.9.9"), Json("4.9.9 "), Json("4.9.9\n"),
                          Json(" 4.9.9"), Json("4..9"), Json("4.9.-1"), Json(499), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(
        {
          try {
            ServerClient::_version_parts(bad);
          } catch (const update::ReleaseInvalid& e) {
            EXPECT_STREQ(e.what(), "Versão inválida");
            throw;
          }
        },
        update::ReleaseInvalid);
  }
}

// The first failing rule's message, or "" when the record passes.
std::string verdict(const Json& record) {
  try {
    ServerClient::_validate_release(record);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST_F(UpdateTest, ValidationRulesRunInOrderOnSignedRecords) {
  const Json good = service_.record("4.9.9", "corpo");
  const std::string host = ReleaseService::kHost;
  const std::string name = "Kvaro-Setup-4.9.9" + std::string(update::platform_row().installer_suffix);
  const auto with = [&](const char* key, Json value) {
    Json r = good;
    r[key] = std::move(value);
    return r;
  };
  const auto without = [&](const char* key) {
    Json r = good;
    r.erase(key);
    return r;
  };
  struct Case {
    const char* name;
    Json record;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"good", good, ""},
      {"extra keys are carried", with("channel", "stable"), ""},
      {"scheme in capitals", with("url", "HTTPS://" + host + "/r/" + name), ""},
      {"bare ?", with("url", "https://" + host + "/r/" + name + "?"), ""},
      {"bare #", with("url", "https://" + host + "/r/" + name + "#"), ""},
      {"not an object", Json::array({1}), "Versão inválida"},
      {"no version", without("version"), "Versão inválida"},
      {"version v4.9.9", with("version", "v4.9.9"), "Versão inválida"},
      {"no url", without("url"), "URL inválida"},
      {"url blank", with("url", "https://" + host + "/r/ " + name), "URL inválida"},
      {"url backslash", with("url", "https://" + host + "/r\\" + name), "URL inválida"},
      {"url DEL", with("url", "https://" + host + "/r/\x7f" + name), "URL inválida"},
      {"http", with("url", "http://" + host + "/r/" + name), "URL inválida"},
      {"port", with("url", "https://" + host + ":443/r/" + name), "URL inválida"},
      {"user part", with("url", "https://u@" + host + "/r/" + name), "URL inválida"},
      {"host case", with("url", "https://LOCALHOST/r/" + name), "URL inválida"},
      {"other host", with("url", "https://evil.example/r/" + name), "URL inválida"},
      {"percent", with("url", "https://" + host + "/r%2F/" + name), "URL inválida"},
      {"double slash", with("url", "https://" + host + "/r//" + name), "URL inválida"},
      {"dot segment", with("url", "https://" + host + "/r/./" + name), "URL inválida"},
      {"dot-dot segment", with("url", "https://" + host + "/r/../" + name), "URL inválida"},
      {"query", with("url", "https://" + host + "/r/" + name + "?a=1"), "URL inválida"},
      {"fragment", with("url", "https://" + host + "/r/" + name + "#x"), "URL inválida"},
      {"installer case",
       with("url", "https://" + host + "/r/kvaro-setup-4.9.9" + update::platform_row().installer_suffix),
       "URL inválida"},
      {"other version's installer",
       with("url", "https://" + host + "/r/Kvaro-Setup-4.9.8" + update::platform_row().installer_suffix),
       "URL inválida"},
      {"sha256 short", with("sha256", std::string(63, 'a')), "Metadados inválidos"},
      {"sha256 not hex", with("sha256", std::string(63, 'a') + "g"), "Metadados inválidos"},
      {"sha256 capitals pass", with("sha256", std::string(64, 'A')), ""},
      {"size true", with("size", true), "Metadados inválidos"},
      {"size 1.0", with("size", 1.0), "Metadados inválidos"},
      {"size text", with("size", "100"), "Metadados inválidos"},
      {"size 0", with("size", 0), "Metadados inválidos"},
      {"size -5", with("size", -5), "Metadados inválidos"},
      {"mandatory 1", with("mandatory", 1), "Metadados inválidos"},
      {"mandatory text", with("mandatory", "true"), "Metadados inválidos"},
      {"notes missing", without("notes"), "Metadados inválidos"},
      {"notes null", with("notes", nullptr), "Metadados inválidos"},
      {"notes empty pass", with("notes", ""), ""},
      {"published +00:00", with("published_at", "2025-01-31T12:00:00+00:00"), ""},
      {"published -00:00", with("published_at", "2025-01-31T12:00:00-00:00"), ""},
      {"published +01:00", with("published_at", "2025-01-31T12:00:00+01:00"), "Publicação deve estar em UTC"},
      {"published naive", with("published_at", "2025-01-31T12:00:00"), "Publicação deve estar em UTC"},
      {"published date only", with("published_at", "2025-01-31"), "Publicação deve estar em UTC"},
      {"published garbage", with("published_at", "ontem"), "Invalid isoformat string: 'ontem'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json signed_record = c.record.is_object() ? service_.key().sign(c.record) : c.record;
    EXPECT_EQ(verdict(signed_record), c.expected);
  }
  // The copy keeps every key and value as given.
  const Json signed_good = service_.key().sign(with("channel", "x"));
  EXPECT_EQ(ServerClient::_validate_release(signed_good), signed_good);
}

TEST_F(UpdateTest, OnlyARecordThisBuildsKeySignedPasses) {
  const Json good = service_.key().sign(service_.record("4.9.9", "corpo"));
  EXPECT_EQ(verdict(good), "");
  Json missing = good;
  missing.erase("signature");
  EXPECT_EQ(verdict(missing), "Assinatura ausente");
  Json altered = good;
  altered["size"] = 6;
  EXPECT_EQ(verdict(altered), "Assinatura inválida");
  Json garbled = good;
  garbled["signature"] = "não é base64";
  EXPECT_EQ(verdict(garbled), "Assinatura inválida");
  SigningKey other;
  EXPECT_EQ(verdict(other.sign(service_.record("4.9.9", "corpo"))), "Assinatura inválida");
  update::testonly::set_public_key("");
  EXPECT_EQ(verdict(good), "Chave de atualização ausente neste build");
}

TEST_F(UpdateTest, CheckRemembersANewerReleaseAndStaysMandatory) {
  const Json invalid = {{"error", "Feed de atualização inválido."}};
  auto c = client();
  const Json equal = service_.publish(update::APP_VERSION(), installer_bytes(10));
  EXPECT_EQ(c->check_update(), std::make_pair(false, equal));
  EXPECT_FALSE(c->latest_release());
  EXPECT_EQ(c->get_update_download_url(), std::make_pair(false, equal));
  EXPECT_EQ(service_.requests().back(), "GET /app/latest?channel=stable");

  const Json mandatory = service_.publish("4.9.9", installer_bytes(10), true);
  EXPECT_EQ(c->check_update(), std::make_pair(true, mandatory));
  EXPECT_TRUE(c->update_required());
  const Json plain = service_.publish("4.10.0", installer_bytes(10), false);
  EXPECT_EQ(c->check_update(), std::make_pair(true, plain));
  EXPECT_EQ(c->latest_release(), plain);
  EXPECT_TRUE(c->update_required());  // sticky

  // An older release, a refused feed and a transport failure change nothing remembered.
  const Json older = service_.publish("4.9.0", installer_bytes(10));
  EXPECT_EQ(c->check_update(), std::make_pair(false, older));
  Json unsigned_record = service_.record("5.0.0", "x", true);
  service_.set_feed({200, unsigned_record.dump()});
  EXPECT_EQ(c->check_update(), std::make_pair(false, invalid));
  service_.set_feed({503, R"({"detail": "manutenção"})"});
  EXPECT_EQ(c->check_update(), std::make_pair(false, Json({{"error", "manutenção"}, {"status_code", 503}})));
  EXPECT_EQ(c->latest_release(), plain);
  const std::size_t asked = service_.requests().size();
  EXPECT_EQ(c->get_update_download_url(), std::make_pair(true, plain));
  EXPECT_EQ(service_.requests().size(), asked);  // the remembered release, without asking
}

TEST_F(UpdateTest, CurrentVersionEmptyMeansTheProgramsAndAWrongOneIsInvalid) {
  const Json release = service_.publish("4.9.9", installer_bytes(10));
  EXPECT_TRUE(client()->check_update("").first);
  update::reset_server_client();
  EXPECT_FALSE(client()->check_update("4.9.9").first);
  EXPECT_EQ(client()->check_update("4.9"), std::make_pair(false, Json({{"error", "Feed de atualização inválido."}})));
}

}  // namespace
}  // namespace kvaro::test
