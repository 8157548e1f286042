// Unicode White_Space in UTF-8 text: where the backend command is split and
// what is trimmed around the backend's address. Private to the supervisor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zirorez::supervisor {

// Whether `code_point` has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The words of `text` between runs of white space; none for text that is
// empty or all white space. Quote characters have no special meaning.
std::vector<std::string> split_at_white_space(std::string_view text);

// `text` without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace zirorez::supervisor
