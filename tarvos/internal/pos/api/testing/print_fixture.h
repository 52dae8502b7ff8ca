// Test fixture: the example café with its counter printer routed for the
// sales point and the café room, the day opened by Mira, and a sale that
// leaves a precheck, a check and one QR ticket per workshop seat to print.
#pragma once

#include <string>
#include <vector>

#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/app/print/print_context.h"
#include "tarvos/internal/pos/domain/receipt/print_job.h"

namespace tarvos::pos::api::testing {

struct CafeSale {
  std::string order_id;
  std::string precheck_id;
  std::string check_id;
  int64_t total = 0;
};

class PrintFixture : public CafeFixture {
 protected:
  void SetUp() override {
    CafeFixture::SetUp();
    if (HasFatalFailure()) return;
    cash_session_id_ = OpenDay(5000);
  }

  // Two espressos, a cappuccino with oat drink and `seats` workshop seats at
  // the window table, billed and paid by card in one go.
  CafeSale Sell(int seats) {
    CafeSale sale;
    sale.order_id = Created("/api/v1/orders", R"({"table_id":"table-window-1","guest_count":2})").value("id", "");
    const std::string lines = "/api/v1/orders/" + sale.order_id + "/lines";
    Created(lines, R"({"menu_item_id":"menu-espresso","quantity":2})");
    Created(lines, R"({"menu_item_id":"menu-cappuccino","quantity":1,"selected_modifiers":)"
                   R"([{"modifier_group_id":"mg-milk","modifier_option_id":"mo-oat-drink","quantity":1}]})");
    for (int i = 0; i < seats; i++) Created(lines, R"({"menu_item_id":"menu-latte-art-workshop","quantity":1})");
    auto precheck = Created("/api/v1/orders/" + sale.order_id + "/precheck", "{}");
    sale.precheck_id = precheck.value("id", "");
    sale.total = precheck.value("total", int64_t{0});
    auto card = Created("/api/v1/prechecks/" + sale.precheck_id + "/payments",
                        R"({"method":"card","amount":)" + std::to_string(sale.total) + R"(,"currency":"EUR"})");
    sale.check_id = card["print_confirmation"].value("check_id", "");
    EXPECT_FALSE(sale.check_id.empty()) << card.dump();
    return sale;
  }

  // The stored jobs, oldest first.
  std::vector<::tarvos::pos::domain::receipt::PrintJob> Jobs() {
    std::vector<::tarvos::pos::domain::receipt::PrintJob> jobs;
    auto rows = db_->Query(ctx_, "SELECT id FROM print_jobs ORDER BY created_at, rowid", {});
    EXPECT_TRUE(rows);
    if (!rows) return jobs;
    std::vector<std::string> ids;
    while (rows->Next()) {
      std::string id;
      EXPECT_TRUE(rows->Scan(id));
      ids.push_back(id);
    }
    rows->Close();
    for (const auto& id : ids) {
      auto job = repo_->GetPrintJob(ctx_, id);
      EXPECT_TRUE(job) << job.error().Text();
      if (job) jobs.push_back(*job);
    }
    return jobs;
  }

  ::tarvos::pos::app::print::PrintContextPorts ContextPorts() {
    return {*repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_};
  }

  std::string cash_session_id_;
};

}  // namespace tarvos::pos::api::testing
