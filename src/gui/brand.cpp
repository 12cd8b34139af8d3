#include "gui/brand.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>

#include "gui/tk/widget.hpp"

namespace kvaro::gui {
namespace {

namespace fs = std::filesystem;

BrandTheme& theme_slot() {
  static BrandTheme theme;
  return theme;
}

std::string default_asset_path(const std::string& name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path base = ec ? fs::current_path() : exe.parent_path();
  return (base / "assets" / name).string();
}

tk::Font default_font_display(int size) { return tk::Font{"Helvetica", std::max(12, size), "bold"}; }

int nearest_even(double v) { return static_cast<int>(std::nearbyint(v)); }

constexpr int kDraw = 4;  // drawing factor: canvas side = 4 x logical side

std::map<std::tuple<std::string, int, bool>, ImagePtr> g_pockets;
std::map<std::tuple<std::string, int, int>, std::vector<ImagePtr>> g_pops;
std::map<std::tuple<std::string, int>, std::vector<ImagePtr>> g_fades;

// The pop glow's colour: two-digit hexadecimal numbers at offsets 0, 2 and 4 after the
// leading "#"s; what follows the sixth digit is ignored.
Rgba glow_rgb(const std::string& fill, double glow) {
  std::string s = fill.substr(std::min(fill.size(), fill.find_first_not_of('#')));
  if (s.size() < 6) throw std::invalid_argument("cor inválida: " + fill);
  Rgba c = parse_hex_color("#" + s.substr(0, 6));
  c.a = static_cast<std::uint8_t>(std::floor(255.0 * glow));
  return c;
}

Picture draw_pop_frame(const std::string& fill, int size, int box, double scale, double glow) {
  const int big = box * kDraw;
  const double c = big / 2.0;
  Picture halo = new_picture(big, big);
  double r_halo = size * scale * 0.62 * kDraw;
  fill_ellipse(halo, c - r_halo, c - r_halo, c + r_halo, c + r_halo, glow_rgb(fill, glow));
  Picture frame = new_picture(big, big);
  composite_over(frame, gaussian_blur(halo, 3.0 * kDraw), 0, 0);
  double r = size * scale * kDraw / 2.0;
  fill_ellipse(frame, c - r, c - r, c + r, c + r, parse_hex_color(brand_theme().brand));
  double ri = r - 4.0 * kDraw * scale;
  fill_ellipse(frame, c - ri, c - ri, c + ri, c + ri, parse_hex_color(fill));
  return resize_rgba(frame, 2 * box, 2 * box);
}

}  // namespace

void set_brand_theme(BrandTheme theme) { theme_slot() = std::move(theme); }

const BrandTheme& brand_theme() {
  BrandTheme& t = theme_slot();
  if (!t.asset_path) t.asset_path = default_asset_path;
  if (!t.font_display) t.font_display = default_font_display;
  return t;
}

// ---- pockets ----

ImagePtr pocket_image(const std::string& fill, int size, bool ring) {
  auto key = std::make_tuple(fill, size, ring);
  if (auto it = g_pockets.find(key); it != g_pockets.end()) return it->second;
  try {
    const int big = kDraw * size;
    Picture canvas = new_picture(big, big);
    int inset = 0;
    if (ring) {
      fill_ellipse(canvas, 0, 0, big - 1, big - 1, parse_hex_color(brand_theme().brand));
      inset = 16;
    }
    fill_ellipse(canvas, inset, inset, big - 1 - inset, big - 1 - inset, parse_hex_color(fill));
    ImagePtr image = tk::Image::make(resize_rgba(canvas, 2 * size, 2 * size), size, size);
    g_pockets.emplace(key, image);
    return image;
  } catch (...) {
    return nullptr;  // not cached: a later request draws again
  }
}

std::vector<ImagePtr> pocket_pop_frames(const std::string& fill, int size, int box) {
  auto key = std::make_tuple(fill, size, box);
  if (auto it = g_pops.find(key); it != g_pops.end()) return it->second;
  std::vector<ImagePtr> frames;
  bool ok = true;
  try {
    for (std::size_t i = 0; i < std::size(POP_SCALES); ++i) {
      frames.push_back(tk::Image::make(draw_pop_frame(fill, size, box, POP_SCALES[i], POP_GLOWS[i]), box, box));
    }
  } catch (...) {
    frames.clear();
    ok = false;
  }
  ImagePtr final_pocket = pocket_image(fill, size);
  frames.push_back(final_pocket);
  if (ok && final_pocket) g_pops.emplace(key, frames);
  return frames;
}

std::vector<ImagePtr> pocket_fade_frames(const std::string& fill, int size) {
  auto key = std::make_tuple(fill, size);
  if (auto it = g_fades.find(key); it != g_fades.end()) return it->second;
  std::vector<ImagePtr> frames;
  ImagePtr final_chip = pocket_image(fill, size, false);
  bool ok = final_chip != nullptr;
  if (ok) {
    try {
      const Picture& base = final_chip->light();
      for (double f : {0.25, 0.5, 0.75}) {
        Picture copy = base.clone();
        set_alpha(copy,
                  map_values(alpha_of(copy), [f](int a) { return static_cast<std::uint8_t>(std::floor(a * f)); }));
        frames.push_back(tk::Image::make(copy, size, size));
      }
    } catch (...) {
      frames.clear();
      ok = false;
    }
  }
  frames.push_back(final_chip);
  if (ok) g_fades.emplace(key, frames);
  return frames;
}

void clear_pocket_caches() {
  g_pockets.clear();
  g_pops.clear();
  g_fades.clear();
}

// ---- logo, wordmark, ember frames ----

ImagePtr load_logo(int width, const std::string& name) {
  std::string path = brand_theme().asset_path(name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  Picture pic = load_picture(path);
  if (pic.empty()) return nullptr;
  int height = static_cast<int>(std::trunc(width * (static_cast<double>(pic.rows) / pic.cols)));
  return tk::Image::make(pic, width, height);
}

std::shared_ptr<tk::Frame> brand_wordmark(tk::Widget& parent, int size) {
  const BrandTheme& theme = brand_theme();
  tk::Font font = theme.font_display(size);
  auto frame =
      tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}, {"width", 0}, {"height", 0}, {"corner_radius", 0}});
  auto first =
      tk::make<tk::Label>(*frame, {{"text", "KVARO"}, {"font", font}, {"text_color", theme.text}, {"height", 0}});
  first->pack({{"side", "left"}});
  auto second =
      tk::make<tk::Label>(*frame, {{"text", "ZEDO"}, {"font", font}, {"text_color", theme.brand}, {"height", 0}});
  second->pack({{"side", "left"}, {"padx", tk::Pad{5, 0}}});
  return frame;
}

