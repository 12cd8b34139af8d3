#include "core/history/history_sink.hpp"

#include <memory>

#include "core/history/history_store.hpp"

namespace kvaro {
namespace {

class HistoryStoreSink final : public SpinHistorySink {
 public:
  explicit HistoryStoreSink(const std::filesystem::path& path) : store_(path) {}
  void append(int number, const std::optional<std::string>& session, std::string_view source) override {
    SpinTags tags;
    tags.session = session;
    tags.source = std::string(source);
    store_.append(number, tags);
  }

 private:
  HistoryStore store_;
};

}  // namespace

SpinHistoryFactory spin_history_factory(std::filesystem::path path) {
  return [path = std::move(path)]() -> std::shared_ptr<SpinHistorySink> {
    return std::make_shared<HistoryStoreSink>(path);
  };
}

}  // namespace kvaro
