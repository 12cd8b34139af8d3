#include "reduvuze_ved/table/footer_identities.hpp"

namespace kvaro::table {

std::string FooterIdentities::page_token(const std::shared_ptr<pw::Page>& page, const std::string& generation) {
  AnnotatedLock lock(mutex_);
  enter_generation(generation);
  return pages_.token_of(page);
}

std::string FooterIdentities::frame_token(const std::shared_ptr<pw::Frame>& frame, const std::string& generation) {
  AnnotatedLock lock(mutex_);
  enter_generation(generation);
  return frames_.token_of(frame);
}

void FooterIdentities::enter_generation(const std::string& generation) {
  if (generation_ == generation) return;
  generation_ = generation;
  pages_.clear();
  frames_.clear();
}

}  // namespace kvaro::table
