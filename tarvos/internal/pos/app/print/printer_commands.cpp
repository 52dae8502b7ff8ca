// Strict wire forms of the printer screen commands.
#include "tarvos/internal/pos/app/print/printer_commands.h"

namespace tarvos::pos::app::print {

namespace {

// Shared path of the four FromJSON functions: the command starts with its defaults, the common
// meta is read, then the callback adds the command's own fields to the same reader. The callback's
// result is ignored, so a bad field can surface only through Finish.
template <class Command, class ReadFn>
::platform::Result<Command> Read(const wire::Json& j, std::string_view record, ReadFn read) {
  Command command;
  wire::Reader reader(j, record);
  command.meta.ReadFields(reader);
  read(reader, command);
  // Has to follow the last field read. On failure the partly filled command is dropped and only
  // the error leaves.
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace

::platform::Result<EdgePrinterCommand> EdgePrinterCommand::FromJSON(const wire::Json& j) {
  // No defaults are applied here: port and cpl stay optional, so later code can still tell an
  // absent port from 0.
  return Read<EdgePrinterCommand>(j, "EdgePrinterCommand", [](wire::Reader& r, EdgePrinterCommand& c) {
    r.Field("name", c.name)
        .Field("type", c.type)
        .Field("address", c.address)
        .Field("port", c.port)
        .Field("cpl", c.cpl)
        .Field("codepage", c.codepage)
        .Field("paper_cut_type", c.paper_cut_type);
  });
}

::platform::Result<UpdateEdgePrinterCommand> UpdateEdgePrinterCommand::FromJSON(const wire::Json& j) {
  // The optional members carry "absent" through to the update, which then keeps the stored value.
  return Read<UpdateEdgePrinterCommand>(j, "UpdateEdgePrinterCommand", [](wire::Reader& r, UpdateEdgePrinterCommand& c) {
    r.Field("name", c.name)
        .Field("type", c.type)
        .Field("address", c.address)
        .Field("port", c.port)
        .Field("cpl", c.cpl)
        .Field("codepage", c.codepage)
        .Field("paper_cut_type", c.paper_cut_type)
        .Field("is_active", c.is_active);
  });
}

::platform::Result<BindPrinterPhysicalDeviceCommand> BindPrinterPhysicalDeviceCommand::FromJSON(const wire::Json& j) {
  // The printer's id is not part of the body; the service takes it as a separate argument.
  return Read<BindPrinterPhysicalDeviceCommand>(
      j, "BindPrinterPhysicalDeviceCommand", [](wire::Reader& r, BindPrinterPhysicalDeviceCommand& c) {
        r.Field("adapter_kind", c.adapter_kind)
            .Field("binding_ref", c.binding_ref)
            .Field("display_label", c.display_label)
            .Field("queue_name", c.queue_name)
            .Field("driver_name", c.driver_name);
      });
}

::platform::Result<UpdatePrinterQueueCommand> UpdatePrinterQueueCommand::FromJSON(const wire::Json& j) {
  // timeout_ms is not range-checked here, so a zero or negative value passes through to whoever
  // applies the 10 s default.
  return Read<UpdatePrinterQueueCommand>(j, "UpdatePrinterQueueCommand",
                                         [](wire::Reader& r, UpdatePrinterQueueCommand& c) {
                                           r.Field("queue_name", c.queue_name)
                                               .Field("new_queue_name", c.new_queue_name)
                                               .Field("driver_name", c.driver_name)
                                               .Field("timeout_ms", c.timeout_ms);
                                         });
}

}  // namespace tarvos::pos::app::print
