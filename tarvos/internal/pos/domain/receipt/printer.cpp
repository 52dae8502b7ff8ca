/*
 * Validates receipt printers and converts them to and from JSON. Validation stops at the first
 * broken rule and reports it as ErrInvalidOperation, so the order of the checks decides which
 * message a caller sees. The JSON methods carry values unchanged and don't validate, so a decoded
 * printer still has to go through Validate.
 */
#include "tarvos/internal/pos/domain/receipt/printer.h"

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/text.h"

namespace tarvos::pos::domain::receipt {

::platform::Status Printer::Validate() const {
  if (IsBlank(id) || IsBlank(restaurant_id) || IsBlank(name)) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt printer id, restaurant_id and name are required"));
  }
  // Works on a normalised copy: "  TCP " passes as tcp but stays "  TCP " in the record, so other
  // code comparing the type must normalise it too.
  std::string kind = LowerTrim(type);
  if (kind != kPrinterTypeTCP && kind != kPrinterTypeUSB) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt printer type must be tcp or usb"));
  }
  // Address and port matter for tcp only; a usb printer passes whatever they hold.
  if (kind == kPrinterTypeTCP) {
    if (IsBlank(address))
      return ::platform::Fail(Errorf(ErrInvalidOperation, "tcp receipt printer address is required"));
    // The presence test must come first, because dereferencing an empty optional is undefined.
    // Port 0 counts as missing.
    if (!port || *port <= 0) {
      return ::platform::Fail(Errorf(ErrInvalidOperation, "tcp receipt printer port is required"));
    }
  }
  std::string page = LowerTrim(codepage);
  // Empty is accepted here and for the cut type below, whereas an empty printer type was refused
  // above.
  if (!page.empty() && page != kCodepageCP437 && page != kCodepageCP866) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt printer codepage must be empty, cp437 or cp866"));
  }
  std::string cut = LowerTrim(paper_cut_type);
  if (!cut.empty() && cut != kPaperCutPartial && cut != kPaperCutFull) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt printer paper_cut_type must be partial or full"));
  }
  // Differs from the template widths: 42 is valid here but not for a template, and 40 the reverse.
  // The default 0 fails, so a width must be set.
  if (cpl != 32 && cpl != 42 && cpl != 48 && cpl != 56 && cpl != 80) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt printer cpl must be one of 32, 42, 48, 56, 80"));
  }
  if (cloud_version < 0) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt printer cloud_version must be non-negative"));
  }
  return {};
}

wire::Json Printer::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "name", name);
  wire::Put(j, "type", type);
  wire::PutOmitEmpty(j, "address", address);
  wire::PutOptional(j, "port", port);
  wire::Put(j, "codepage", codepage);
  wire::Put(j, "paper_cut_type", paper_cut_type);
  wire::Put(j, "cpl", cpl);
  wire::Put(j, "is_active", is_active);
  wire::PutOmitEmpty(j, "origin", origin);
  // Written even when 0, unlike version below, which disappears at 0.
  wire::Put(j, "cloud_version", cloud_version);
  wire::PutOmitEmpty(j, "version", version);
  return j;
}

::platform::Result<Printer> Printer::FromJSON(const wire::Json& json) {
  Printer v;
  wire::Reader r(json, "Printer");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("name", v.name)
      .Field("type", v.type)
      .Field("address", v.address)
      .Field("port", v.port)
      .Field("codepage", v.codepage)
      .Field("paper_cut_type", v.paper_cut_type)
      .Field("cpl", v.cpl)
      .Field("is_active", v.is_active)
      .Field("origin", v.origin)
      .Field("cloud_version", v.cloud_version)
      .Field("version", v.version);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::receipt
