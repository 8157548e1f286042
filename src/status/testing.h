// For the tests' own isolation only; the program never calls these.
#pragma once

#include <optional>
#include <string>

namespace zirorez::status::testing {

// Forgets the failure text kept for the start page.
void forget_failure();

// The failure text kept for the start page, if any.
std::optional<std::string> kept_failure();

// Forgets the recorded backend origin (the old text is kept alive, since a
// reader may still hold it).
void forget_backend_origin();

// Forgets that the backend has ended.
void forget_backend_ended();

// Forgets that the main window has been handed over to the backend.
void forget_hand_over();

// Forgets that the backend's page was given up.
void forget_page_given_up();

}  // namespace zirorez::status::testing
