// Receipt printers, from the cloud or created on this node. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::receipt {

// A receipt printer.
struct Printer {
  std::string id;
  std::string restaurant_id;
  std::string name;
  // "tcp" or "usb".
  std::string type;
  // Host or IP address of a TCP printer.
  std::string address;
  // TCP port.
  std::optional<int> port;
  std::string codepage;
  std::string paper_cut_type;
  // Characters per line: 32, 42, 48, 56 or 80.
  int cpl = 0;
  bool is_active = false;
  // "cloud" or "edge".
  std::string origin;
  // Version of the cloud record; 0 for a printer made on the node.
  int64_t cloud_version = 0;
  // A version of the cloud record that master data takes as the cloud version
  // when cloud_version is 0. Not stored.
  int64_t version = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<Printer> FromJSON(const wire::Json& json);

  // Type, code page and paper cut are compared trimmed and lower-cased; the
  // record is left as it is.
  ::platform::Status Validate() const;
};

}  // namespace tarvos::pos::domain::receipt
