#pragma once
// The page an address belongs to, for telling the pages of a browser apart.
#include <string>
#include <string_view>

namespace kvaro {

// "scheme://host[:port]" of `url`, ASCII lower-cased, without user information,
// path, query or fragment; an address without "://" is kept up to its query or
// fragment.
std::string page_origin(std::string_view url);

}  // namespace kvaro
