// For the tests' own isolation only; the program never calls this.
#pragma once

namespace zirorez::shell::testing {

// Forgets the failure text kept for the start page.
void forget_failure();

}  // namespace zirorez::shell::testing
