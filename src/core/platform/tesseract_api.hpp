#pragma once
// Tesseract's C functions, taken from the library loaded on first use.
//
// The program is not linked against libtesseract: the library and its long chain
// (leptonica, curl, gnutls, ICU, libarchive, ...) run constructors and take
// several megabytes at load, and most runs read no text. The library is opened
// through tesseract_library() the first time a reader needs it, and every
// function below is looked up then, at once.
//
// Thread contract: any thread; the table is built once and never changes.
#include <tesseract/capi.h>

namespace kvaro {

struct TesseractApi {
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&TessBaseAPISetImage) set_image = nullptr;
  decltype(&TessBaseAPISetSourceResolution) set_source_resolution = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessResultIteratorDelete) iterator_delete = nullptr;
  decltype(&TessResultIteratorGetPageIterator) iterator_page = nullptr;
  decltype(&TessResultIteratorNext) iterator_next = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) iterator_text = nullptr;
  decltype(&TessResultIteratorConfidence) iterator_confidence = nullptr;
  decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
  // The OpenMP runtime's omp_set_max_active_levels, found through the library (it
  // comes with it); null for a library built without OpenMP.
  void (*set_max_active_levels)(int) = nullptr;
};

// Whether Tesseract can be used, without loading it where that can be told: true
// when the library is already loaded or its file lies in a folder the dynamic
// loader searches. Otherwise (switched off through KVARO_DISABLE_OPTIONAL_LIBS, or
// not in those folders) the answer is tesseract_library()'s probe, which logs the
// degrade message when the library is missing. A library that is found but then
// fails to load fails the first read instead: that read answers no number.
bool tesseract_installed();

// The loaded library's functions, loading it on the first call. Throws
// LibraryUnavailable when the library cannot be loaded or lacks one of them;
// nothing is kept then, so the next call tries again.
const TesseractApi& tesseract_api();

}  // namespace kvaro
