// The system's error messages as the program shows them: one line, then the
// code.
#include "base/system_error_win32.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zirorez::system_error {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Codes the system has a message for: Windows error codes and an HRESULT.
constexpr unsigned long known_codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                         ERROR_BAD_EXE_FORMAT,
                                         static_cast<unsigned long>(E_OUTOFMEMORY)};

TEST(SystemError, MessageIsOneLineWithoutLineBreak) {
  for (const unsigned long code : known_codes) {
    const std::string sentence = message(code);
    EXPECT_FALSE(sentence.empty()) << code;
    EXPECT_THAT(sentence, Not(AnyOf(HasSubstr("\r"), HasSubstr("\n"))));
  }
}

TEST(SystemError, TextIsTheMessageThenTheCode) {
  for (const unsigned long code : known_codes) {
    const std::string note = " (os error " + std::to_string(code) + ")";
    EXPECT_EQ(text(code), message(code) + note);
  }
  EXPECT_EQ(code_note(5), " (os error 5)");
}

TEST(SystemError, CodeWithoutMessageIsUnknown) {
  constexpr unsigned long unknown = 0xA0CD1234;
  EXPECT_EQ(message(unknown), "");
  EXPECT_EQ(text(unknown), "unknown error (os error 2697794100)");
}

}  // namespace
}  // namespace zirorez::system_error
