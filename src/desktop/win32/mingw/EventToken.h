// WebView2.h includes "EventToken.h" as the Windows SDK spells it; MinGW-w64
// ships the same declaration as <eventtoken.h>, and a case-sensitive file
// system does not find one under the other's name. Only MinGW builds put
// this folder on the include path; MSVC finds the Windows SDK's own header.
#pragma once

#include <eventtoken.h>
