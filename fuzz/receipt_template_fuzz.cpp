// Random receipt templates through the parser and the engine, built with the
// address and undefined-behaviour sanitizers. Bounded by time or iterations;
// CTest runs it for a few seconds:
//   build/fuzz/receipt_template_fuzz --seconds 3 [--seed N] [--iterations N]
// Any crash, sanitizer report or broken invariant exits non-zero and prints
// the seed and the input that caused it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvos/internal/platform/receipt/engine/engine.h"
#include "tarvos/internal/platform/receipt/parser/parser.h"

namespace receipt = tarvos::platform::receipt;

namespace {

// Pieces the language is made of, so random text reaches deep into the parser
// instead of stopping at the first byte.
constexpr std::string_view kTokens[] = {
    "{if:", "{each:", "{/if}", "{/each}", "{a:", "{w:", "{f:", "{b}", "{s:", "{qr:", "size=", "{barcode:",
    "{image:", "{cut}", "{cut:partial}", "{drawer}", "---", "{{", "}}", "{{.", "|money", "|x", "{", "}", ":",
    ",", "**", "\t", "\n", "\r\n", "\r", " ", "left", "right", "center", "auto", "12", "0", "-1", "9",
    "99999999999999999999", "double", "smaller", "normal", "ean13", "code39", "lines", "name", "total_minor",
    "value", "is_copy", "taxes", "currency_code", "QUJD", "==", "8x2:", "\xc2\xa0", "\xff", "\xe2\x80\x83", "x"};

// Whole templates for RandomTemplate to damage. Between them they hold nested loops, a condition,
// column widths, money text, both codes, an image, a cut and the drawer, so a few edits land
// inside constructs that random pieces seldom complete.
constexpr std::string_view kSeedTemplates[] = {
    "{a:center}{f:double}**{{.restaurant_name}}**\n---\n{each:lines}\n{w:auto,10}{a:left,right}{{.quantity}} x "
    "{{.name}}\t{{.total_minor|money}}\n{each:modifiers}  + {{.name}}{/each}\n{/each}\n{if:is_copy}{a:center}"
    "{{.copy_marker}}{/if}\n{s:2}\n{cut:partial}\n",
    "{a:center}{qr:size=6:{{.qr_payload}}}\n{barcode:code39:{{.ticket_number}}}\n{image:8x2://8=}\n{drawer}\n",
};

// Three draws in ten (mode 0 to 2) mutate a seed template; the rest join random pieces. Each
// choice comes from rng, so within one build a seed repeats the same inputs.
std::string RandomTemplate(std::mt19937_64& rng) {
  std::string out;
  std::uniform_int_distribution<int> mode(0, 9);
  if (mode(rng) < 3) {
    // Mutate a real template: cut, splice and flip bytes.
    out = kSeedTemplates[rng() % std::size(kSeedTemplates)];
    int edits = 1 + static_cast<int>(rng() % 8);
    // Erasing can empty the text, and the modulo by out.size() below needs at least one byte, so
    // the loop stops early then.
    for (int i = 0; i < edits && !out.empty(); ++i) {
      size_t at = rng() % out.size();
      switch (rng() % 4) {
        // erase clamps the count to what is left: at the last byte, a count of 4 removes one.
        case 0: out.erase(at, 1 + rng() % 4); break;
        case 1: out.insert(at, kTokens[rng() % std::size(kTokens)]); break;
        case 2: out[at] = static_cast<char>(rng()); break;
        // substr makes its own copy of 0 to 15 bytes before the insert, so splicing the text into
        // itself does not read from a buffer that is being moved.
        default: out.insert(at, out.substr(rng() % out.size(), rng() % 16)); break;
      }
    }
    return out;
  }
  // 0 to 63 pieces; zero gives the empty template, which is an input worth trying too.
  size_t pieces = rng() % 64;
  for (size_t i = 0; i < pieces; ++i) {
    // About one piece in eight is a raw byte, which may be NUL or break a UTF-8 sequence.
    if (rng() % 8 == 0) {
      out.push_back(static_cast<char>(rng()));
    } else {
      out += kTokens[rng() % std::size(kTokens)];
    }
  }
  return out;
}

// Built on the first call and shared by every later render. The values are awkward on purpose:
// totals at both ends of int64, modifiers that are a text and a null beside an object, and a name
// that is a list at the root but a text inside lines.
const receipt::engine::Value& Data() {
  static const receipt::engine::Value data =
      receipt::engine::FromJSON(nlohmann::json::parse(R"({
        "restaurant_name": "Café", "is_copy": true, "copy_marker": "COPY", "currency_code": "rub",
        "total_minor": -9223372036854775808, "qr_payload": "Q", "ticket_number": "T1", "value": 1.5,
        "lines": [{"name": "Tea", "quantity": 2, "total_minor": 500, "modifiers": [{"name": "Milk"}, "x", null]},
                  {"name": "Cake", "quantity": 1, "total_minor": 9223372036854775807, "modifiers": []}],
        "taxes": [{"name": "VAT", "amount_minor": 1}], "name": [1, 2, 3]})"))
          .value();
  return data;
}

// Looks at the given list only and does not descend into blocks. Conditions and loops must have
// been replaced by their content once a template is rendered.
bool NoGroups(const receipt::ir::Blocks& blocks) {
  for (const auto& b : blocks) {
    if (std::holds_alternative<receipt::ir::IfBlock>(b) || std::holds_alternative<receipt::ir::EachBlock>(b)) {
      return false;
    }
  }
  return true;
}

// Does not return. The input is printed as an ASCII JSON string; the replace handler keeps dump
// from throwing on invalid UTF-8, but it also means such bytes are not shown as they were. The
// seed and iteration are the exact way back to them.
void Fail(uint64_t seed, uint64_t iteration, const std::string& input, const char* what) {
  std::fprintf(stderr, "invariant broken (%s) at seed %llu iteration %llu; input %s\n", what,
               static_cast<unsigned long long>(seed), static_cast<unsigned long long>(iteration),
               nlohmann::json(input).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
  std::exit(1);
}

void Check(uint64_t seed, uint64_t iteration, const std::string& input) {
  auto parsed = receipt::parser::Parse(input);
  if (!parsed && parsed.error().As<receipt::parser::TemplateError>() == nullptr) {
    Fail(seed, iteration, input, "parse error without its template detail");
  }
  // Inputs that already hold a CR are left out, because adding another would change their meaning:
  // "a\r\n" would become "a\r\r\n", which is no longer a plain change of line ends.
  if (input.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : input) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    auto windows = receipt::parser::Parse(crlf);
    // Both parses must succeed with equal blocks or both must fail; the two errors are not
    // compared with each other.
    if (parsed.has_value() != windows.has_value() || (parsed && *parsed != *windows)) {
      Fail(seed, iteration, input, "CR LF line ends parse differently");
    }
  }
  auto rendered = receipt::engine::Render(input, Data());
  // Checked in one direction only: a template that parses may still fail to render, and that is
  // not reported.
  if (parsed.has_value() == false && rendered.has_value()) Fail(seed, iteration, input, "render of a broken template");
  if (rendered && !NoGroups(*rendered)) Fail(seed, iteration, input, "groups left in the output");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  uint64_t iterations = UINT64_MAX;
  uint64_t seed = std::random_device{}();
  // Arguments are taken in pairs, so a last flag without a value is ignored, and an unknown flag
  // is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  // Seeded once and advanced through the whole run, so an iteration can be reached only by
  // replaying those before it. A failure at iteration 41 needs its --seed, --iterations 42 or
  // more, and enough --seconds to get there.
  std::mt19937_64 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t n = 0;
  for (; n < iterations && std::chrono::steady_clock::now() < deadline; ++n) {
    Check(seed, n, RandomTemplate(rng));
  }
  std::printf("receipt_template_fuzz: %llu inputs, seed %llu, no failure\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(seed));
  return 0;
}
