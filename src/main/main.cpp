// The entry point: builds the application from its built-in configuration,
// then runs the event loop for the rest of the process.
#include <pthread.h>

#include <cstring>
#include <string>

#include "config/identity.h"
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
    desktop::fatal_stop(ZIROREZ_PRODUCT_NAME " could not build its configuration: " +
                        std::string(std::strerror(failure)) + " (os error " +
                        std::to_string(failure) + ")");
  }
  return builder;
}

}  // namespace

int main() { zirorez::entry::run_application(materialise_configuration()); }
