#pragma once
// The shared recognition templates (switched off: ENABLE_CLOUD_TEMPLATE_SYNC). One pass
// asks the server for the templates other users shared, downloads each one the local
// set lacks, stores it as "num_<n>_<index>_cloud.png" beside the local templates and
// publishes it to the running matcher as a whole snapshot.
//
// Thread contract: the pass runs on its worker thread and touches only the client, the
// matcher (through its published snapshots) and the template folder.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kvaro {
class MultiScaleTemplateMatcher;
}
namespace kvaro::update {
class ServerClient;
}

namespace kvaro::gui {

inline constexpr int SHARED_TEMPLATES_MAX_HELD = 3;
inline constexpr double SHARED_TEMPLATES_SIMILARITY = 0.7;

// The pass: how many templates it added (0 also when it ended early). `download` gets
// one image body (none: skip the entry); default: the client's 8 s HTTPS GET. No
// failure escapes it.
int _fetch(const update::ServerClient& client, MultiScaleTemplateMatcher& matcher,
           const std::function<std::optional<std::string>(const std::string& url)>& download = {});

}  // namespace kvaro::gui
