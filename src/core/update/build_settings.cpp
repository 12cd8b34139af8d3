#include "core/update/build_settings.hpp"

#include <mutex>

#include "core/platform/platform_utils.hpp"
#include "util/annotated_mutex.hpp"

// The values come from the CMake cache (see build_settings.hpp); this file
// alone is compiled with them, so changing one rebuilds nothing else.
#ifndef KVARO_DEFAULT_API_URL
#error "KVARO_DEFAULT_API_URL must come from the build"
#endif
#ifndef KVARO_UPDATE_DOWNLOAD_HOST
#error "KVARO_UPDATE_DOWNLOAD_HOST must come from the build"
#endif
#ifndef KVARO_RELEASE_PUBLIC_KEY
#error "KVARO_RELEASE_PUBLIC_KEY must come from the build"
#endif

namespace kvaro::update {

const char* const DEFAULT_API_URL = KVARO_DEFAULT_API_URL;

const PlatformRow& platform_row() { return IS_WINDOWS ? WINDOWS_ROW : LINUX_ROW; }

namespace {

AnnotatedMutex& seam_mutex() {
  static AnnotatedMutex m;
  return m;
}

UpdateTrust& seam() {
  static UpdateTrust trust = [] {
    UpdateTrust t;
    t.download_host = KVARO_UPDATE_DOWNLOAD_HOST;
    t.public_key_b64 = KVARO_RELEASE_PUBLIC_KEY;
    t.ca_file = "/etc/ssl/certs/ca-certificates.crt";
    return t;
  }();
  return trust;
}

}  // namespace

UpdateTrust current_trust() {
  AnnotatedLock lock(seam_mutex());
  return seam();
}

namespace testonly {

void set_base_url(const std::string& url) {
  AnnotatedLock lock(seam_mutex());
  seam().base_url = url;
}
void set_download_host(const std::string& host) {
  AnnotatedLock lock(seam_mutex());
  seam().download_host = host;
}
void set_ca_file(const std::string& path) {
  AnnotatedLock lock(seam_mutex());
  seam().ca_file = path;
}
void set_public_key(const std::string& key_b64) {
  AnnotatedLock lock(seam_mutex());
  seam().public_key_b64 = key_b64;
}
void set_download_limit(std::chrono::milliseconds limit) {
  AnnotatedLock lock(seam_mutex());
  seam().download_limit = limit;
}
void reset() {
  AnnotatedLock lock(seam_mutex());
  UpdateTrust& t = seam();
  t.download_host = KVARO_UPDATE_DOWNLOAD_HOST;
  t.public_key_b64 = KVARO_RELEASE_PUBLIC_KEY;
  t.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  t.base_url.reset();
  t.download_limit.reset();
}

}  // namespace testonly

}  // namespace kvaro::update
