// Every character outside ASCII that the program's texts use (collected from the string
// literals of its sources) is drawn with a real glyph: the font Tk picks for it, out of
// the window's font families and their fallbacks, has that character.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app_fixture.hpp"
#include "gui/app/theme.hpp"

namespace kvaro::testing {
namespace {

// Decodes one UTF-8 sequence at s[i], moving i past it; 0 for a broken one.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i++]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  for (; extra > 0; --extra) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// The characters above ASCII inside string literals (comments skipped), each with one
// file that uses it.
std::map<char32_t, std::string> text_characters(const fs::path& root) {
  std::map<char32_t, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string src = ss.str();
    auto take = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to;) {
        if (static_cast<unsigned char>(src[i]) < 0x80) {
          ++i;
        } else if (const char32_t cp = next_code_point(src, i)) {
          found.emplace(cp, entry.path().lexically_relative(root).string());
        }
      }
    };
    for (std::size_t i = 0; i < src.size();) {
      if (src.compare(i, 2, "//") == 0) {
        i = std::min(src.find('\n', i), src.size());
      } else if (src.compare(i, 2, "/*") == 0) {
        i = std::min(src.find("*/", i + 2), src.size()) + 2;
      } else if (src[i] == '\'') {
        // A character literal ('"', '\'') or a digit separator.
        const std::size_t end = src.find('\'', i + (i + 1 < src.size() && src[i + 1] == '\\' ? 3 : 2));
        i = end != std::string::npos && end <= i + 4 ? end + 1 : i + 1;
      } else if (src[i] == '"' && i > 0 && src[i - 1] == 'R') {
        const std::size_t open = src.find('(', i);
        const std::string close = ")" + src.substr(i + 1, open - i - 1) + "\"";
        const std::size_t end = std::min(src.find(close, open), src.size());
        take(open, end);
        i = end + close.size();
      } else if (src[i] == '"') {
        std::size_t end = i + 1;
        while (end < src.size() && src[end] != '"' && src[end] != '\n') end += src[end] == '\\' ? 2 : 1;
        take(i + 1, std::min(end, src.size()));
        i = end + 1;
      } else {
        ++i;
      }
    }
  }
  return found;
}

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

// Whether an installed (or the program's own) font of this family has the character.
bool family_has(const std::string& family, char32_t cp) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, wanted);
  bool has = false;
  for (int i = 0; fonts && i < fonts->nfont && !has; ++i) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch)
      has = FcCharSetHasChar(charset, cp);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return has;
}

TEST(Glyphs, EveryCharacterOfTheProgramsTextsHasAGlyphInTheWindowsFonts) {
  gui::theme::set_assets_dir(staged_dir() / "assets");
  ASSERT_TRUE(gui::theme::load_brand_fonts());
  const std::map<char32_t, std::string> chars = text_characters(fs::path(KVARO_SOURCE_DIR) / "src");
  // The collection itself: the accents of Portuguese and the log's emoji are there.
  ASSERT_TRUE(chars.contains(U'ç') && chars.contains(U'🔥') && chars.contains(U'🛑'));
  tk::Interp tcl;
  // The window's families, and the one its title is drawn with by the window manager.
  const std::vector<std::string> families = {
      "Poppins", "Montserrat", "Bebas Neue", gui::theme::SYSTEM_FONT, gui::theme::MONO_FONT, "sans"};
  for (const std::string& family : families) {
    for (const auto& [cp, file] : chars) {
      // The font Tk draws this character with: the family's own, else its fallback.
      const std::string drawn_with =
          tcl.call({"font", "actual", tk::Obj::list({tk::Obj(family), tk::Obj("12")}), "-family", "--", utf8(cp)})
              .str();
      EXPECT_TRUE(family_has(drawn_with, cp)) << family << ": U+" << std::hex << static_cast<std::uint32_t>(cp) << " ("
                                              << utf8(cp) << ", " << file << ") drawn with " << drawn_with;
    }
  }
}

}  // namespace
}  // namespace kvaro::testing
