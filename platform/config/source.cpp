// Loading and reading the configuration source. The file is read with plain
// POSIX calls; nlohmann's parser is the decoder and its exceptions are caught
// here, at its boundary.
#include "platform/config/source.h"

#include "platform/text/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/config/plain_decimal.h"

namespace platform::config {
namespace {

using ::platform::text::TrimSpace;

// "no such file or directory", lower case as the rest of our messages.
std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// A missing file keeps kNotExist as its cause, so that Source::Load can recognise it through Is.
// Other failures carry only the system's message.
Error OsError(std::string_view op, const std::string& path, int err) {
  std::string prefix = std::string(op) + " " + path + ": ";
  if (err == ENOENT) return Error::Wrap(Error(kNotExist), prefix);
  return Error(prefix + ErrnoText(err));
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the reason for the failure is saved first.
      int err = errno;
      ::close(fd);
      return Fail(OsError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Serves the error message in LoadJSON, which has already dealt with null and objects; the default
// therefore stands for the numeric kinds.
std::string_view KindName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "boolean";
    default: return "number";
  }
}

using Values = std::map<std::string, std::string, std::less<>>;

// Flattens a JSON object into one text per top-level key. A document that is just null counts as
// an empty configuration, but an empty file is a parse error. A nested array or object fails the
// whole load instead of being skipped.
Result<Values> LoadJSON(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return Fail(data.error());

  // The parser would skip a byte-order mark silently; plain JSON text has none.
  if (data->starts_with("\xEF\xBB\xBF")) {
    return Fail("parse error at line 1, column 1: syntax error while parsing value - unexpected byte-order mark");
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(*data);
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (what.starts_with('[')) {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return Fail(std::string(what));
  }

  Values values;
  if (document.is_null()) return values;
  if (!document.is_object()) {
    return Fail("cannot decode a JSON " + std::string(KindName(document)) + " as a configuration object");
  }
  // The parser keeps the later of two equal keys.
  for (const auto& [key, value] : document.items()) {
    switch (value.type()) {
      // The key stays present with an empty text. Lookup then finds it, so Get returns "" and asks
      // neither the environment nor the fallback.
      case nlohmann::json::value_t::null:
        values[key] = "";
        break;
      case nlohmann::json::value_t::boolean:
        values[key] = value.get<bool>() ? "true" : "false";
        break;
      case nlohmann::json::value_t::string:
        values[key] = value.get<std::string>();
        break;
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
      case nlohmann::json::value_t::number_float: {
        // Numbers are 64-bit floats, whatever their spelling in the file.
        double number = value.get<double>();
        if (!std::isfinite(number)) return Fail("number out of range for config value " + key);
        // Integers above 2^53 may change here: 9007199254740993 is stored as 9007199254740992.
        // Writing without an exponent lets Int read large whole numbers back.
        values[key] = PlainDecimal(number);
        break;
      }
      default:
        return Fail("unsupported config value for " + key);
    }
  }
  return values;
}

}  // namespace

// The returned function asks the process at each call, so later changes to the environment are
// seen. A variable that is set but empty is passed on as a value; Lookup is what treats it as
// absent.
Environment ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer from
    // getenv.
    return std::string(value);
  };
}

Source::Source() : env_(ProcessEnvironment()) {}

Source::Source(Values values, std::string path, Environment env)
    : values_(std::move(values)), path_(std::move(path)), env_(std::move(env)) {}

Source Source::FromValues(std::map<std::string, std::string> values, Environment env) {
  // The map is rebuilt because Values has a different comparator, one that lets find take a
  // string_view without building a string.
  return Source(Values(values.begin(), values.end()), "", std::move(env));
}

Result<Source> Source::Load(std::string_view env_var, std::string_view default_path) {
  return Load(env_var, default_path, ProcessEnvironment());
}

// The path comes from the variable if that holds more than white space, otherwise from
// default_path. Which of the two it was decides below whether a missing file is an error. The
// environment is also kept in the source for later lookups.
Result<Source> Source::Load(std::string_view env_var, std::string_view default_path, Environment env) {
  std::string path;
  bool explicit_path = false;
  if (auto from_env = env(std::string(env_var))) {
    path = std::string(TrimSpace(*from_env));
    explicit_path = !path.empty();
  }
  if (!explicit_path) path = std::string(default_path);
  // Having no path is valid: the source then answers from the environment alone.
  if (TrimSpace(path).empty()) return Source(Values{}, "", std::move(env));

  auto values = LoadJSON(path);
  if (!values) {
    // A missing file is accepted only at the default path, where it means no configuration file is
    // in use. A path named in the variable must exist, and a default file that exists but cannot
    // be read or parsed still fails.
    if (!explicit_path && values.error().Is(kNotExist)) return Source(Values{}, "", std::move(env));
    return Fail(Error::Wrap(values.error(), "load config file " + path + ": "));
  }
  return Source(std::move(*values), std::move(path), std::move(env));
}

// The file wins over the environment, even with an empty text. An empty environment variable, by
// contrast, counts as absent and leads to the caller's fallback.
std::optional<std::string> Source::Lookup(std::string_view key) const {
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  if (!env_) return std::nullopt;
  auto value = env_(std::string(key));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string Source::Get(std::string_view key, std::string_view fallback) const {
  auto value = Lookup(key);
  return value ? *std::move(value) : std::string(fallback);
}

// Compares after trimming and lowering ASCII letters, so " ON " is true. Text in neither list,
// such as "maybe" or an empty value, gives the fallback and not false.
bool Source::Bool(std::string_view key, bool fallback) const {
  auto value = Lookup(key);
  if (!value) return fallback;
  std::string text(TrimSpace(*value));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "1" || text == "on" || text == "yes" || text == "true") return true;
  if (text == "0" || text == "no" || text == "off" || text == "false") return false;
  return fallback;
}

// Accepts positive whole numbers only: 0, "-5", "2.5" and values beyond 64 bits all give the
// fallback. A setting therefore cannot be turned to 0 through this method.
int64_t Source::Int(std::string_view key, int64_t fallback) const {
  auto value = Lookup(key);
  if (!value) return fallback;
  std::string_view text = TrimSpace(*value);
  // from_chars takes a minus sign but not a plus sign.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return fallback;
  }
  int64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character that is no digit without reporting an error, so "12ms"
  // would pass as 12 if the end were not compared.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return fallback;
  return number > 0 ? number : fallback;
}

}  // namespace platform::config
