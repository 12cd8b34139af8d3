#include "reduvuze_ved/table/footer_identities.hpp"

namespace kvaro::table {

std::string FooterIdentities::page_token(const std::shared_ptr<pw::Page>& page, const std::string& generation) {
  AnnotatedLock lock(mutex_);
  tokens_.enter(generation);
  return tokens_.page_token(page);
}

std::string FooterIdentities::frame_token(const std::shared_ptr<pw::Frame>& frame, const std::string& generation) {
  AnnotatedLock lock(mutex_);
  tokens_.enter(generation);
  return tokens_.frame_token(frame);
}

}  // namespace kvaro::table
