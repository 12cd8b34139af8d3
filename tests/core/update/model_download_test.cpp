// The learned classifier's model download against the release service fixture over
// TLS: the metadata request with its bearer token, the plain fetch of the file it
// names, the atomic store, and every refusal ending in its log and false.
#include <string>
#include <vector>

#include "core/screen/ml_detector.hpp"
#include "core/update/model_fetch.hpp"
#include "core/update/server_answer.hpp"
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

// The model's record, the model file and the template upload's acknowledgement
// each have their cap, as every other route: an answer past it is refused
// before it is read, and a record nested without end is no record.
TEST_F(ModelDownload, TheThreeRequestsRefuseAnswersPastTheirCaps) {
  const std::size_t record_cap = update::answer_size_cap("GET", "/ml/model/latest");
  EXPECT_EQ(record_cap, 64u * 1024);
  const std::string big_record = Json{{"url", std::string(record_cap, 'x')}}.dump();
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const fs::path dest = dir.path / "ml_model.onnx";
  struct Case {
    std::string name;
    Answer metadata;
    std::string log_line;
  };
  const std::vector<Case> cases{
      {"record past its cap", Answer{200, big_record},
       "ERROR|Kvaro.MLDetector|Falha ao baixar modelo ML: resposta maior que 65536 bytes"},
      {"record 10,000 levels deep", Answer{200, "{\"url\": " + deep + "}"},
       "ERROR|Kvaro.MLDetector|Falha ao baixar modelo ML: resposta do servidor não é um objeto JSON"},
  };
  for (const Case& c : cases) {
    const auto log = capture("Kvaro.MLDetector");
    service_.set_route("GET", "/ml/model/latest", c.metadata);
    EXPECT_FALSE(MLDetector::download_model(service_.base_url(), "t", dest)) << c.name;
    EXPECT_EQ(log->count(c.log_line), 1u) << c.name << ": " << testing::PrintToString(log->lines());
    EXPECT_FALSE(fs::exists(dest)) << c.name;
  }
  // A model file one byte past its cap, and one exactly at it.
  service_.set_route("GET", "/ml/model/latest", Answer{200, Json{{"url", model_address()}}.dump()});
  service_.set_file("/models/ml_model.onnx", installer_bytes(update::kMaxModelFileBytes + 1));
  {
    const auto log = capture("Kvaro.MLDetector");
    EXPECT_FALSE(MLDetector::download_model(service_.base_url(), "t", dest));
    EXPECT_EQ(log->count("ERROR|Kvaro.MLDetector|Falha ao baixar modelo ML: resposta maior que " +
                         std::to_string(update::kMaxModelFileBytes) + " bytes"),
              1u)
        << testing::PrintToString(log->lines());
    EXPECT_FALSE(fs::exists(dest));
  }
  service_.set_file("/models/ml_model.onnx", installer_bytes(update::kMaxModelFileBytes));
  EXPECT_TRUE(MLDetector::download_model(service_.base_url(), "t", dest));
  EXPECT_EQ(fs::file_size(dest), update::kMaxModelFileBytes);

  // The upload's acknowledgement past its cap: not taken as a success.
  const std::size_t ack_cap = update::answer_size_cap("POST", "/templates/upload");
  service_.set_route("POST", "/templates/upload", Answer{200, std::string(ack_cap + 1, ' ')});
  EXPECT_FALSE(client()->upload_template(7, "png", 0.9, "ocr"));
  service_.set_route("POST", "/templates/upload", Answer{200, std::string(ack_cap, ' ')});
  EXPECT_TRUE(client()->upload_template(7, "png", 0.9, "ocr"));
}

}  // namespace
}  // namespace kvaro::test
