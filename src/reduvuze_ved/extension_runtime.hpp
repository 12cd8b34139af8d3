#pragma once
// The runtime copy of the program's browser extension: the extension folder is
// copied into a folder of the browser session, and the copy's "background.js"
// gets the session collector's address and secret written into its `COLLECTOR`
// and `COLLECTOR_SECRET` definitions. The source folder is never written.
//
//   const COLLECTOR = "http://127.0.0.1:8780/frame";
//   const COLLECTOR_SECRET = "<the collector's per-session secret>";
//
// Each definition replaces the first one that the script has (any white space
// around its parts, the value on one or more lines) or, when there is none,
// becomes a new first line. Because the copy holds the secret, "background.js" is
// written through a temporary file and left with mode 0600.
//
// The copy also gets a service worker and a version of its own: its manifest names
// a new loader, "kvaro-session-<n>.js" (n counts the copies, 1 to 65535, then again),
// that brings in "background.js", and its version is the source's first three parts
// with n as the fourth; the loaders of earlier copies are removed. A browser profile
// keeps the worker of the copy it last ran, script and secret included, and takes a
// new one only when both the version and the worker's name change.
//
// The routed variant also makes "relay.js" tag every frame it posts with the
// page's source id (for the routed collector); the program itself never makes it.
//
// Plain functions without state or locks, on the caller's thread. Two
// preparations into one target folder at the same time are not guarded against.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvaro {

// A missing source folder or script: the message names what is missing.
class ExtensionNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Copies source_dir into target_dir and writes the collector's address
// ("http://127.0.0.1:<port>/frame") and secret into the copy. Returns target_dir
// as given. Throws ExtensionNotFoundError ("Extensao origem nao encontrada: ...",
// "background.js nao encontrado em ..."), std::invalid_argument for a secret that
// is empty or not made of letters and digits, std::runtime_error for a script
// that is not UTF-8, and std::filesystem::filesystem_error for a failed copy.
std::string prepare_extension_runtime(const std::string& source_dir, const std::string& target_dir, int collector_port,
                                      std::string_view collector_secret);

// The same, then the source-id property in "relay.js" (see _inject_relay_source_id).
std::string prepare_shared_extension_runtime(const std::string& source_dir, const std::string& target_dir,
                                             int collector_port, std::string_view collector_secret);

// The exact property added by _inject_relay_source_id.
extern const std::string_view kRelaySourceIdProperty;

}  // namespace kvaro
