// corvane's name for the shared SQLite handle (platform/sqlite).
#pragma once

#include "tarvos/internal/platform/sqlite/database.h"
