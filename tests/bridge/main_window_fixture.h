// What the bridge's window tests share: a fake application with its main
// window, whose page loads hand the launch files to the page (as the
// program's do), and a folder of the test's own for the files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/readers.h"
#include "fake_desktop.h"
#include "status/status.h"

namespace zirorez::bridge {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("zirorez-" + std::string(test->test_suite_name()) + "-" + test->name() + "-" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    desktop::WindowOptions options;
    options.label = std::string(status::main_label);
    options.on_page_load = [this](desktop::Window& /*window*/, const url::Url& page,
                                  desktop::LoadEvent event) {
      hand_off_launch_files(app_, page, event);
    };
    app_ = fake::make_app();
    ASSERT_TRUE(app_->create_window(std::move(options)).ok());
    window_ = app_->window(status::main_label);
  }

  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Waits until the hand-offs under way have sent what they can and wait
  // for the page's answers: they read their files on threads of their own.
  static void settle() { readers::wait_until_idle(); }

  // Runs the application's timers, and waits for the hand-offs they start.
  std::size_t run_timers() {
    const std::size_t ran = app_->run_timers();
    settle();
    return ran;
  }

  // Fires a page load as the webview would, and waits for the hand-off it
  // starts.
  void load(const url::Url& page, desktop::LoadEvent event = desktop::LoadEvent::finished) {
    window_->fire_page_load(page, event);
    settle();
  }

  // A file of the test's folder with this content.
  std::filesystem::path write(std::string_view name, std::string_view content) {
    const std::filesystem::path path = dir_ / std::filesystem::path(std::string(name));
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

  std::filesystem::path dir_;
  std::shared_ptr<fake::FakeApp> app_;
  std::shared_ptr<fake::FakeWindow> window_;
};

}  // namespace zirorez::bridge
