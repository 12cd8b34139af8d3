#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "core/screen/match_evidence.hpp"
#include "core/screen/screen_frame.hpp"

// The colour groups of a table's templates and of a capture (colour_group, match_stages.hpp).
namespace kvaro::matching {

namespace {

// The grey of a colour image (RGB as decoded), as doubles.
cv::Mat colour_grey(const cv::Mat& rgb) {
  cv::Mat g, out;
  cv::cvtColor(rgb, g, cv::COLOR_RGB2GRAY);
  g.convertTo(out, CV_64F);
  return out;
}

// The two chroma planes (first channel less second, third less the mean of the first
// two) of `rgb` moved by `off` (border replicated), at kColourGrid x kColourGrid.
cv::Mat chroma_grid(const cv::Mat& rgb, cv::Point off) {
  const int r = std::max(std::abs(off.x), std::abs(off.y));
  cv::Mat padded, small, f;
  cv::copyMakeBorder(rgb, padded, r, r, r, r, cv::BORDER_REPLICATE);
  cv::resize(padded(cv::Rect(r + off.x, r + off.y, rgb.cols, rgb.rows)), small, cv::Size(kColourGrid, kColourGrid), 0,
             0, cv::INTER_AREA);
  small.convertTo(f, CV_64FC3);
  cv::Mat out(kColourGrid, kColourGrid, CV_64FC2);
  for (int y = 0; y < kColourGrid; ++y)
    for (int x = 0; x < kColourGrid; ++x) {
      const auto& p = f.at<cv::Vec3d>(y, x);
      out.at<cv::Vec2d>(y, x) = {p[0] - p[1], p[2] - (p[0] + p[1]) / 2.0};
    }
  return out;
}

std::array<double, 2> weighted_chroma(const cv::Mat& grid, const cv::Mat& weight) {
  double a = 0.0, b = 0.0, w = 0.0;
  for (int y = 0; y < kColourGrid; ++y)
    for (int x = 0; x < kColourGrid; ++x) {
      const double k = weight.at<double>(y, x);
      const auto& c = grid.at<cv::Vec2d>(y, x);
      a += k * c[0];
      b += k * c[1];
      w += k;
    }
  return w > 0.0 ? std::array<double, 2>{a / w, b / w} : std::array<double, 2>{0.0, 0.0};
}

double chroma_distance(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

// A colour template resized to `size` (the first template of its number).
cv::Mat colour_at(const cv::Mat& raw, cv::Size size) {
  if (raw.size() == size) return raw;
  cv::Mat out;
  cv::resize(raw, out, size, 0, 0, cv::INTER_AREA);
  return out;
}

// Each template's chroma grid, moved onto its number's first template, and its number;
// false where a template is grey (no colours to learn) or cannot be measured.
bool template_grids(const TemplateLibrary& lib, std::vector<cv::Mat>& grids, std::vector<int>& numbers) {
  try {
    for (int n = 0; n < kNumbers; ++n) {
      if (lib.raw[n].empty()) continue;
      const cv::Mat& first = lib.raw[n][0];
      for (const auto& raw : lib.raw[n])
        if (raw.type() != CV_8UC3) return false;
      const cv::Mat ref = colour_grey(first);
      for (const auto& raw : lib.raw[n]) {
        const cv::Mat img = colour_at(raw, first.size());
        grids.push_back(chroma_grid(img, offset_within(colour_grey(img), ref, kColourTemplateShift)));
        numbers.push_back(n);
      }
    }
  } catch (const cv::Exception& e) {
    screen_log()->debug("Erro ao medir as cores dos templates: {}", e.what());
    return false;
  }
  return true;
}

// Where the templates differ in colour: each cell's spread over them.
cv::Mat colour_weight(const std::vector<cv::Mat>& grids) {
  const size_t count = grids.size();
  cv::Mat weight(kColourGrid, kColourGrid, CV_64F, cv::Scalar(0.0));
  for (int y = 0; y < kColourGrid; ++y)
    for (int x = 0; x < kColourGrid; ++x)
      for (int ch = 0; ch < 2; ++ch) {
        double s = 0.0, s2 = 0.0;
        for (const auto& g : grids) {
          const double v = g.at<cv::Vec2d>(y, x)[ch];
          s += v;
          s2 += v * v;
        }
        const double mean = s / static_cast<double>(count);
        weight.at<double>(y, x) += std::sqrt(std::max(0.0, s2 / static_cast<double>(count) - mean * mean));
      }
  return weight;
}

// Where the groups `label` differ in colour beyond how a group's own templates do: each
// cell's spread over the groups' mean colours less the spread of the templates about
// their group's mean (pooled), never under 0. A digit drawn over the pocket differs
// within a group (its shape is the number's) and weighs little; a pocket drawn in its
// group's colour weighs its spread between the groups.
cv::Mat colour_weight_between(const std::vector<cv::Mat>& grids, const std::vector<size_t>& label, size_t groups) {
  cv::Mat weight(kColourGrid, kColourGrid, CV_64F, cv::Scalar(0.0));
  std::vector<double> sum(groups), sum2(groups);
  std::vector<int> count(groups);
  const auto n = static_cast<double>(groups);
  for (int y = 0; y < kColourGrid; ++y)
    for (int x = 0; x < kColourGrid; ++x)
      for (int ch = 0; ch < 2; ++ch) {
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(sum2.begin(), sum2.end(), 0.0);
        std::fill(count.begin(), count.end(), 0);
        for (size_t i = 0; i < grids.size(); ++i) {
          const double v = grids[i].at<cv::Vec2d>(y, x)[ch];
          sum[label[i]] += v;
          sum2[label[i]] += v * v;
          ++count[label[i]];
        }
        double means = 0.0, means2 = 0.0, within = 0.0;
        for (size_t g = 0; g < groups; ++g) {
          const double mean = sum[g] / count[g];
          means += mean;
          means2 += mean * mean;
          within += std::max(0.0, sum2[g] / count[g] - mean * mean);
        }
        const double between = std::sqrt(std::max(0.0, means2 / n - (means / n) * (means / n)));
        weight.at<double>(y, x) += std::max(0.0, between - std::sqrt(within / n));
      }
  return weight;
}

// Single linkage: the minimum spanning tree's links, longest first.
struct Link {
  double d;
  size_t a, b;
};
std::vector<Link> spanning_links(const std::vector<std::array<double, 2>>& sig) {
  const size_t count = sig.size();
  std::vector<Link> links;
  std::vector<double> near(count, std::numeric_limits<double>::infinity());
  std::vector<size_t> from(count, 0);
  std::vector<bool> in(count, false);
  size_t j = 0;
  for (size_t step = 0; step < count; ++step) {
    in[j] = true;
    if (step > 0) links.push_back({near[j], from[j], j});
    size_t next = count;
    for (size_t i = 0; i < count; ++i) {
      if (in[i]) continue;
      const double d = chroma_distance(sig[i], sig[j]);
      if (d < near[i]) {
        near[i] = d;
        from[i] = j;
      }
      if (next == count || near[i] < near[next]) next = i;
    }
    if (next == count) break;
    j = next;
  }
  std::sort(links.begin(), links.end(), [](const Link& x, const Link& y) { return x.d > y.d; });
  return links;
}

// The groups left when the k longest links are cut: each template's group, numbered in
// the order the groups are first met; returns the number of groups.
size_t groups_after_cut(const std::vector<Link>& links, size_t k, size_t count, std::vector<size_t>& label) {
  std::vector<size_t> parent(count);
  for (size_t i = 0; i < count; ++i) parent[i] = i;
  auto find = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (size_t i = k; i < links.size(); ++i) parent[find(links[i].a)] = find(links[i].b);
  label.assign(count, 0);
  std::vector<size_t> roots;
  for (size_t i = 0; i < count; ++i) {
    const size_t root = find(i);
    const auto it = std::find(roots.begin(), roots.end(), root);
    label[i] = static_cast<size_t>(it - roots.begin());
    if (it == roots.end()) roots.push_back(root);
  }
  return roots.size();
}

// The cut at the largest jump between successive links (of the kColourMaxCuts longest)
// that keeps every number's templates in one group and two templates or more in each.
struct Cut {
  std::vector<size_t> label;
  size_t groups = 0;
  double gap = 0.0;
};
Cut best_cut(const std::vector<Link>& links, const std::vector<int>& numbers) {
  const size_t count = numbers.size();
  Cut best;
  for (size_t k = 1; k <= static_cast<size_t>(kColourMaxCuts) && k < links.size(); ++k) {
    if (!(links[k].d > 0.0)) break;
    const double gap = links[k - 1].d / links[k].d;
    if (!(gap > best.gap)) continue;
    std::vector<size_t> label;
    const size_t groups = groups_after_cut(links, k, count, label);
    bool ok = true;
    std::array<int, kNumbers> of{};
    of.fill(-1);
    std::vector<int> sizes(groups, 0);
    for (size_t i = 0; i < count; ++i) {
      ++sizes[label[i]];
      int& g = of[static_cast<size_t>(numbers[i])];
      if (g >= 0 && g != static_cast<int>(label[i])) ok = false;
      g = static_cast<int>(label[i]);
    }
    for (int s : sizes) ok = ok && s >= 2;
    if (!ok) continue;
    best = {std::move(label), groups, gap};
  }
  return best;
}

// The groups' centres, their separations, the templates' largest spread and the margin.
void measure_groups(TemplateLibrary::Colours& c, const Cut& cut, const std::vector<std::array<double, 2>>& sig,
                    double headroom) {
  c.centre.assign(cut.groups, {0.0, 0.0});
  std::vector<int> sizes(cut.groups, 0);
  for (size_t i = 0; i < sig.size(); ++i) {
    c.centre[cut.label[i]][0] += sig[i][0];
    c.centre[cut.label[i]][1] += sig[i][1];
    ++sizes[cut.label[i]];
  }
  for (size_t g = 0; g < cut.groups; ++g)
    for (auto& v : c.centre[g]) v /= sizes[g];
  c.separation.assign(cut.groups, std::numeric_limits<double>::infinity());
  for (size_t g = 0; g < cut.groups; ++g)
    for (size_t h = 0; h < cut.groups; ++h)
      if (h != g) c.separation[g] = std::min(c.separation[g], chroma_distance(c.centre[g], c.centre[h]));
  c.spread = 0.0;
  for (size_t i = 0; i < sig.size(); ++i)
    c.spread = std::max(c.spread, chroma_distance(sig[i], c.centre[cut.label[i]]) / c.separation[cut.label[i]]);
  c.margin = headroom * c.spread;
}

}  // namespace

void derive_colours(TemplateLibrary& lib, const MatcherOptions& options) {
  TemplateLibrary::Colours c;
  c.group.fill(-1);
  lib.colours = c;
  if (!options.colour_groups) return;
  std::vector<cv::Mat> grids;
  std::vector<int> numbers;
  if (!template_grids(lib, grids, numbers)) return;
  const size_t count = grids.size();
  if (count < static_cast<size_t>(std::max(options.min_self_reads, 4))) return;
  const cv::Mat weight = colour_weight(grids);
  std::vector<std::array<double, 2>> sig;
  sig.reserve(count);
  for (const auto& g : grids) sig.push_back(weighted_chroma(g, weight));
  const Cut cut = best_cut(spanning_links(sig), numbers);
  c.gap = cut.gap;
  if (cut.groups < 2 || !(cut.gap >= options.colour_gap)) {
    lib.colours = c;
    return;
  }
  measure_groups(c, cut, sig, options.colour_headroom);
  cv::Mat kept = weight;
  // Too wide: weighed again by where the groups found differ beyond their own templates
  // (a digit's white or a lit rim dilutes the pocket's colour by the template, not by its
  // group), where that finds the same groups.
  if (c.margin > kColourMaxMix && options.colour_between) {
    cv::Mat again = colour_weight_between(grids, cut.label, cut.groups);
    std::vector<std::array<double, 2>> resig;
    resig.reserve(count);
    for (const auto& g : grids) resig.push_back(weighted_chroma(g, again));
    const Cut recut = best_cut(spanning_links(resig), numbers);
    if (recut.groups == cut.groups && recut.label == cut.label && recut.gap >= options.colour_gap) {
      TemplateLibrary::Colours r = c;
      measure_groups(r, cut, resig, options.colour_headroom);
      screen_log()->debug("Cores da mesa pesadas de novo entre os grupos: dispersão {:.3f} (era {:.3f})", r.spread,
                          c.spread);
      if (r.margin <= kColourMaxMix) {
        c = r;
        kept = std::move(again);
      }
    }
  }
  if (c.margin <= kColourMaxMix) {
    c.derived = true;
    c.weight = kept;
    for (size_t i = 0; i < count; ++i) c.group[static_cast<size_t>(numbers[i])] = static_cast<int>(cut.label[i]);
  }
  screen_log()->debug("Cores da mesa: {} grupos, salto {:.2f}, dispersão {:.3f}{}", cut.groups, cut.gap, c.spread,
                      c.derived ? "" : " (larga demais: sem grupos)");
  lib.colours = c;
}

int capture_colour(const TemplateLibrary& lib, const RegionForms& region, int ref) {
  const auto& c = lib.colours;
  if (!c.derived || region.colour.empty() || region.colour.type() != CV_8UC3 || ref < 0 || ref >= kNumbers ||
      lib.raw[ref].empty() || lib.raw[ref][0].type() != CV_8UC3)
    return -1;
  try {
    const cv::Mat& first = lib.raw[ref][0];
    const cv::Mat img = colour_at(region.colour, first.size());
    const auto sig = weighted_chroma(
        chroma_grid(img, offset_within(colour_grey(img), colour_grey(first), kColourCaptureShift)), c.weight);
    int pick = -1;
    double least = std::numeric_limits<double>::infinity();
    for (size_t g = 0; g < c.centre.size(); ++g) {
      const double d = chroma_distance(sig, c.centre[g]) / c.separation[g];
      if (d < least) {
        least = d;
        pick = static_cast<int>(g);
      }
    }
    screen_log()->debug("Cor da captura: grupo {} a {:.3f} (margem {:.3f})", pick, least, c.margin);
    return least <= c.margin ? pick : -1;
  } catch (const cv::Exception& e) {
    screen_log()->debug("Erro ao medir a cor da captura: {}", e.what());
    return -1;
  }
}

}  // namespace kvaro::matching
