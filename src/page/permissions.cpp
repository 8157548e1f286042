#include "page/page.h"

namespace zirorez::page {

bool grants(Permission asked) {
  switch (asked) {
    // The statement analyser records nothing, notifies no one and has no
    // use for where the machine is; a page that could would reach past the
    // window (the camera, the system's location service, which asks the
    // network, the desktop's notifications).
    case Permission::camera:
    case Permission::microphone:
    case Permission::notifications:
    case Permission::geolocation:
    // The user's own paste (Ctrl+V, the Edit menu) needs no permission; a
    // script that reads the clipboard when it likes could read whatever the
    // user copied elsewhere, passwords included.
    case Permission::clipboard_read:
    // The webview keeps nothing beyond the process (private mode): storage
    // cannot be made to outlive it.
    case Permission::persistent_storage:
      return false;
    // As a browser gives them, without asking (WebView2 asks no one for
    // either): the user leaves either with Escape, and full screen hides the
    // window's menu bar while it lasts.
    case Permission::pointer_lock:
    case Permission::full_screen:
    // Each download is put to the user in the Save dialog anyway.
    case Permission::automatic_downloads:
      return true;
    case Permission::other:
      return false;
  }
  return false;
}

}  // namespace zirorez::page
