// The JSON console handler: one object per line, built-in keys first, then the
// attributes in order as they are (blank texts included, empty values null).
#include "tarvos/internal/platform/logging/handler.h"

namespace tarvos::platform::logging {
namespace {

void AppendValue(std::string& out, const Value& value) {
  struct Visitor {
    std::string& out;
    void operator()(std::monostate) const { out.append("null"); }
    void operator()(const std::string& s) const { AppendJSONString(out, s); }
    void operator()(int64_t i) const { AppendInt(out, i); }
    void operator()(double d) const {
      std::string text = FormatJSONFloat(d);
      // JSON has no NaN or infinity: those go out as strings.
      if (text == "NaN" || text == "+Inf" || text == "-Inf") {
        AppendJSONString(out, text);
      } else {
        out.append(text);
      }
    }
    void operator()(bool b) const { out.append(b ? "true" : "false"); }
  };
  std::visit(Visitor{out}, value);
}


}  // namespace

void FormatJSONLineInto(const Record& record, std::string& out) {
  out.clear();
  out.reserve(kLineReserve);  // a request's line grows past the doubling steps at once
  out.append("{\"time\":");
  AppendJSONString(out, FormatTime(record.time));
  out.append(",\"level\":");
  AppendJSONString(out, LevelName(record.level));
  out.append(",\"msg\":");
  AppendJSONString(out, record.message);
  for (const Attr& attr : record.attrs) {
    out.push_back(',');
    AppendJSONString(out, attr.key);
    out.push_back(':');
    AppendValue(out, attr.value);
  }
  out.append("}\n");
}

std::string FormatJSONLine(const Record& record) {
  std::string out;
  FormatJSONLineInto(record, out);
  return out;
}

std::shared_ptr<Handler> NewJSONHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min) {
  return NewLineHandler(std::move(sink), min, FormatJSONLineInto);
}

}  // namespace tarvos::platform::logging
