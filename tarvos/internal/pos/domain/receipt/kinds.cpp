/*
 * Decides which document types print jobs and templates accept, by exact comparison.
 */
#include "tarvos/internal/pos/domain/receipt/kinds.h"

namespace tarvos::pos::domain::receipt {

bool IsPrintJobDocumentType(std::string_view type) {
  return type == kDocumentPrecheck || type == kDocumentCheckNonfiscal || type == kDocumentTicket ||
         type == kDocumentReport;
}

bool IsTemplateDocumentType(std::string_view type) {
  // Building on the job check keeps each printable job type valid for templates too.
  return IsPrintJobDocumentType(type) || type == kDocumentKitchenService || type == kDocumentAcceptance ||
         type == kDocumentCashInOut;
}

}  // namespace tarvos::pos::domain::receipt
