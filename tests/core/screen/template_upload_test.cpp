// The template store's switched-off upload path: no worker while it is off; turned
// on, every saved template reaches the release service fixture over TLS from the
// "TemplateUploader" thread, and the queue holds at most 200 items.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"
#include "core/screen/template_uploader.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "support/download_fixtures.hpp"
#include "support/release_service.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;

// Whether a thread of this process carries `name` (the system keeps its first 15 bytes).
bool thread_named(std::string name) {
  name = name.substr(0, 15);
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

cv::Mat digit_image(const std::string& text) {
  cv::Mat img(40, 40, CV_8UC3, cv::Scalar(20, 20, 20));
  cv::putText(img, text, {4, 30}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(240, 240, 240), 2);
  return img;
}

bool wait_for(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::system_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::system_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(TemplateUpload, OffThereIsNoWorkerOnEverySavedTemplateReachesTheServer) {
  TempDir dir;
  static TempDir log_dir;  // the capture log of the whole process
  (void)load_screen_frame(log_dir.path);
  {
    MultiScaleTemplateMatcher off(dir.path / "off");
    EXPECT_TRUE(off.save_template(7, digit_image("7"), 0.9, "ml"));
    EXPECT_FALSE(thread_named("TemplateUploader"));
  }

  ReleaseService service;
  service.trust();
  update::reset_server_client();
  {
    MatcherOptions on;
    on.upload_templates = send_template_to_server;
    MultiScaleTemplateMatcher matcher(dir.path / "on", on);
    EXPECT_TRUE(wait_for([] { return thread_named("TemplateUploader"); }));
    ASSERT_TRUE(matcher.save_template(7, digit_image("7"), 0.93, "ml+template"));
    ASSERT_TRUE(matcher.save_template(12, digit_image("12")));  // the defaults
    // A server that refuses changes nothing for the saves.
    service.set_route("POST", "/templates/upload", Answer{500, "{}"});
    ASSERT_TRUE(matcher.save_template(30, digit_image("30")));
    ASSERT_TRUE(wait_for([&] { return service.received().size() == 3; }));
    const auto got = service.received();
    EXPECT_EQ(got[0].method + " " + got[0].target,
              "POST /templates/upload?number=7&confidence=0.93&detection_method=ml%2Btemplate");
    std::ifstream file(dir.path / "on" / "num_7_0.png", std::ios::binary);
    EXPECT_EQ(got[0].body, std::string(std::istreambuf_iterator<char>(file), {}));  // the PNG as saved
    EXPECT_EQ(got[1].target, "/templates/upload?number=12&confidence=0&detection_method=template");
    EXPECT_EQ(got[2].target.rfind("/templates/upload?number=30&", 0), 0u);
  }
  EXPECT_FALSE(thread_named("TemplateUploader"));  // the matcher's end stops its worker
  update::testonly::reset();
  update::reset_server_client();
}

TEST(TemplateUpload, TheQueueHoldsTwoHundredAndTheWorkerSendsThemInOrder) {
  std::latch first_taken(1), go_on(1);
  std::mutex mutex;
  std::vector<int> sent;
  TemplateUploader uploader([&](const TemplateUploadItem& item) {
    if (item.number == -1) {
      first_taken.count_down();
      go_on.wait();
      return;
    }
    std::lock_guard lock(mutex);
    sent.push_back(item.number);
    if (item.number == 5) throw std::runtime_error("falhou");  // logged, the next goes on
  });
  uploader.start();
  ASSERT_TRUE(uploader.enqueue({-1, "x", 0.0, "template"}));
  first_taken.wait();  // the worker holds the first item
  for (int i = 0; i < static_cast<int>(TemplateUploader::kCapacity); ++i)
    ASSERT_TRUE(uploader.enqueue({i, "png", 0.5, "template"})) << i;
  EXPECT_FALSE(uploader.enqueue({999, "png", 0.5, "template"}));  // full: dropped
  EXPECT_EQ(uploader.waiting(), TemplateUploader::kCapacity);
  go_on.count_down();
  ASSERT_TRUE(wait_for([&] { return uploader.waiting() == 0; }));
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return sent.size() == TemplateUploader::kCapacity;
  }));
  std::lock_guard lock(mutex);
  for (int i = 0; i < static_cast<int>(sent.size()); ++i) EXPECT_EQ(sent[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace kvaro::test
