// Text from a file (metadata, names) made safe for a terminal and for a
// line-by-line layout: control characters, C1 controls and bytes that are
// not UTF-8 are written as escapes (\n, \t, \r, \\, \xNN), so a newline
// cannot break the layout and an escape sequence cannot reach the terminal.
#pragma once

#include <string>

std::string Printable(const std::string& text);
