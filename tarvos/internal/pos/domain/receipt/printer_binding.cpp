/*
 * Checks a physical binding before creation and converts it to and from JSON. Checks run from
 * required texts to transport to time, and the first failure is returned as ErrInvalidOperation.
 * Decoding doesn't run them, so a binding read from JSON may still be invalid.
 */
#include "tarvos/internal/pos/domain/receipt/printer_binding.h"

#include <fmt/format.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/text.h"

namespace tarvos::pos::domain::receipt {

::platform::Status PrinterPhysicalBinding::ValidateForCreate() const {
  if (IsBlank(printer_id) || IsBlank(adapter_kind) || IsBlank(binding_ref)) {
    return ::platform::Fail(
        Errorf(ErrInvalidOperation, "printer_id, adapter_kind and binding_ref are required for a physical binding"));
  }
  // Compared without trimming or lower-casing, so " usb" fails. The message takes its value from
  // the same constant and stays in step with the comparison.
  if (transport != kBindingTransportUSB) {
    return ::platform::Fail(Errorf(
        ErrInvalidOperation, fmt::format("printer_physical_bindings.transport must be {}", kBindingTransportUSB)));
  }
  // kZeroTime is the field's default and stands for "never set", so forgetting to fill bound_at is
  // caught here.
  if (bound_at == ::platform::clock::kZeroTime) {
    return ::platform::Fail(Errorf(ErrInvalidOperation, "bound_at is required for a physical binding"));
  }
  return {};
}

wire::Json PrinterPhysicalBinding::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "printer_id", printer_id);
  wire::Put(j, "adapter_kind", adapter_kind);
  wire::Put(j, "binding_ref", binding_ref);
  wire::Put(j, "transport", transport);
  wire::PutOptional(j, "display_label", display_label);
  wire::Put(j, "bound_at", bound_at);
  wire::PutOptional(j, "bound_by_employee_id", bound_by_employee_id);
  return j;
}

::platform::Result<PrinterPhysicalBinding> PrinterPhysicalBinding::FromJSON(const wire::Json& json) {
  PrinterPhysicalBinding v;
  wire::Reader r(json, "PrinterPhysicalBinding");
  r.Field("printer_id", v.printer_id)
      .Field("adapter_kind", v.adapter_kind)
      .Field("binding_ref", v.binding_ref)
      .Field("transport", v.transport)
      .Field("display_label", v.display_label)
      .Field("bound_at", v.bound_at)
      .Field("bound_by_employee_id", v.bound_by_employee_id);
  // Read errors from the whole chain come out here, before the binding is handed over.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::receipt
