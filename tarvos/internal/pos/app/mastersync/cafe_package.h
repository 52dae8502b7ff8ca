// Test code: the example café package under testdata/, as text and decoded
// the way the ingest route hands it to the master-data service.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tarvos/internal/pos/app/mastersync/package.h"

namespace tarvos::pos::app::mastersync::testing {

inline std::string CafePackageText() {
  const char* root = std::getenv("POS_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/testdata/master-data/example-restaurant.json");
  EXPECT_TRUE(in) << "the example café package is missing";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline ApplyMasterDataCommand CafePackage() {
  auto package = wire::Unmarshal<ApplyMasterDataCommand>(CafePackageText());
  EXPECT_TRUE(package) << package.error().Text();
  if (!package) return {};
  package->meta.origin = std::string(shared::kOriginCloudSync);
  return *package;
}

}  // namespace tarvos::pos::app::mastersync::testing
