// The module's one entry point, which the program's loader looks up by
// name (loader.cpp).
#include "module.h"

namespace {

constexpr zirorez::desktop::gtk::ModuleEntry this_build{
    ZIROREZ_VERSION, sizeof(zirorez::desktop::Builder), &zirorez::desktop::gtk::build_application};

}  // namespace

extern "C" __attribute__((visibility("default"))) const zirorez::desktop::gtk::ModuleEntry*
zirorez_gtk_module() {
  return &this_build;
}
