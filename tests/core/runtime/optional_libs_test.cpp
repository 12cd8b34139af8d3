#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/runtime/optional_libs.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using namespace kvaro::test;

TEST(OptionalLibraries, InstalledLibrariesAreAvailableAndLoadOnFirstUse) {
  ScopedEnv none("KVARO_DISABLE_OPTIONAL_LIBS", std::nullopt);
  for (auto spec : {opencv_library_spec(), tesseract_library_spec()}) {
    OptionalLibrary lib(spec);
    EXPECT_FALSE(lib.is_loaded()) << lib.name();
    EXPECT_EQ(lib.describe(), "<LazyModule " + lib.name() + " (não carregado)>");
    EXPECT_TRUE(lib.available()) << lib.name();
    EXPECT_TRUE(lib.is_loaded());
    EXPECT_EQ(lib.describe(), "<LazyModule " + lib.name() + " (carregado)>");
  }
  OptionalLibrary tess(tesseract_library_spec());
  EXPECT_NE(::dlsym(tess.get(), "TessVersion"), nullptr);
}

TEST(OptionalLibraries, ADisabledLibraryDegradesWithItsMessage) {
  const struct {
    OptionalLibrarySpec spec;
    std::string message;
  } cases[] = {
      {opencv_library_spec(), "INFO|core.screen_capture|OpenCV não instalado - usando o caminho de imagem simples"},
      {tesseract_library_spec(),
       "INFO|core.screen_capture|Tesseract não instalado - OCR fallback desabilitado "
       "(apt-get install libtesseract5 tesseract-ocr-eng)"},
  };
  auto log = capture("core.screen_capture", Level::Info);
  ScopedEnv off("KVARO_DISABLE_OPTIONAL_LIBS", "numpy, opencv ,tesseract");
  for (const auto& c : cases) {
    OptionalLibrary lib(c.spec);
    EXPECT_FALSE(lib.available());
    EXPECT_FALSE(lib.available());  // the answer is kept: one message per probe
    EXPECT_FALSE(lib.is_loaded());
    EXPECT_THROW(lib.get(), LibraryUnavailable);
    EXPECT_EQ(log->lines().back(), c.message);
  }
  EXPECT_EQ(log->lines().size(), 2u);
}

TEST(OptionalLibraries, AMissingLibraryFailsAtEachUseAndCanBeRetried) {
  auto log = capture("Kvaro.TestOcr", Level::Info);
  std::atomic<int> loads{0};
  std::string soname = "libkvaro_ausente.so.9";
  OptionalLibrary lib({.name = "ocr",
                       .load = [&]() -> void* {
                         ++loads;
                         if (void* h = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
                         throw LibraryUnavailable(::dlerror());
                       },
                       .on_load = {},
                       .logger_name = "Kvaro.TestOcr",
                       .degrade_level = Level::Warning,
                       .degrade_message = "OCR não instalado - OCR desabilitado"});
  EXPECT_FALSE(lib.available());
  try {
    lib.get();
    FAIL() << "loaded a missing library";
  } catch (const LibraryUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("libkvaro_ausente.so.9"), std::string::npos);
  }
  EXPECT_EQ(loads.load(), 2);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"WARNING|Kvaro.TestOcr|OCR não instalado - OCR desabilitado"});

  soname = "libtesseract.so.5";  // installed meanwhile
  EXPECT_TRUE(lib.retry());
  EXPECT_TRUE(lib.available());
  EXPECT_TRUE(lib.is_loaded());
  EXPECT_EQ(log->lines().size(), 1u);  // a successful retry logs nothing
}

TEST(OptionalLibraries, AFailingCallbackLeavesItUnloadedUntilItSucceeds) {
  int callbacks = 0;
  static int handle = 0;
  OptionalLibrary lib({.name = "mouse",
                       .load = [] { return static_cast<void*>(&handle); },
                       .on_load =
                           [&](void*) {
                             if (++callbacks == 1) throw std::runtime_error("configuração falhou");
                           },
                       .logger_name = "Kvaro.TestMouse",
                       .degrade_level = Level::Info,
                       .degrade_message = "mouse não disponível"});
  EXPECT_THROW(lib.get(), std::runtime_error);
  EXPECT_FALSE(lib.is_loaded());
  EXPECT_EQ(lib.get(), &handle);
  EXPECT_EQ(lib.get(), &handle);
  EXPECT_EQ(callbacks, 2);
}

TEST(OptionalLibraries, ConcurrentFirstUseLoadsOnce) {
  std::atomic<int> loads{0}, callbacks{0};
  std::atomic<bool> configured{false};
  static int handle = 0;
  OptionalLibrary lib({.name = "lento",
                       .load =
                           [&] {
                             ++loads;
                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                             return static_cast<void*>(&handle);
                           },
                       .on_load =
                           [&](void*) {
                             ++callbacks;
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             configured = true;
                           },
                       .logger_name = "Kvaro.TestSlow",
                       .degrade_level = Level::Info,
                       .degrade_message = "-"});
  std::atomic<int> saw_unconfigured{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (lib.get() == &handle && !configured) ++saw_unconfigured;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(callbacks.load(), 1);
  EXPECT_EQ(saw_unconfigured.load(), 0);
}

}  // namespace
}  // namespace kvaro
