// desktop::build for the program: loads the toolkit and engine layer, the
// module in the folder `modules` beside the executable, and builds the application with it. Until
// then the process has loaded only GLib's D-Bus and the C library, so that
// a later launch, which only hands its files over, ends long before the
// toolkit would have loaded.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "module.h"
#include "process/process.h"

namespace zirorez::desktop {

Result<std::unique_ptr<Runner>> build(Builder builder) {
  const auto folder = process::executable_dir();
  if (!folder) return Error{"the program's folder could not be found"};
  const std::filesystem::path module = *folder / gtk::module_folder / gtk::module_file_name;
  // Bound at once, so that a missing library is told here and not at its
  // first call; held for the life of the process.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return Error{"its window layer could not be loaded (" +
                 std::string(reason != nullptr ? reason : module.native()) + ")"};
  }
  using Entry = const gtk::ModuleEntry* (*)();
  void* symbol = dlsym(handle, gtk::module_entry_name);
  const gtk::ModuleEntry* entry = nullptr;
  if (symbol != nullptr) entry = reinterpret_cast<Entry>(symbol)();
  if (entry == nullptr || std::strcmp(entry->version, ZIROREZ_VERSION) != 0 ||
      entry->builder_size != sizeof(Builder)) {
    return Error{"its window layer " + module.native() + " is not of this build"};
  }
  return entry->build(std::move(builder));
}

}  // namespace zirorez::desktop
