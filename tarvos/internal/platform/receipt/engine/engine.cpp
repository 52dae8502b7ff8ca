/*
 * Binds a parsed template to data in one depth-first walk. Both Render overloads make a root
 * scope, RenderWithRoot parses the text, and a Renderer appends finished blocks to one flat list.
 * A loop pushes a scope around its body and pops it afterwards, so keys resolve from the innermost
 * element out to the document. Block and byte counts run across the whole walk, and the first
 * failure ends it.
 */
#include "tarvos/internal/platform/receipt/engine/engine.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/receipt/parser/parser.h"

namespace tarvos::platform::receipt::engine {
namespace {

using ::platform::Fail;
using ::platform::Quote;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimUnicodeSpace;

// Group 1 is the key, group 2 the optional pipe. Blanks may stand before the dot but not after it,
// so "{{ .a }}" matches and "{{ . a}}" stays literal text.
const RE2& PlaceholderPattern() {
  static const RE2 pattern(R"(\{\{\s*\.([A-Za-z0-9_]+)\s*(?:\|\s*([A-Za-z0-9_]+)\s*)?\}\})");
  return pattern;
}

// Lookup returns a reference, so a miss needs a null that outlives the call.
const Value kNull;

// Scopes from the document (first) to the innermost loop element (last).
using ScopeStack = std::vector<const Scope*>;

// Walks from the innermost scope outwards and stops at the first key found, even when its value is
// null. The result points into that scope and is valid as long as the scope is. A leading dot is
// not stripped: ".yes" does not find "yes".
const Value& Lookup(const ScopeStack& scopes, std::string_view raw_key) {
  std::string_view key = TrimUnicodeSpace(raw_key);
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if (auto found = (*it)->find(key); found != (*it)->end()) return found->second;
  }
  return kNull;
}

// Signed values are clamped to 0..4 and unsigned ones capped at 4: -1 gives 0, 7 gives 4. A
// missing key, null, text or float falls back to 2.
int CurrencyMinorUnitDigits(const ScopeStack& scopes) {
  const Value& v = Lookup(scopes, "currency_minor_unit_digits");
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<int>(std::clamp<int64_t>(*i, 0, 4));
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int>(std::min<uint64_t>(*u, 4));
  return 2;
}

// A symbol that is not blank wins over the code. A code that is not text, such as 978, counts as
// blank and gives no suffix.
std::string CurrencySymbolFromScope(const ScopeStack& scopes) {
  if (auto* symbol = std::get_if<std::string>(&Lookup(scopes, "currency_symbol"))) {
    std::string_view trimmed = TrimUnicodeSpace(*symbol);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto* code = std::get_if<std::string>(&Lookup(scopes, "currency_code"));
  return CurrencySuffix(code ? std::string_view(*code) : std::string_view{});
}

class Renderer {
 public:
  Status RenderBlocks(const ir::Blocks& blocks, ScopeStack& scopes, ir::Blocks& out) {
    for (const ir::Block& block : blocks) {
      if (auto done = RenderBlock(block, scopes, out); !done) return done;
    }
    return {};
  }

 private:
  Status RenderBlock(const ir::Block& block, ScopeStack& scopes, ir::Blocks& out) {
    if (auto* text = std::get_if<ir::TextBlock>(&block)) {
      // Bound on a copy, because a loop body renders the same template block again for the next
      // element.
      ir::TextBlock copy = *text;
      for (ir::TextLine& line : copy.lines) {
        for (ir::Column& column : line.columns) {
          auto bound = RenderString(column.text, scopes);
          if (!bound) return Fail(bound.error());
          column.text = std::move(*bound);
        }
      }
      return Emit(std::move(copy), out);
    }
    if (auto* qr = std::get_if<ir::QRBlock>(&block)) {
      auto bound = RenderString(qr->payload, scopes);
      if (!bound) return Fail(bound.error());
      return Emit(ir::QRBlock{std::move(*bound), qr->size, qr->model}, out);
    }
    if (auto* barcode = std::get_if<ir::BarcodeBlock>(&block)) {
      auto bound = RenderString(barcode->data, scopes);
      if (!bound) return Fail(bound.error());
      return Emit(ir::BarcodeBlock{barcode->type, std::move(*bound), barcode->hri}, out);
    }
    if (auto* group = std::get_if<ir::IfBlock>(&block)) {
      if (!Truthy(Lookup(scopes, group->expr))) return {};
      return RenderBlocks(group->blocks, scopes, out);
    }
    if (auto* each = std::get_if<ir::EachBlock>(&block)) {
      auto* list = std::get_if<List>(&Lookup(scopes, each->key));
      // A missing key or a value that is not a list prints nothing; it is not an error.
      if (list == nullptr) return {};
      for (const Value& element : *list) {
        // Declared inside the loop so that it outlives the pointer to it on the scope stack.
        Scope scalar;
        const Scope* scope = std::get_if<Scope>(&element);
        if (scope == nullptr) {
          // A null element leaves the scope empty, so {{.value}} in the body falls through to an
          // outer scope that has the key.
          if (!std::holds_alternative<std::nullptr_t>(element)) scalar.emplace("value", element);
          scope = &scalar;
        }
        scopes.push_back(scope);
        Status done = RenderBlocks(each->blocks, scopes, out);
        // Popped before the status is checked, so the stack is balanced on failure too.
        scopes.pop_back();
        if (!done) return done;
      }
      return {};
    }
    // Image bytes count towards the same limit as text, and must be added before Emit compares the
    // total.
    if (auto* image = std::get_if<ir::ImageBlock>(&block)) bytes_ += image->data.size();
    return Emit(block, out);
  }

  // Finished blocks enter the output here, after their bytes were counted. Exactly
  // kMaxRenderedBlocks blocks and exactly kMaxRenderedTextBytes bytes still pass.
  Status Emit(ir::Block block, ir::Blocks& out) {
    if (out.size() >= kMaxRenderedBlocks) {
      return Fail(fmt::format("rendered receipt exceeds {} blocks", kMaxRenderedBlocks));
    }
    if (bytes_ > kMaxRenderedTextBytes) {
      return Fail(fmt::format("rendered receipt exceeds {} bytes", kMaxRenderedTextBytes));
    }
    out.push_back(std::move(block));
    return {};
  }

  // Copies the text between matches as it is and puts values in their place. The search runs over
  // the template text alone, so a value that itself contains "{{.x}}" is printed, not expanded.
  Result<std::string> RenderString(std::string_view text, const ScopeStack& scopes) {
    std::string out;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece groups[3];
    size_t pos = 0;
    while (pos < text.size() &&
           PlaceholderPattern().Match(input, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
      size_t start = static_cast<size_t>(groups[0].data() - text.data());
      out.append(text.substr(pos, start - pos));
      std::string_view key(groups[1].data(), groups[1].size());
      // RE2 leaves a null pointer for a group that took no part in the match, which here means no
      // pipe.
      if (groups[2].data() == nullptr) {
        out += Stringify(Lookup(scopes, key));
      } else {
        std::string_view pipe(groups[2].data(), groups[2].size());
        if (pipe != "money") return Fail(fmt::format("unsupported template pipe {}", Quote(pipe)));
        auto amount = AsInt64(Lookup(scopes, key));
        if (!amount) return Fail(fmt::format("money pipe expects integer minor units for {}", Quote(key)));
        out += FormatMoneyMinorWithProfile(*amount, CurrencyMinorUnitDigits(scopes), CurrencySymbolFromScope(scopes));
      }
      pos = start + groups[0].size();
      // Checked as it grows: one placeholder may hold a long value.
      if (bytes_ + out.size() > kMaxRenderedTextBytes) {
        return Fail(fmt::format("rendered receipt exceeds {} bytes", kMaxRenderedTextBytes));
      }
    }
    out.append(text.substr(std::min(pos, text.size())));
    // The tail is not checked against the limit here; Emit compares the total before it keeps the
    // block.
    bytes_ += out.size();
    return out;
  }

  size_t bytes_ = 0;
};

Scope RootScope(const Value& data) {
  if (auto* scope = std::get_if<Scope>(&data)) return *scope;
  Scope root;
  if (!std::holds_alternative<std::nullptr_t>(data)) root.emplace("value", data);
  return root;
}

Result<ir::Blocks> RenderWithRoot(std::string_view template_text, const Scope& root) {
  auto parsed = parser::Parse(template_text);
  if (!parsed) return Fail(parsed.error());
  ScopeStack scopes{&root};
  ir::Blocks out;
  Renderer renderer;
  if (auto done = renderer.RenderBlocks(*parsed, scopes, out); !done) return Fail(done.error());
  return out;
}

}  // namespace

// The temporary root scope lives until the whole call returns, so the pointer RenderWithRoot puts
// on the stack stays valid.
Result<ir::Blocks> Render(std::string_view template_text, const Value& data) {
  return RenderWithRoot(template_text, RootScope(data));
}

Result<ir::Blocks> Render(std::string_view template_text, const PrintContext& context) {
  return RenderWithRoot(template_text, Bind(context));
}

}  // namespace tarvos::platform::receipt::engine
