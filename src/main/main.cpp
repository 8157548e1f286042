// The entry point: builds the application from its built-in configuration,
// then runs the event loop for the rest of the process.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "main/application.h"

namespace {

using namespace zirorez;

void* build_configuration(void* out) {
  *static_cast<desktop::Builder*>(out) = entry::make_builder();
  return nullptr;
}

// The configuration is built on a short-lived thread of its own, with a
// stack large enough for it whatever the platform's default, and joined at
// once.
desktop::Builder materialise_configuration() {
  desktop::Builder builder;
  pthread_attr_t attributes;
  int failure = pthread_attr_init(&attributes);
  if (failure == 0) {
    failure = pthread_attr_setstacksize(&attributes, entry::configuration_stack_size);
  }
  pthread_t thread;
  if (failure == 0) failure = pthread_create(&thread, &attributes, &build_configuration, &builder);
  if (failure == 0) failure = pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (failure != 0) {
    entry::stop("zirorez could not build its configuration: " +
                std::string(std::strerror(failure)) + " (os error " + std::to_string(failure) +
                ")");
  }
  return builder;
}

}  // namespace

namespace zirorez::entry {

void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace zirorez::entry

int main() { zirorez::entry::run_application(materialise_configuration()); }
