// The toolkit and engine layer as a module of its own,
// `modules/zirorez-gtk.so` beside the program, which the program loads only
// when it opens a window (see CMakeLists.txt). Private to this folder.
#pragma once

#include <cstddef>
#include <memory>

#include "base/result.h"
#include "config/identity.h"
#include "desktop/desktop.h"

namespace zirorez::desktop::gtk {

// desktop::build's work: the event loop, the menu, the asset scheme.
Result<std::unique_ptr<Runner>> build_application(Builder builder);

// What the module offers the program, under `module_entry_name`. The two
// pass C++ objects to each other, so they must come from the same build:
// the version and the size of the Builder tell a stray module from
// another build.
struct ModuleEntry {
  const char* version;
  std::size_t builder_size;
  Result<std::unique_ptr<Runner>> (*build)(Builder builder);
};

inline constexpr char module_folder[] = "modules";
inline constexpr char module_file_name[] = "zirorez-gtk.so";
inline constexpr char module_entry_name[] = "zirorez_gtk_module";

}  // namespace zirorez::desktop::gtk
