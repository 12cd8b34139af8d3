#pragma once
// The chip-label rules that run inside the table's page, shared by the page
// scripts that read a chip's value from its label text.
//
// A label whose number carries a multiplier ("1K", "2 mil", "1M", any case) or
// thousands grouping ("1.000", "1.000,00", "10,000") gives no chip value:
// read naively it names a far smaller chip ("1K" and "1.000" read as 1), and a
// R$ 1.000 chip would be clicked for a R$ 1 stake. Such a chip has no locator
// and is never clicked.
#include <string_view>

namespace kvaro::table {

// JavaScript declarations (no expression of their own), to be placed inside a
// page function:
//   chipLabelRefused(text)  true for a multiplier or thousands grouping;
//   chipValueOf(text)       the resolver's chip value: "" when refused, without a
//                           number, or not above 0; else the number's shortest
//                           decimal text ("5", "2.5");
//   normalizeChipLabel(v)   the finders' label: null when refused; else the
//                           number's text when one reads as finite ("" counts
//                           as 0), else the lower-cased text.
inline constexpr std::string_view CHIP_LABEL_JS = R"JS(
  const CHIP_GROUPED = /(?<!\d)\d{1,3}(?:[.,]\d{3})+(?!\d)/;
  const CHIP_MULTIPLIED = /\d\s*[km]/i;
  const chipLabelRefused = (text) => CHIP_GROUPED.test(text) || CHIP_MULTIPLIED.test(text);
  const chipValueOf = (raw) => {
    const text = raw === undefined || raw === null ? "" : String(raw);
    if (chipLabelRefused(text)) return "";
    const m = text.replace(",", ".").match(/-?\d+(?:\.\d+)?/);
    if (!m) return "";
    const n = Number(m[0]);
    if (!Number.isFinite(n) || n <= 0) return "";
    return String(n);
  };
  const normalizeChipLabel = (value) => {
    let text = value === undefined || value === null ? "" : String(value);
    text = text.replace(/\s+/g, " ").trim();
    if (chipLabelRefused(text)) return null;
    text = text.replace(",", ".");
    const m = text.match(/-?\d+(?:\.\d+)?/);
    if (m) text = m[0];
    const n = Number(text);
    if (Number.isFinite(n)) return String(n);
    return text.toLowerCase();
  };
)JS";

}  // namespace kvaro::table
