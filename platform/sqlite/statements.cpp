/*
 * Collects the script in a buffer character by character and asks sqlite3_complete at each
 * semicolon whether the buffer now ends a statement.
 */
#include "platform/sqlite/statements.h"

#include <sqlite3.h>

namespace platform::sqlite {

namespace {

// Whether text holds only white space and comments.
bool Blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(i, 2) == "/*") {
      size_t end = text.find("*/", i + 2);
      // An unclosed comment runs to the end of the text and still counts as blank.
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitStatements(std::string_view sql) {
  std::vector<std::string> out;
  std::string current;
  for (char c : sql) {
    current.push_back(c);
    if (c == ';' && sqlite3_complete(current.c_str())) {
      // The closing ";" is left out of the check, so a lone ";" gives no entry.
      if (!Blank(current.substr(0, current.size() - 1))) out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!Blank(current)) out.push_back(std::move(current));
  return out;
}

}  // namespace platform::sqlite
