#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "base/result.h"

namespace manopts {

// The man pages' OPTIONS entries: for each option a tagged paragraph (.TP) with its names
// and its manual text, one sentence a line. `literal` is set in bold, *placeholder* in
// italics; roff's special characters are escaped.
base::Result<std::string> RoffOptions(const std::vector<app::OptionText>& options);

// The README's table of options (Markdown, its header row first): the names in code
// spans, and the manual text with `literal` and *placeholder* as they are.
base::Result<std::string> MarkdownOptions(const std::vector<app::OptionText>& options);

// The marker lines that enclose the table in the README.
inline constexpr std::string_view kReadmeBegin =
    "<!-- The options, made from src/app/options.cpp: fbdash-manopts --readme README.md -->";
inline constexpr std::string_view kReadmeEnd = "<!-- End of the options -->";

// text with the lines between the kReadmeBegin and kReadmeEnd lines replaced by block
// (whole lines, ending in a newline). An error when either marker line is missing or
// they are out of order.
base::Result<std::string> ReplaceBetweenMarkers(std::string_view text, std::string_view block);

}  // namespace manopts
