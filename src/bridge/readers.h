// How many hand-offs have their reader thread at work. Private to bridge/.
#pragma once

namespace zirorez::bridge::readers {

// A hand-off's reader starts or resumes work (examining, reading, encoding,
// sending), or stops it (waiting for the page, or done). Any thread.
void busy();
void idle();

// Waits until no reader is at work: each has sent what it could and waits
// for the page's answer, or has ended. For the tests, which play the page.
void wait_until_idle();

}  // namespace zirorez::bridge::readers
