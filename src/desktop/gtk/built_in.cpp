// desktop::build with the toolkit and engine layer linked in, as the tests
// have it; the program loads the same layer as a module (loader.cpp).
#include "module.h"

namespace zirorez::desktop {

Result<std::unique_ptr<Runner>> build(Builder builder) {
  return gtk::build_application(std::move(builder));
}

}  // namespace zirorez::desktop
