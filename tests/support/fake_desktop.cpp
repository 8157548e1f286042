#include "fake_desktop.h"

#include <deque>
#include <utility>

namespace zirorez::fake {

// ---------------------------------------------------------------- window ----

FakeWindow::FakeWindow(desktop::WindowOptions options) : options_(std::move(options)) {}

bool FakeWindow::eval(std::string script) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    scripts_.push_back(std::move(script));
  }
  changed_.notify_all();
  return true;
}

bool FakeWindow::eval_then(std::string script, ScriptDone done) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    scripts_.push_back(std::move(script));
    waiting_.emplace_back(scripts_.size() - 1, std::move(done));
  }
  changed_.notify_all();
  return true;
}

std::size_t FakeWindow::complete_scripts(const Page& page) {
  std::size_t answered = 0;
  for (;;) {
    std::string script;
    ScriptDone done;
    {
      const std::lock_guard lock(mutex_);
      if (closed_) waiting_.clear();
      if (waiting_.empty()) return answered;
      script = scripts_[waiting_.front().first];
      done = std::move(waiting_.front().second);
      waiting_.pop_front();
    }
    done(*this, page(script));
    ++answered;
  }
}

bool FakeWindow::navigate(const url::Url& target) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    navigations_.push_back(target);
  }
  changed_.notify_all();
  return true;
}

bool FakeWindow::set_allowed_addresses(page::AllowedAddresses allowed) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    allowed_addresses_changes_.push_back({std::move(allowed), navigations_.size()});
  }
  changed_.notify_all();
  return true;
}

void FakeWindow::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool FakeWindow::is_closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<std::string> FakeWindow::scripts() const {
  const std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<url::Url> FakeWindow::navigations() const {
  const std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<FakeWindow::AllowedAddressesChange> FakeWindow::allowed_addresses_changes() const {
  const std::lock_guard lock(mutex_);
  return allowed_addresses_changes_;
}

std::optional<std::string> FakeWindow::next_script(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return scripts_taken_ < scripts_.size(); })) {
    return std::nullopt;
  }
  return scripts_[scripts_taken_++];
}

std::optional<url::Url> FakeWindow::next_navigation(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return navigations_taken_ < navigations_.size(); })) {
    return std::nullopt;
  }
  return navigations_[navigations_taken_++];
}

bool FakeWindow::fire_navigation(const url::Url& target) {
  return options_.on_navigation ? options_.on_navigation(target) : true;
}

void FakeWindow::fire_page_load(const url::Url& page, desktop::LoadEvent event) {
  if (options_.on_page_load) options_.on_page_load(*this, page, event);
}

bool FakeWindow::fire_download(desktop::DownloadEvent& event) {
  return options_.on_download ? options_.on_download(*this, event) : true;
}

desktop::NewWindowResponse FakeWindow::fire_new_window(const url::Url& target,
                                                       const desktop::NewWindowFeatures& features) {
  return options_.on_new_window ? options_.on_new_window(target, features)
                                : desktop::NewWindowResponse::allow;
}

// ----------------------------------------------------------- application ----

Result<std::shared_ptr<desktop::Window>> FakeApp::create_window(desktop::WindowOptions options) {
  std::function<void()> step;
  {
    const std::lock_guard lock(mutex_);
    step = while_making_;
  }
  // Outside the lock: other threads may look for windows meanwhile.
  if (step) step();
  const std::lock_guard lock(mutex_);
  if (window_error_) return Error{*window_error_};
  auto window = std::make_shared<FakeWindow>(std::move(options));
  windows_.push_back(window);
  return std::shared_ptr<desktop::Window>(window);
}

std::shared_ptr<desktop::Window> FakeApp::get_window(std::string_view label) {
  const std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label && !window->is_closed()) return window;
  }
  return nullptr;
}

void FakeApp::while_making_windows(std::function<void()> step) {
  const std::lock_guard lock(mutex_);
  while_making_ = std::move(step);
}

Result<std::filesystem::path> FakeApp::executable_dir() {
  const std::lock_guard lock(mutex_);
  if (!executable_dir_) return Error{"unknown path"};
  return *executable_dir_;
}

void FakeApp::quit() {
  const std::lock_guard lock(mutex_);
  ++quits_;
}

void FakeApp::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  timers_.emplace_back(delay, std::move(task));
}

std::vector<std::chrono::milliseconds> FakeApp::timer_delays() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& timer : timers_) delays.push_back(timer.first);
  return delays;
}

std::size_t FakeApp::run_timers() {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
  {
    const std::lock_guard lock(mutex_);
    due = std::exchange(timers_, {});
  }
  for (auto& timer : due) timer.second();
  return due.size();
}

const page::AssetServing& FakeApp::asset_serving() const { return serving_; }

void FakeApp::set_asset_serving(page::AssetServing serving) { serving_ = std::move(serving); }

void FakeApp::set_executable_dir(std::optional<std::filesystem::path> folder) {
  const std::lock_guard lock(mutex_);
  executable_dir_ = std::move(folder);
}

void FakeApp::fail_window_creation(std::string text) {
  const std::lock_guard lock(mutex_);
  window_error_ = std::move(text);
}

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) const {
  const std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<FakeWindow>> FakeApp::windows() const {
  const std::lock_guard lock(mutex_);
  return windows_;
}

int FakeApp::quit_count() const {
  const std::lock_guard lock(mutex_);
  return quits_;
}

std::shared_ptr<FakeApp> make_app() { return std::make_shared<FakeApp>(); }

// ----------------------------------------------------------- Save dialog ----

namespace {

struct SaveDialogScript {
  std::mutex mutex;
  std::deque<std::optional<std::filesystem::path>> answers;
  std::vector<SaveDialogRequest> requests;
};

SaveDialogScript& save_dialog() {
  static SaveDialogScript script;
  return script;
}

}  // namespace

void queue_save_answer(std::optional<std::filesystem::path> answer) {
  auto& script = save_dialog();
  const std::lock_guard lock(script.mutex);
  script.answers.push_back(std::move(answer));
}

std::vector<SaveDialogRequest> save_dialog_requests() {
  auto& script = save_dialog();
  const std::lock_guard lock(script.mutex);
  return script.requests;
}

void reset_save_dialog() {
  auto& script = save_dialog();
  const std::lock_guard lock(script.mutex);
  script.answers.clear();
  script.requests.clear();
}

namespace {

std::optional<std::filesystem::path> answer_save_dialog(std::string_view title,
                                                        std::string_view suggested_name) {
  auto& script = save_dialog();
  const std::lock_guard lock(script.mutex);
  script.requests.push_back({std::string(title), std::string(suggested_name)});
  if (script.answers.empty()) return std::nullopt;
  auto answer = std::move(script.answers.front());
  script.answers.pop_front();
  return answer;
}

}  // namespace

std::optional<std::filesystem::path> FakeApp::ask_save_path(std::string_view title,
                                                            std::string_view suggested_name) {
  return answer_save_dialog(title, suggested_name);
}

void FakeApp::tell(std::string_view message) {
  const std::lock_guard lock(mutex_);
  told_.emplace_back(message);
}

std::vector<std::string> FakeApp::told() const {
  const std::lock_guard lock(mutex_);
  return told_;
}

}  // namespace zirorez::fake
