// The Windows entry point: a GUI program, so no console window opens. It
// builds the application from its built-in configuration, then runs the
// event loop for the rest of the process.
#include <windows.h>

#include <string>

#include "config/identity.h"
#include "main/application.h"

namespace {

using namespace zirorez;

DWORD WINAPI build_configuration(void* out) {
  *static_cast<desktop::Builder*>(out) = entry::make_builder();
  return 0;
}

// The configuration is built on a short-lived thread of its own, with a
// stack large enough for it whatever the default, and joined at once.
desktop::Builder materialise_configuration() {
  desktop::Builder builder;
  HANDLE thread = CreateThread(nullptr, entry::configuration_stack_size, &build_configuration,
                               &builder, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    desktop::fatal_stop(ZIROREZ_PRODUCT_NAME " could not build its configuration (os error " +
                        std::to_string(GetLastError()) + ")");
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return builder;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  zirorez::entry::run_application(materialise_configuration());
}
