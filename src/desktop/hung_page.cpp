/*
 * Supplies the fixed wording for asking about an unresponsive page: title, explanation, and the
 * two button labels.
 */
#include "desktop/desktop.h"

namespace zirorez::desktop {

HungPageQuestion hung_page_question() {
  return {"Page not responding",
          "The page has stopped responding.\n\n"
          "You can wait for it to respond, or reload it. What the page has not saved is lost "
          "when it reloads.",
          "Wait", "Reload"};
}

}  // namespace zirorez::desktop
