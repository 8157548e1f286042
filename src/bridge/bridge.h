// What the shell does for the page it hosts: hands it the launch files, and
// keeps it on the backend and the start page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"
#include "url/url.h"

namespace zirorez::bridge {

// Largest launch file handed to the page, in bytes.
inline constexpr std::uintmax_t max_launch_file_size = 104'857'600;

// The files waiting for the backend's page, under their own lock.
void queue_pending_files(std::vector<std::filesystem::path> files);
std::vector<std::filesystem::path> take_pending_files();

// The page-load hook: on the first finished load of a page on the backend
// origin, hands the pending launch files to the page's multi-file input.
void hand_off_launch_files(desktop::Window& window, const url::Url& page, desktop::LoadEvent event);

// The media type named by the extension of the last component of a path
// (see final_component).
std::string_view media_type_for(const std::filesystem::path& file_name);

// RFC 4648 Base64 (standard alphabet, padded), appended to `out`.
void append_base64(std::string& out, std::string_view bytes);

// The script that gives `paths` to the page; absent when none of them could
// be read.
std::optional<std::string> hand_off_script(const std::vector<std::filesystem::path>& paths);

// Whether the backend process still runs, as far as the shell knows.
enum class BackendLife { running, ended };

// The navigation hook for a platform that serves its pages as `serving`
// does: admits the recorded backend origin (status::backend_origin) at the
// time of each navigation, the start page until a backend origin is
// recorded or once the backend has ended (status::backend_ended), and
// blob:, data: and about: pages; refuses everything else. Every page it
// admits is within what the page may reach (status::page_reach).
desktop::NavigationHook navigation_hook(desktop::AssetServing serving);
// The same rule for a platform that serves its pages as `serving` does, with
// `backend` as the recorded backend origin and `life` as the backend's.
bool allow_navigation_with(const url::Url& target, const desktop::AssetServing& serving,
                           std::optional<std::string_view> backend,
                           BackendLife life = BackendLife::running);

// The new-window hook: every request is denied.
desktop::NewWindowResponse refuse_new_window(const url::Url& target,
                                             const desktop::NewWindowFeatures& features);

}  // namespace zirorez::bridge
