/*
 * Builds each frame as one string and gives it to the writer in a single Write followed by Flush.
 * StartEventStream has to come first, because the headers go out with the first frame.
 */
#include "tarvos/internal/platform/http/sse.h"

#include <string>

namespace tarvos::platform::http {

bool StartEventStream(ResponseWriter& w) {
  if (!w.CanFlush()) return false;
  w.SetHeader("Content-Type", "text/event-stream");
  w.SetHeader("Cache-Control", "no-cache");
  w.SetHeader("Connection", "keep-alive");
  return true;
}

bool SendEvent(ResponseWriter& w, std::string_view type, std::string_view id, std::string_view data) {
  std::string frame = "event: ";
  frame += type;
  frame += "\nid: ";
  frame += id;
  frame += '\n';
  while (true) {
    // On the last line nl is npos and substr takes the rest, so empty data still gives one "data:
    // " line.
    size_t nl = data.find('\n');
    frame += "data: ";
    frame += data.substr(0, nl);
    frame += '\n';
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
  frame += '\n';
  return w.Write(frame) && w.Flush();
}

bool SendComment(ResponseWriter& w, std::string_view text) {
  std::string frame = ": ";
  frame += text;
  frame += "\n\n";
  return w.Write(frame) && w.Flush();
}

}  // namespace tarvos::platform::http
