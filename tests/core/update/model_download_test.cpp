// The learned classifier's model download against the release service fixture over
// TLS: the metadata request with its bearer token, the plain fetch of the file it
// names, the atomic store, and every refusal ending in its log and false.
#include <string>
#include <vector>

#include "core/screen/ml_detector.hpp"
#include "support/download_fixtures.hpp"
#include "update_fixture.hpp"

namespace kvaro::test {
namespace {

class ModelDownload : public UpdateTest {
 protected:
  std::string model_address(const std::string& query = "") const {
    return service_.base_url() + "/models/ml_model.onnx" + query;
  }
  TempDir dir;
};

TEST_F(ModelDownload, TheTokenFetchesTheNamedModelIntoPlace) {
  const auto log = capture("Kvaro.MLDetector");
  const auto model = installer_bytes(300000);
  service_.set_file("/models/ml_model.onnx", model);
  service_.set_route("GET", "/ml/model/latest", Answer{200, Json{{"url", model_address("?sig=s3cr3t")}}.dump()});
  const fs::path dest = dir.path / "dados" / "novo" / "ml_model.onnx";

  ASSERT_TRUE(MLDetector::download_model(service_.base_url() + "//", "tok-123", dest));
  EXPECT_EQ(read_file(dest), *model);
  const auto got = service_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method + " " + got[0].target, "GET /ml/model/latest");
  EXPECT_EQ(got[0].authorization, "Bearer tok-123");
  EXPECT_EQ(got[1].target, "/models/ml_model.onnx?sig=s3cr3t");
  EXPECT_EQ(got[1].authorization, "");  // the file comes without the token
  EXPECT_EQ(log->count("INFO|Kvaro.MLDetector|Baixando modelo ML de " + model_address() + " ..."), 1u);
  EXPECT_EQ(log->count("INFO|Kvaro.MLDetector|Modelo salvo em " + dest.string()), 1u);
  for (const std::string& line : log->lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;

  // A second download replaces the first file.
  service_.set_file("/models/ml_model.onnx", std::make_shared<const std::string>("v2"));
  ASSERT_TRUE(MLDetector::download_model(service_.base_url(), "tok-123", dest));
  EXPECT_EQ(read_file(dest), "v2");
}

TEST_F(ModelDownload, EveryRefusalIsLoggedAndLeavesTheEarlierModel) {
  struct Case {
    std::string name;
    Answer metadata;
    std::string log_line;  // the one record of the refusal
  };
  const std::vector<Case> cases{
      {"no url", Answer{200, "{}"}, "WARNING|Kvaro.MLDetector|Nenhum modelo disponível no servidor."},
      {"empty url", Answer{200, R"({"url": ""})"}, "WARNING|Kvaro.MLDetector|Nenhum modelo disponível no servidor."},
      {"refused token", Answer{401, R"({"detail": "no"})"},
       "ERROR|Kvaro.MLDetector|Falha ao baixar modelo ML: HTTP 401"},
      {"no object", Answer{200, "[1]"},
       "ERROR|Kvaro.MLDetector|Falha ao baixar modelo ML: resposta do servidor não é um objeto JSON"},
      {"file missing", Answer{200, Json{{"url", service_.base_url() + "/models/none.onnx"}}.dump()},
       "ERROR|Kvaro.MLDetector|Falha ao baixar modelo ML: HTTP 404"},
      {"plain http", Answer{200, Json{{"url", "http://localhost:1/m.onnx"}}.dump()},
       "ERROR|Kvaro.MLDetector|Falha ao baixar modelo ML: endereço não HTTPS: http://localhost:1/m.onnx"},
  };
  const fs::path dest = dir.path / "ml_model.onnx";
  write_file(dest, "earlier");
  for (const Case& c : cases) {
    const auto log = capture("Kvaro.MLDetector");
    service_.set_route("GET", "/ml/model/latest", c.metadata);
    EXPECT_FALSE(MLDetector::download_model(service_.base_url(), "t", dest)) << c.name;
    EXPECT_EQ(log->count(c.log_line), 1u) << c.name << ": " << testing::PrintToString(log->lines());
    EXPECT_EQ(read_file(dest), "earlier") << c.name;
  }
  // No model on the server creates no folder.
  service_.set_route("GET", "/ml/model/latest", Answer{200, "{}"});
  EXPECT_FALSE(MLDetector::download_model(service_.base_url(), "t", dir.path / "nova" / "ml_model.onnx"));
  EXPECT_FALSE(fs::exists(dir.path / "nova"));
}

}  // namespace
}  // namespace kvaro::test
