// The texts that name kinds in printing: document types, print statuses,
// printer, route and job kinds. Compared exactly unless a check says otherwise.
#pragma once

#include <string_view>

namespace tarvos::pos::domain::receipt {

// DocumentType. Print jobs take the first four; templates all seven.
inline constexpr std::string_view kDocumentPrecheck = "precheck";
inline constexpr std::string_view kDocumentCheckNonfiscal = "check_nonfiscal";
inline constexpr std::string_view kDocumentTicket = "ticket";
inline constexpr std::string_view kDocumentReport = "report";  // cash-session report
inline constexpr std::string_view kDocumentKitchenService = "kitchen_service";
inline constexpr std::string_view kDocumentAcceptance = "acceptance";
inline constexpr std::string_view kDocumentCashInOut = "cash_in_out";

bool IsPrintJobDocumentType(std::string_view type);
bool IsTemplateDocumentType(std::string_view type);

// PrintJobStatus, shared by jobs and targets; only targets are ever
// "processing" (while a worker holds the lease).
inline constexpr std::string_view kPrintStatusPending = "pending";
inline constexpr std::string_view kPrintStatusProcessing = "processing";
inline constexpr std::string_view kPrintStatusSucceeded = "succeeded";
inline constexpr std::string_view kPrintStatusFailed = "failed";

// Printer type: a raw TCP printer, or one printed through the printer agent.
inline constexpr std::string_view kPrinterTypeTCP = "tcp";
inline constexpr std::string_view kPrinterTypeUSB = "usb";

// Printer code page (empty is allowed too).
inline constexpr std::string_view kCodepageCP437 = "cp437";
inline constexpr std::string_view kCodepageCP866 = "cp866";

// Paper cut (empty is allowed too; master data fills it with "partial").
inline constexpr std::string_view kPaperCutPartial = "partial";
inline constexpr std::string_view kPaperCutFull = "full";

// Printer origin.
inline constexpr std::string_view kPrinterOriginCloud = "cloud";
inline constexpr std::string_view kPrinterOriginEdge = "edge";

// Route scope types; a section route needs a section of mode "hall_section"
// or "kitchen_workshop".
inline constexpr std::string_view kRouteScopeRestaurant = "restaurant";
inline constexpr std::string_view kRouteScopeSalesPoint = "sales_point";
inline constexpr std::string_view kRouteScopeSection = "section";
// The origin of routes made on this node.
inline constexpr std::string_view kRouteOriginEdgeOverride = "edge_override";

// What a print job prints.
inline constexpr std::string_view kSourcePrecheck = "precheck";
inline constexpr std::string_view kSourceCheck = "check";
inline constexpr std::string_view kSourceTicket = "ticket";
inline constexpr std::string_view kSourceCashSession = "cash_session";
inline constexpr std::string_view kSourcePrecheckReprint = "precheck_reprint";
inline constexpr std::string_view kSourceCheckReprint = "check_reprint";
inline constexpr std::string_view kSourceTicketReprint = "ticket_reprint";

// The printer class of jobs the print queue makes, and the template default.
inline constexpr std::string_view kPrinterClassGeneric = "generic";

// Physical binding transport and the printer agent's adapter kind.
inline constexpr std::string_view kBindingTransportUSB = "usb";
inline constexpr std::string_view kAdapterKindQuillon = "quillon";

}  // namespace tarvos::pos::domain::receipt
