#pragma once
// Normalised correlation (TM_CCOEFF_NORMED) of 8-bit single-channel images through
// transforms computed ahead of time.
//
// cv::matchTemplate transforms both the image and the template on every call. The
// matcher correlates one region image with every template at a few sizes: the
// region's transform is the same for every template of one size, and a template's
// transform is the same for every region of one size. Here each side is transformed
// once and the product is turned back per pair, with the same steps and arithmetic as
// OpenCV's own (the forward transforms in place, the conjugate product, the scaled
// inverse, the window sums from the image's integrals), so a score is bit for bit the
// one cv::matchTemplate gives. Only correlations that OpenCV computes in one block
// are taken this way (correlation_dft_size answers an empty size otherwise); the
// caller then calls cv::matchTemplate.
//
// Stateless functions; the structs are values, read-only once made, safe to share
// between threads.
#include <opencv2/core.hpp>

namespace kvaro {

// The transform size OpenCV uses to correlate an image of `image` size with a
// template of `templ` size, or an empty size when it would split the work into blocks
// (or the template does not fit).
cv::Size correlation_dft_size(cv::Size image, cv::Size templ);

struct TemplateSpectrum {
  cv::Size templ_size;
  cv::Size dft_size;
  cv::Mat spectrum;  // CV_32F, packed as cv::dft packs a real transform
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

// The transform of `area` (a part of an image) at dft_size.
cv::Mat area_spectrum(const cv::Mat& area, cv::Size dft_size);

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

}  // namespace kvaro
