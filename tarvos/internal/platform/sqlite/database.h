// corvane's name for the shared SQLite handle (platform/sqlite): the gate,
// migrations and backup of this directory work on it.
#pragma once

#include "platform/sqlite/database.h"

namespace tarvos::platform::sqlite {

using ::platform::Context;
using ::platform::Error;
using ::platform::Result;
using ::platform::Status;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Conn;
using ::platform::sqlite::Database;
using ::platform::sqlite::EngineError;
using ::platform::sqlite::kNoRows;
using ::platform::sqlite::Row;
using ::platform::sqlite::Rows;
using ::platform::sqlite::Runner;
using ::platform::sqlite::Value;

}  // namespace tarvos::platform::sqlite
