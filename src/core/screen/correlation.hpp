#pragma once
// Normalised correlation (TM_CCOEFF_NORMED) of 8-bit single-channel images through
// forms computed ahead of time.
//
// cv::matchTemplate transforms both the image and the template on every call. The
// matcher correlates one region image with every template at a few sizes: the
// region's form is the same for every template of one size, and a template's form is
// the same for every region of one size. Here each side is prepared once and each pair
// is then correlated in one of two ways:
// - Where the positions are few (a template slid a few pixels around its place, as the
//   matcher slides them), by the sums over the pixels themselves: 8-bit products
//   summed in 32-bit integers, exact, and the same on every processor whichever of its
//   instruction sets makes them. A score then differs from cv::matchTemplate's only by
//   the rounding of OpenCV's transforms (a few millionths).
// - Else through transforms, with the same steps and arithmetic as OpenCV's own (the
//   forward transforms in place, the conjugate product, the scaled inverse), so a
//   score is bit for bit the one cv::matchTemplate gives.
// Both take the window sums from the image's integrals. Only correlations that OpenCV
// computes in one block are prepared (correlation_dft_size answers an empty size
// otherwise); the caller then calls cv::matchTemplate.
//
// Stateless functions; the structs are values, read-only once made, safe to share
// between threads.
#include <vector>

#include <opencv2/core.hpp>

namespace kvaro {

// The transform size OpenCV uses to correlate an image of `image` size with a
// template of `templ` size, or an empty size when it would split the work into blocks
// (or the template does not fit).
cv::Size correlation_dft_size(cv::Size image, cv::Size templ);

// Whether a template of `templ` size is correlated by sums over the pixels (true) or
// through transforms (false) where the transform size is `dft_size`: by the sums
// where the transform holds few positions. Both sides of a pair ask it alike.
bool correlated_by_sums(cv::Size dft_size, cv::Size templ);

struct TemplateSpectrum {
  cv::Size templ_size;
  cv::Size dft_size;
  // CV_32F, packed as cv::dft packs a real transform; or, where correlated_by_sums,
  // the pixels laid out for the sums (CV_8SC4 or CV_16SC2, as the area's).
  cv::Mat spectrum;
  double mean = 0.0;
  double norm = 0.0;  // the template's deviation from its mean, times sqrt(area)
  bool flat = false;  // one grey level: every position scores 1, as in OpenCV
};
TemplateSpectrum template_spectrum(const cv::Mat& templ, cv::Size dft_size);

// The image's integrals (sums and squared sums, CV_64F), computed once per image.
struct ImageSums {
  cv::Mat sum, sqsum;
};
ImageSums image_sums(const cv::Mat& image);

// The transform of `area` (a part of an image) at dft_size, for templates of `templ`
// size; where correlated_by_sums, its pixels laid out for the sums the processor makes
// (CV_8UC4 or CV_16SC2).
cv::Mat area_spectrum(const cv::Mat& area, cv::Size dft_size, cv::Size templ);

// a times the conjugate of b, two spectra packed as cv::dft packs a real transform
// (CV_32F, one size): bit for bit cv::mulSpectrums(a, b, out, 0, true), without its
// checks and dispatch on every call (a read multiplies several hundred small spectra).
// Where `out` is an input or a spectrum is one row or column thick, cv::mulSpectrums
// itself.
void conj_spectrum_product(const cv::Mat& a, const cv::Mat& b, cv::Mat& out);

// The scores of the template at every position of `area`, where the area sits at
// `origin` in the image whose integrals are `sums`; `area_spec` is area_spectrum of
// it at the template's dft_size. `result` gets (area - template + 1) scores, CV_32F.
void correlate_normed(const cv::Mat& area_spec, cv::Size area_size, cv::Point origin, const ImageSums& sums,
                      const TemplateSpectrum& templ, cv::Mat& result);

// The instruction sets the sums can be made with on this processor, fastest first
// ("avx512-vnni", "avx2", "sse2", "plain": C++ alone), and the one the sums use (the
// fastest, chosen at the first use). Every one gives the same sums.
std::vector<const char*> correlation_sum_kernels();
const char* correlation_sum_kernel();
// Makes the sums with `kernel` (one of correlation_sum_kernels()) from now on: for
// tests that check each one. Not to be called while correlations run.
void use_correlation_sum_kernel(const char* kernel);

}  // namespace kvaro
