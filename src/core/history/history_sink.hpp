#pragma once
// The spin history as the profile store sees it: DataManager::record_spin hands
// every live number to a SpinHistorySink made by this factory on first use.
#include <filesystem>

#include "core/profiles/spin_history_sink.hpp"

namespace kvaro {

// A factory of sinks that append to a HistoryStore at `path` (empty: the
// default history). Each call builds one store; it throws when the history's
// folder cannot be created, and the profile store then tries again later.
SpinHistoryFactory spin_history_factory(std::filesystem::path path = {});

}  // namespace kvaro