EmberFrames ember_frames(int width, double scaling, const std::string& name) {
  Picture source;
  try {
    std::string path = brand_theme().asset_path(name);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) source = load_picture(path);
  } catch (...) {
    source.release();
  }
  if (source.empty()) return {};

  double s = (scaling == 0.0 || std::isnan(scaling)) ? 1.0 : scaling;
  double scale = std::max(0.5, s);
  int w = nearest_even(width * scale);
  int h = nearest_even(w * static_cast<double>(source.rows) / source.cols);
  int pad = nearest_even(EMBER_PAD * scale);
  Picture emblem = resize_rgba(source, w, h);
  cv::Mat alpha = alpha_of(emblem);
  cv::Size canvas(w + 2 * pad, h + 2 * pad);
  cv::Mat halo_mask = cv::Mat::zeros(canvas, CV_8UC1);
  alpha.copyTo(halo_mask(cv::Rect(pad, pad, w, h)));
  halo_mask = gaussian_blur(halo_mask, std::max(2.0, pad * 0.6));
  Picture glow_color = new_picture(canvas.width, canvas.height, parse_hex_color(EMBER_GLOW));
  Picture gray = brightness(to_grey(emblem), 0.35);
  set_alpha(gray, map_values(alpha, [](int a) { return static_cast<std::uint8_t>(a / 2); }));

  auto frame = [&](double lit, double glow) {
    Picture out = new_picture(canvas.width, canvas.height);
    if (glow > 0) {
      Picture halo = glow_color.clone();
      set_alpha(halo, map_values(halo_mask, [glow](int a) {
                  return static_cast<std::uint8_t>(std::clamp(nearest_even(a * 0.75 * glow), 0, 255));
                }));
      composite_over(out, halo, 0, 0);
    }
    Picture body = lit >= 1.0 ? emblem : blend(gray, emblem, lit);
    composite_over(out, body, pad, pad);
    return out;
  };

  EmberFrames result;
  const double last_glow = BREATHE_GLOWS[std::size(BREATHE_GLOWS) - 1];
  for (double step : IGNITE_STEPS) result.ignite.push_back(frame(step, step * last_glow));
  for (double g : BREATHE_GLOWS) result.breathe.push_back(frame(1.0, g));
  return result;
}

}  // namespace kvaro::gui
