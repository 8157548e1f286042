// The entry point: builds the application from its built-in configuration,
// then runs the event loop for the rest of the process.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "config/config.h"
#include "desktop/desktop.h"
#include "shell/shell.h"

namespace {

using namespace zirorez;

// The stack of the thread that builds the configuration.
constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

desktop::Builder make_builder() {
  desktop::Builder builder;
  builder.identifier = std::string(config::identifier);
  builder.product_name = std::string(config::product_name);
  builder.version = std::string(config::version);
  builder.menu = &shell::standard_menu;
  builder.setup = &shell::setup_shell;
  builder.assets = &config::serve_asset;
  return builder;
}

void* build_configuration(void* out) {
  *static_cast<desktop::Builder*>(out) = make_builder();
  return nullptr;
}

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The configuration is built on a short-lived thread of its own, with a
// stack large enough for it whatever the platform's default, and joined at
// once.
desktop::Builder materialise_configuration() {
  desktop::Builder builder;
  pthread_attr_t attributes;
  int failure = pthread_attr_init(&attributes);
  if (failure == 0) failure = pthread_attr_setstacksize(&attributes, configuration_stack_size);
  pthread_t thread;
  if (failure == 0) failure = pthread_create(&thread, &attributes, &build_configuration, &builder);
  if (failure == 0) failure = pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    stop("zirorez could not build its configuration: " + std::string(std::strerror(failure)) +
         " (os error " + std::to_string(failure) + ")");
  }
  return builder;
}

}  // namespace

int main() {
  auto runner = desktop::build(materialise_configuration());
  if (!runner) stop("zirorez could not open its window: " + runner.error().text);
  int status = runner.value()->run(&shell::on_run_event);
  // The supervisor thread is detached and may still be winding down; the
  // process ends here without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
