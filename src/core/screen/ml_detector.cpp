#include "core/screen/ml_detector.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/update/model_fetch.hpp"
#include "util/annotated_mutex.hpp"
#include "util/files.hpp"

namespace kvaro {

namespace {
Logger* ml_log() {
  static Logger* l = get_logger("Kvaro.MLDetector");
  return l;
}
}  // namespace

struct MLDetector::Net {
  AnnotatedMutex mutex;
  cv::dnn::Net net KVARO_GUARDED_BY(mutex);  // set up before it is shared
};

MLDetector::MLDetector(std::filesystem::path model_path, double min_confidence)
    : model_path_(model_path.empty() ? paths().data_dir / kMlModelFilename : std::move(model_path)),
      min_confidence_(min_confidence) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model_path_, ec)) {
    ml_log()->info("Modelo ONNX não encontrado em {} – detector ML desabilitado.", model_path_.string());
    return;
  }
  if (!screen_frame().CV2_OK) {
    ml_log()->info("OpenCV dnn não instalado – detector ML desabilitado.");
    return;
  }
  try {
    auto n = std::make_unique<Net>();
    n->net = cv::dnn::readNetFromONNX(model_path_.string());
    n->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    n->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    if (n->net.empty()) throw std::runtime_error("rede vazia");
    net_ = std::move(n);
    ml_log()->info("Modelo ML carregado: {}", model_path_.string());
  } catch (const std::exception& e) {
    ml_log()->error("Falha ao carregar modelo ONNX: {}", e.what());
    net_.reset();
  }
}

MLDetector::~MLDetector() = default;

bool MLDetector::is_available() const { return net_ != nullptr; }

cv::Mat MLDetector::preprocess(const cv::Mat& frame) {
  if (frame.empty()) throw std::invalid_argument("imagem vazia");
  cv::Mat grey;
  if (frame.channels() == 3)
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  else if (frame.channels() == 1)
    grey = frame;
  else
    cv::extractChannel(frame, grey, 0);
  cv::Mat small, f;
  cv::resize(grey, small, cv::Size(kMlInputSize, kMlInputSize), 0, 0, cv::INTER_LINEAR);
  small.convertTo(f, CV_32F, 1.0 / 255.0);
  const int shape[] = {1, 3, kMlInputSize, kMlInputSize};
  cv::Mat tensor(4, shape, CV_32F);
  for (int c = 0; c < 3; ++c) {
    cv::Mat plane(kMlInputSize, kMlInputSize, CV_32F, tensor.ptr<float>(0, c));
    f.copyTo(plane);
  }
  return tensor;
}

std::vector<float> MLDetector::softmax(const std::vector<float>& x) {
  if (x.empty()) return {};
  const float mx = *std::max_element(x.begin(), x.end());
  std::vector<float> e(x.size());
  float sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += (e[i] = std::exp(x[i] - mx));
  for (auto& v : e) v /= sum;
  return e;
}

MatchResult MLDetector::detect(const cv::Mat& frame) const {
  if (!is_available()) return {};
  try {
    const cv::Mat tensor = preprocess(frame);
    cv::Mat out;
    {
      AnnotatedLock lock(net_->mutex);
      net_->net.setInput(tensor);
      out = net_->net.forward().clone();
    }
    out = out.reshape(1, 1);
    std::vector<float> row(out.ptr<float>(0), out.ptr<float>(0) + out.cols);
    const auto p = softmax(row);
    if (p.empty()) throw std::runtime_error("saída vazia do modelo");
    const auto it = std::max_element(p.begin(), p.end());  // first of equal maxima
    const int cls = static_cast<int>(it - p.begin());
    const double conf = *it;
    if (conf < min_confidence_) return {std::nullopt, conf};
    if (cls > 36) return {std::nullopt, conf};
    return {cls, conf};
  } catch (const std::exception& e) {
    ml_log()->debug("Erro na inferência ML: {}", e.what());
    return {};
  }
}

bool MLDetector::download_model(const std::string& api_url, const std::string& token,
                                const std::filesystem::path& dest_path) {
  try {
    const std::filesystem::path dest = dest_path.empty() ? paths().data_dir / kMlModelFilename : dest_path;
    const nlohmann::ordered_json meta = update::fetch_model_metadata(api_url, token);
    const auto url = meta.find("url");
    if (url == meta.end() || url->is_null() || (url->is_string() && url->get<std::string>().empty())) {
      ml_log()->warning("Nenhum modelo disponível no servidor.");
      return false;
    }
    if (!url->is_string()) throw std::runtime_error("\"url\" não é um texto");
    const std::string address = url->get<std::string>();
    if (dest.has_parent_path()) std::filesystem::create_directories(dest.parent_path());
    // A signed address carries its credentials in the query: the log shows the rest.
    ml_log()->info("Baixando modelo ML de {} ...", address.substr(0, address.find('?')));
    const std::string bytes = update::fetch_model_file(address);
    atomic_write_file(dest, bytes);
    ml_log()->info("Modelo salvo em {}", dest.string());
    return true;
  } catch (const std::exception& e) {
    ml_log()->error("Falha ao baixar modelo ML: {}", e.what());
    return false;
  }
}

}  // namespace kvaro
