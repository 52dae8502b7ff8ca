/*
 * Splits a template into lines and builds the tree of blocks from them. For each line,
 * SplitControlWrappers peels the group openings off the left and the closings off the right, and
 * ParseBlock turns what remains into a block. DocumentParser keeps a stack of open groups: a block
 * goes into the innermost one, and a closed group becomes a block of its parent. Lines must be fed
 * in order, with Finish last. Parse stops at the first error and attaches a TemplateError to it.
 */
#include "tarvos/internal/platform/receipt/parser/parser.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/receipt/parser/directives.h"

namespace tarvos::platform::receipt::parser {
namespace {

using ::platform::Error;
using ::platform::Fail;
using ::platform::Quote;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimUnicodeSpace;

// Owns its text, because the expression ends up in a block that outlives the line.
struct ControlToken {
  std::string kind;  // "if" or "each"
  std::string expr;
};

// The body is a view into the line and must be used while that line's text is alive.
struct ControlWrappers {
  std::vector<ControlToken> openings;
  std::string_view body;
  std::vector<std::string_view> closings;  // kinds, left to right
};

Result<ControlWrappers> SplitControlWrappers(std::string_view line) {
  ControlWrappers out;
  std::string_view rest = TrimUnicodeSpace(line);
  for (;;) {
    std::string_view kind;
    if (rest.starts_with("{if:")) {
      kind = "if";
    } else if (rest.starts_with("{each:")) {
      kind = "each";
    } else {
      break;
    }
    size_t end = rest.find('}');
    if (end == std::string_view::npos) return Fail(fmt::format("unterminated {} directive", kind));
    // The length of the opening up to its colon: "{if:" is 2 + 2 and "{each:" is 4 + 2.
    size_t start = kind.size() + 2;
    std::string_view expr = TrimUnicodeSpace(rest.substr(start, end - start));
    if (expr.empty()) return Fail(fmt::format("empty {} directive", kind));
    out.openings.push_back({std::string(kind), std::string(expr)});
    rest = TrimUnicodeSpace(rest.substr(end + 1));
  }
  for (;;) {
    std::string_view kind;
    if (rest.ends_with("{/if}")) {
      kind = "if";
    } else if (rest.ends_with("{/each}")) {
      kind = "each";
    } else {
      break;
    }
    // Closings are peeled from the right, so each goes to the front to restore reading order:
    // "x{/each}{/if}" gives each, then if.
    out.closings.insert(out.closings.begin(), kind);
    // A closing is its kind plus the three characters of "{/" and "}".
    rest = TrimUnicodeSpace(rest.substr(0, rest.size() - kind.size() - 3));
  }
  out.body = rest;
  return out;
}

struct Frame {
  std::string kind;
  std::string expr;
  ir::Blocks blocks;
};

class DocumentParser {
 public:
  // Openings, body and closings must be handled in this order, so that in "{if:a}x{/if}" the text
  // lands inside the group.
  Status ParseLine(std::string_view line) {
    auto wrappers = SplitControlWrappers(line);
    if (!wrappers) return Fail(wrappers.error());
    for (ControlToken& token : wrappers->openings) {
      // Tested before the push, so the 33rd group open at once is refused; closed groups no longer
      // count.
      if (frames_.size() >= kMaxGroupDepth) {
        return Fail(fmt::format("groups nested deeper than {}", kMaxGroupDepth));
      }
      frames_.push_back({std::move(token.kind), std::move(token.expr), {}});
    }
    // A blank line without wrappers still gives an empty printed line, while a line of wrappers
    // alone adds nothing of its own.
    bool no_wrapper = wrappers->openings.empty() && wrappers->closings.empty();
    if (!wrappers->body.empty() || no_wrapper) {
      auto block = ParseBlock(wrappers->body);
      if (!block) return Fail(block.error());
      Append(std::move(*block));
    }
    for (std::string_view kind : wrappers->closings) {
      if (auto closed = Close(kind); !closed) return closed;
    }
    return {};
  }

  // Moves the blocks out, so the parser is spent afterwards. With several groups open, the error
  // names the innermost.
  Result<ir::Blocks> Finish() && {
    if (!frames_.empty()) {
      const Frame& open = frames_.back();
      return Fail(fmt::format("unclosed {} {}", open.kind, Quote(open.expr)));
    }
    return std::move(top_);
  }

 private:
  void Append(ir::Block block) {
    (frames_.empty() ? top_ : frames_.back().blocks).push_back(std::move(block));
  }

  Status Close(std::string_view kind) {
    if (frames_.empty()) return Fail(fmt::format("unexpected closing {}", kind));
    if (frames_.back().kind != kind) {
      return Fail(fmt::format("unexpected closing {}, expected {}", kind, frames_.back().kind));
    }
    // The frame must leave the stack before Append runs; otherwise the group would be added to
    // itself and not to its parent.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (kind == "if") {
      Append(ir::IfBlock{std::move(frame.expr), std::move(frame.blocks)});
    } else {
      Append(ir::EachBlock{std::move(frame.expr), std::move(frame.blocks)});
    }
    return {};
  }

  ir::Blocks top_;
  std::vector<Frame> frames_;
};

Error TemplateFailure(const Error& cause, int line) {
  return cause.WithDetail(std::make_shared<TemplateError>(line));
}

}  // namespace

Result<ir::Blocks> Parse(std::string_view text) {
  if (text.size() > kMaxTemplateBytes) {
    return Fail(TemplateFailure(
        Error(fmt::format("template of {} bytes exceeds the limit of {}", text.size(), kMaxTemplateBytes)), 0));
  }
  std::string normal;
  normal.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CRLF pair, and the LF is copied on the next round. A CR without an LF
    // after it stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normal.push_back(text[i]);
  }
  std::string_view rest = normal;
  // One final newline ends the last line and doesn't start another: "a\n" is one line, "a\n\n" is
  // two. Empty text still counts as one line.
  if (rest.ends_with('\n')) rest.remove_suffix(1);

  DocumentParser doc;
  int number = 1;
  for (;; ++number) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (auto parsed = doc.ParseLine(line); !parsed) {
      return Fail(TemplateFailure(Error::Wrap(parsed.error(), fmt::format("line {}: ", number)), number));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  auto blocks = std::move(doc).Finish();
  if (!blocks) return Fail(TemplateFailure(blocks.error(), 0));
  return blocks;
}

}  // namespace tarvos::platform::receipt::parser
