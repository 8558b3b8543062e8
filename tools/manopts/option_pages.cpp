#include "option_pages.h"

#include <fmt/format.h>

namespace manopts {
namespace {

enum class Format { kRoff, kMarkdown };

// One character of text in roff: the escape character, '-' (a hyphen, not a minus, in
// options and names alike) and a control character at a line's start are escaped.
void appendRoff(std::string& out, char c) {
  const bool lineStart = out.empty() || out.back() == '\n';
  if (lineStart && (c == '.' || c == '\'')) out += "\\&";
  if (c == '\\') {
    out += "\\e";
  } else if (c == '-') {
    out += "\\-";
  } else {
    out += c;
  }
}

// The manual text of option in format. Each sentence starts a roff line, so that man sets
// a sentence space after it. An unmatched ` or * is an error naming the option.
base::Result<std::string> renderManual(const app::OptionText& option, Format format) {
  const std::string_view text = option.manual;
  std::string out;
  char open = '\0';  // the markup character of the span inside which the text is
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`' || c == '*') {
      if (open != '\0' && c != open) {
        return base::Error(fmt::format("option --{}: '{}' inside a span that '{}' opened",
                                       option.longName, c, open));
      }
      open = open == '\0' ? c : '\0';
      if (format == Format::kMarkdown) {
        out += c;
      } else {
        // \% keeps man from breaking a name or a path at a hyphen.
        out += open == '`' ? "\\fB\\%" : open == '*' ? "\\fI\\%" : "\\fR";
      }
      continue;
    }
    if (format == Format::kMarkdown) {
      if (c == '|') out += '\\';
      out += c;
    } else if (c == ' ' && open == '\0' && i > 0 && text[i - 1] == '.') {
      out += '\n';
    } else {
      appendRoff(out, c);
    }
  }
  if (open != '\0') {
    return base::Error(fmt::format("option --{}: '{}' is not closed", option.longName, open));
  }
  return out;
}

void appendRoffText(std::string& out, std::string_view text) {
  for (const char c : text) appendRoff(out, c);
}

}  // namespace

base::Result<std::string> RoffOptions(const std::vector<app::OptionText>& options) {
  std::string out;
  for (const app::OptionText& option : options) {
    out += ".TP\n";
    if (option.shortName != '\0') {
      out += "\\fB\\-";
      appendRoffText(out, std::string_view(&option.shortName, 1));
      out += "\\fR";
      if (option.argName != nullptr) {
        out += " \\fI";
        appendRoffText(out, option.argName);
        out += "\\fR";
      }
      out += ", ";
    }
    out += "\\fB\\-\\-";
    appendRoffText(out, option.longName);
    out += "\\fR";
    if (option.argName != nullptr) {
      out += "=\\fI";
      appendRoffText(out, option.argName);
      out += "\\fR";
    }
    out += '\n';
    base::Result<std::string> manual = renderManual(option, Format::kRoff);
    if (!manual) return manual.error();
    out += *manual;
    out += '\n';
  }
  return out;
}

base::Result<std::string> MarkdownOptions(const std::vector<app::OptionText>& options) {
  std::string out = "| option | |\n|---|---|\n";
  for (const app::OptionText& option : options) {
    const std::string arg = option.argName != nullptr ? option.argName : "";
    std::string names;
    if (option.shortName != '\0') {
      names = fmt::format("`-{}{}{}`, ", option.shortName, arg.empty() ? "" : " ", arg);
    }
    names += fmt::format("`--{}{}{}`", option.longName, arg.empty() ? "" : "=", arg);
    base::Result<std::string> manual = renderManual(option, Format::kMarkdown);
    if (!manual) return manual.error();
    out += fmt::format("| {} | {} |\n", names, *manual);
  }
  return out;
}

base::Result<std::string> ReplaceBetweenMarkers(std::string_view text, std::string_view block) {
  // The position of the line that is marker, whole, from from on; npos when there is none.
  const auto findLine = [&](std::string_view marker, std::size_t from) {
    for (std::size_t at = text.find(marker, from); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
      const bool starts = at == 0 || text[at - 1] == '\n';
      const std::size_t end = at + marker.size();
      if (starts && (end == text.size() || text[end] == '\n')) return at;
    }
    return std::string_view::npos;
  };
  const std::size_t begin = findLine(kReadmeBegin, 0);
  if (begin == std::string_view::npos) {
    return base::Error(fmt::format("no line '{}'", kReadmeBegin));
  }
  const std::size_t blockBegin = begin + kReadmeBegin.size() + 1;
  const std::size_t end =
      blockBegin > text.size() ? std::string_view::npos : findLine(kReadmeEnd, blockBegin);
  if (end == std::string_view::npos) {
    return base::Error(fmt::format("no line '{}' after '{}'", kReadmeEnd, kReadmeBegin));
  }
  std::string out(text.substr(0, blockBegin));
  out += block;
  out += text.substr(end);
  return out;
}

}  // namespace manopts
