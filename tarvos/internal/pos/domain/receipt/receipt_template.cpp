/*
 * Validates receipt templates and converts them to and from JSON. Validation returns the first
 * broken rule as ErrInvalidOperation; it checks that the content isn't blank but doesn't parse it,
 * so a template that passes may still fail to render. Decoding doesn't validate, so callers need
 * both steps.
 */
#include "tarvos/internal/pos/domain/receipt/receipt_template.h"

#include <fmt/format.h>

#include "platform/errors/quote.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/text.h"

namespace tarvos::pos::domain::receipt {

::platform::Status Template::Validate() const {
  if (IsBlank(id)) return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt template id is required"));
  // The type is passed on untrimmed, and the message quotes it so that stray blanks show: "
  // ticket" is reported with its leading space inside the quotes.
  if (!IsTemplateDocumentType(document_type)) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, fmt::format("unsupported receipt template document_type {}",
                                                                    ::platform::Quote(document_type))));
  }
  if (IsBlank(name) || IsBlank(content)) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt template name and content are required"));
  }
  // Checked before level, so cpl 35 with level 3 reports the width. The default 0 fails for both
  // fields, so neither can be left unset.
  if (cpl != 32 && cpl != 40 && cpl != 48 && cpl != 58) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt template cpl must be one of 32, 40, 48, 58"));
  }
  if (level != 1 && level != 2) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "receipt template level must be 1 or 2"));
  }
  return {};
}

wire::Json Template::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  // A shared template has an empty restaurant_id, and its key is left out of the JSON.
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::Put(j, "document_type", document_type);
  wire::Put(j, "name", name);
  wire::Put(j, "content", content);
  wire::Put(j, "level", level);
  wire::Put(j, "cpl", cpl);
  wire::Put(j, "printer_class", printer_class);
  wire::Put(j, "is_default", is_default);
  wire::Put(j, "version", version);
  return j;
}

::platform::Result<Template> Template::FromJSON(const wire::Json& json) {
  Template v;
  wire::Reader r(json, "Template");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("document_type", v.document_type)
      .Field("name", v.name)
      .Field("content", v.content)
      .Field("level", v.level)
      .Field("cpl", v.cpl)
      .Field("printer_class", v.printer_class)
      .Field("is_default", v.is_default)
      .Field("version", v.version);
  // Wrong input noticed during the chained reads is returned here in place of the template.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::receipt
