// The readers of the server's answers: the failure text, the rows of an answer, the
// first usable field of a record and the timestamp of a table cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/support/async_window.hpp"

namespace kvaro::gui {
namespace {

using J = SupportJson;

TEST(SupportReaders, StatusText) {
  const std::vector<std::pair<J, std::string>> cases{
      {J::parse(R"({"error": "e", "detail": "d", "message": "m"})"), "e"},
      {J::parse(R"({"error": "", "detail": "d"})"), "d"},
      {J::parse(R"({"error": null, "detail": 0, "message": "m"})"), "m"},
      {J::parse(R"({"message": "só a mensagem"})"), "só a mensagem"},
      {J::parse(R"({"error": ["lista"]})"), "['lista']"},
      {J::object(), "Falha na operação"},
      {J(), "Falha na operação"},
      {J(""), "Falha na operação"},
      {J(false), "Falha na operação"},
      {J::array(), "Falha na operação"},
      {J("texto do servidor"), "texto do servidor"},
      {J("   "), "   "},
      {J(true), "True"},
      {J(1.0), "1.0"},
      {J(404), "404"},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(AsyncWindow::_status_text(data), want) << data.dump();
}

TEST(SupportReaders, Items) {
  const J both = J::parse(R"({"tickets": [1], "items": [2]})");
  const std::vector<std::tuple<J, std::vector<std::string>, J>> cases{
      {J::parse("[1, 2]"), {"tickets"}, J::parse("[1, 2]")},
      {J::parse("[]"), {}, J::array()},
      {both, {"tickets"}, J::parse("[1]")},
      {both, {}, J::parse("[2]")},
      {J::parse(R"({"items": {}, "results": [3]})"), {"tickets"}, J::parse("[3]")},
      {J::parse(R"({"tickets": "x", "data": [4]})"), {"tickets"}, J::parse("[4]")},
      {J::parse(R"({"other": [5]})"), {"tickets"}, J::array()},
      {J(), {"tickets"}, J::array()},
      {J("texto"), {"tickets"}, J::array()},
      {J(7), {"tickets"}, J::array()},
  };
  for (const auto& [data, keys, want] : cases) EXPECT_EQ(J(_items(data, keys)), want) << data.dump();
}

TEST(SupportReaders, Get) {
  const std::vector<std::string> subject{"subject", "title"};
  const std::vector<std::tuple<J, J, J>> cases{
      // (record, fallback given or null for the default, expected)
      {J::parse(R"({"subject": "", "title": "T"})"), J(), J("T")},
      {J::parse(R"({"subject": null, "title": "T"})"), J(), J("T")},
      {J::parse(R"({"subject": 0, "title": "T"})"), J(), J(0)},
      {J::parse(R"({"subject": false})"), J(), J(false)},
      {J::parse(R"({"subject": []})"), J(), J::array()},
      {J::parse(R"({"subject": "  "})"), J(), J("  ")},
      {J::parse(R"({"other": 1})"), J(), J("-")},
      {J::parse(R"({"other": 1})"), J("nada"), J("nada")},
      {J::parse("[1]"), J("nada"), J("nada")},
      {J(), J(), J("-")},
  };
  for (const auto& [record, fallback, want] : cases) {
    const J got = fallback.is_null() ? _get(record, subject) : _get(record, subject, fallback);
    EXPECT_EQ(got, want) << record.dump();
  }
}

TEST(SupportReaders, FmtTs) {
  const std::vector<std::pair<J, std::string>> cases{
      {J(), "-"},
      {J(""), "-"},
      {J(0), "-"},
      {J(false), "-"},
      {J("2024-03-05T14:07:33.123Z"), "2024-03-05 14:07"},
      {J("2024-03-05 14:07:33"), "2024-03-05 14:07"},
      {J("2024-03-05"), "2024-03-05"},
      {J("T1tT"), " 1t "},
      {J(1709647653), "1709647653"},
      {J(12345678901234567.0), "1.23456789012345"},
      // Characters, not bytes: the cut never splits "ç" or a non-BMP character.
      {J("çççççççççççççççç!"), "çççççççççççççççç"},
      {J("\xF0\x9F\x8E\xB0"
         "234567890123456789"),
       "\xF0\x9F\x8E\xB0"
       "234567890123456"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(_fmt_ts(value), want) << value.dump();
}

}  // namespace
}  // namespace kvaro::gui
