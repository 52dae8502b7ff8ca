/*
 * Runs SplitStatements over a table of scripts and compares the whole list of pieces, so a lost or
 * merged piece fails its case.
 */
#include "platform/sqlite/statements.h"

#include <gtest/gtest.h>

namespace platform::sqlite {
namespace {

TEST(SplitStatementsTest, CutsWhereTheEngineSeesAStatementEnd) {
  struct Case {
    const char* name;
    std::string sql;
    std::vector<std::string> want;
  };
  // White space between two statements goes to the start of the second, hence the leading newline
  // and space in some expected texts.
  const Case cases[] = {
      {"two statements", "CREATE TABLE a (x);\nCREATE TABLE b (y);\n", {"CREATE TABLE a (x);", "\nCREATE TABLE b (y);"}},
      {"semicolon in a string", "INSERT INTO a VALUES ('x;y');", {"INSERT INTO a VALUES ('x;y');"}},
      {"comments between", "-- one;\nSELECT 1; /* two; */", {"-- one;\nSELECT 1;"}},
      {"trigger body",
       "CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2; END;",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; SELECT 2; END;"}},
      {"unfinished tail kept", "SELECT 1; SELECT", {"SELECT 1;", " SELECT"}},
      {"only comments", "-- nothing here\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitStatements(c.sql), c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform::sqlite
