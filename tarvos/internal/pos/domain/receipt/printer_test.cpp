/*
 * Tests printer validation and the printer's JSON form. A table row picks a valid tcp or usb base,
 * edits it and names the exact error expected, with an empty text meaning success. The JSON test
 * then checks which empty values are left out, that both version fields survive decoding, and that
 * unknown keys are refused.
 */
#include "tarvos/internal/pos/domain/receipt/printer.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::domain::receipt {
namespace {

// Valid as it stands. Code page and cut type stay empty, which Validate accepts, so rows can set
// either without first undoing a value.
Printer TCPPrinter() {
  Printer p;
  p.id = "pr1";
  p.restaurant_id = "r1";
  p.name = "Bar";
  p.type = "tcp";
  p.address = "10.0.0.5";
  p.port = 9100;
  p.cpl = 48;
  p.is_active = true;
  return p;
}

// Leaves address and port unset on purpose: its unedited row proves that they are required for tcp
// only. It also stays inactive and has no origin, which the JSON test relies on.
Printer USBPrinter() {
  Printer p;
  p.id = "pr2";
  p.restaurant_id = "r1";
  p.name = "Kitchen";
  p.type = "usb";
  p.cpl = 42;
  return p;
}

TEST(PrinterValidateTest, Cases) {
  struct Case {
    const char* name;
    // A function, not a stored printer, so each row starts from a newly built record of the type
    // it needs.
    Printer (*base)();
    void (*edit)(Printer&);
    const char* want;  // empty: valid
  };
  // Accepted spellings include "  TCP ", "CP866", " cp437" and "Full", which show both trimming
  // and case folding. The row that clears address and port together expects the address message,
  // fixing the order of those checks. Width 40 is refused here although templates accept it.
  const Case cases[] = {
      {"tcp", TCPPrinter, [](Printer&) {}, ""},
      {"usb without address and port", USBPrinter, [](Printer&) {}, ""},
      {"type upper case with blanks", TCPPrinter, [](Printer& p) { p.type = "  TCP "; }, ""},
      {"code page upper case", TCPPrinter, [](Printer& p) { p.codepage = "CP866"; }, ""},
      {"code page cp437", TCPPrinter, [](Printer& p) { p.codepage = " cp437"; }, ""},
      {"paper cut full", TCPPrinter, [](Printer& p) { p.paper_cut_type = "Full"; }, ""},
      {"paper cut partial", TCPPrinter, [](Printer& p) { p.paper_cut_type = "partial"; }, ""},
      {"cpl 42", TCPPrinter, [](Printer& p) { p.cpl = 42; }, ""},
      {"cpl 80", TCPPrinter, [](Printer& p) { p.cpl = 80; }, ""},
      {"cpl 56", USBPrinter, [](Printer& p) { p.cpl = 56; }, ""},
      {"blank id", TCPPrinter, [](Printer& p) { p.id = " "; },
       "receipt printer id, restaurant_id and name are required"},
      {"blank restaurant", TCPPrinter, [](Printer& p) { p.restaurant_id = ""; },
       "receipt printer id, restaurant_id and name are required"},
      {"blank name", TCPPrinter, [](Printer& p) { p.name = "\t"; },
       "receipt printer id, restaurant_id and name are required"},
      {"serial type", TCPPrinter, [](Printer& p) { p.type = "serial"; }, "receipt printer type must be tcp or usb"},
      {"empty type", TCPPrinter, [](Printer& p) { p.type = ""; }, "receipt printer type must be tcp or usb"},
      {"tcp blank address", TCPPrinter, [](Printer& p) { p.address = "  "; },
       "tcp receipt printer address is required"},
      {"tcp without port", TCPPrinter, [](Printer& p) { p.port.reset(); }, "tcp receipt printer port is required"},
      {"tcp port 0", TCPPrinter, [](Printer& p) { p.port = 0; }, "tcp receipt printer port is required"},
      {"tcp negative port", TCPPrinter, [](Printer& p) { p.port = -1; }, "tcp receipt printer port is required"},
      {"address before port", TCPPrinter, [](Printer& p) { p.address = "", p.port.reset(); },
       "tcp receipt printer address is required"},
      {"code page cp1251", TCPPrinter, [](Printer& p) { p.codepage = "cp1251"; },
       "receipt printer codepage must be empty, cp437 or cp866"},
      {"paper cut none", USBPrinter, [](Printer& p) { p.paper_cut_type = "none"; },
       "receipt printer paper_cut_type must be partial or full"},
      {"cpl 40 is a template width only", TCPPrinter, [](Printer& p) { p.cpl = 40; },
       "receipt printer cpl must be one of 32, 42, 48, 56, 80"},
      {"cpl 0", USBPrinter, [](Printer& p) { p.cpl = 0; }, "receipt printer cpl must be one of 32, 42, 48, 56, 80"},
      {"negative cloud version", TCPPrinter, [](Printer& p) { p.cloud_version = -1; },
       "receipt printer cloud_version must be non-negative"},
  };
  for (const auto& c : cases) {
    Printer p = c.base();
    c.edit(p);
    // Taken after the edit, so it holds the row's own spelling, such as "  TCP ", to compare with
    // after validation.
    Printer before = p;
    auto got = p.Validate();
    EXPECT_EQ(p.type, before.type) << c.name;  // left as it is
    if (std::string(c.want).empty()) {
      // got.error() is reached only if the expectation fails; on a successful result it must not
      // be called.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    // Ends the test on an unexpected success, since the next lines need an error to read.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation)) << c.name;
    EXPECT_EQ(got.error().Text(), std::string("invalid domain operation: ") + c.want) << c.name;
  }
}

// Empty and zero aren't treated alike for all keys: address, port, origin and version vanish,
// while is_active false and cloud_version 0 are written.
TEST(PrinterJSONTest, OmitsEmptyAddressAbsentPortAndZeroVersion) {
  Printer p = USBPrinter();
  p.codepage = "cp866";
  p.paper_cut_type = "partial";
  EXPECT_EQ(wire::Marshal(p.ToJSON()),
            R"({"id":"pr2","restaurant_id":"r1","name":"Kitchen","type":"usb","codepage":"cp866",)"
            R"("paper_cut_type":"partial","cpl":42,"is_active":false,"cloud_version":0})");

  // The two versions differ here, 0 and 7, to show that decoding keeps them apart and doesn't copy
  // one into the other.
  auto cloud = wire::Unmarshal<Printer>(
      R"({"id":"pr1","restaurant_id":"r1","name":"Bar","type":"tcp","address":"10.0.0.5","port":9100,)"
      R"("codepage":"","paper_cut_type":"","cpl":48,"is_active":true,"origin":"cloud","cloud_version":0,"version":7})");
  ASSERT_TRUE(cloud.has_value()) << cloud.error().Text();
  // Compares the optional directly with a number, so an absent port fails the expectation without
  // being dereferenced.
  EXPECT_EQ(cloud->port, 9100);
  EXPECT_EQ(cloud->version, 7);
  EXPECT_EQ(cloud->origin, "cloud");
  // A non-zero version is written back, the counterpart of its omission for the usb printer above.
  EXPECT_NE(wire::Marshal(cloud->ToJSON()).find("\"version\":7"), std::string::npos);

  // The key "host" isn't among the fields read, and decoding must fail with the same error kind as
  // validation.
  auto unknown = wire::Unmarshal<Printer>(R"({"id":"pr1","host":"x"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrInvalidOperation));
}

}  // namespace
}  // namespace tarvos::pos::domain::receipt
