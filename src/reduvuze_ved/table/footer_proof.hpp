#pragma once
// FooterProof: what a table footer proved about the money on the table, in no
// provider's own form: the balance, the stake (none when the footer shows no
// stake field at all, which is not 0), the opaque page and frame tokens of the
// reading and the provider whose footer it was. It is the one footer record
// that crosses the bet executor and the session; each provider's own reading
// stays behind its footer format (footer_format.hpp).
//
// A value; safe on any thread.
#include <optional>
#include <string>

#include "reduvuze_ved/providers/provider_kind.hpp"
#include "util/decimal.hpp"

namespace kvaro::table {

struct FooterProof {
  providers::Provider provider = providers::Provider::playtech;
  Decimal balance;
  std::optional<Decimal> stake;
  std::string page_token;
  std::string frame_token;

  bool operator==(const FooterProof&) const = default;
};

}  // namespace kvaro::table
