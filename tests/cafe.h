// Brings a fresh corvane up with the example café, the way the black-box
// tests need it: the package pushed, the node paired, the manager logged in
// on "till-1" with the counter's print route, an employee shift and an open
// till. Also reads the database beside the running server.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/process.h"

namespace tests {

inline constexpr const char* kCafeIngestToken = "cafe-ingest-token";

// The example café's master-data package as shipped in testdata.
std::string CafePackage();

// An answer's body as JSON; a discarded value when it does not parse.
nlohmann::json Body(const httplib::Result& response);

// A POST that must answer 201 (a gtest failure naming the path otherwise);
// its body as JSON, a null value without an answer.
nlohmann::json Created(httplib::Client& client, const httplib::Headers& headers, const std::string& path,
                       const std::string& body);

// corvane's JSON log lines on standard output with this message.
std::vector<nlohmann::json> Logs(const Process& corvane, const std::string& msg);

// The environment of a corvane on 127.0.0.1:port working in dir.
std::map<std::string, std::string> CafeEnv(int port);
// Starts corvane in workdir and waits until "/health" answers.
bool StartAndWait(std::optional<Process>& corvane, const std::map<std::string, std::string>& env,
                  const std::string& workdir, int port);

// The manager's identity headers, or nullopt (with a gtest failure) when a
// step of the bring-up failed. With a printer port the café's printers stand
// on 127.0.0.1 at that port instead of their addresses in the package.
std::optional<httplib::Headers> OpenCafeDay(httplib::Client& client, int printer_port = 0);
// The same day on a node that already holds the café and is paired as node:
// the login, the print route, the shift and the till.
std::optional<httplib::Headers> OpenTill(httplib::Client& client, const std::string& node);

// The first column of the first row of sql, -1 when it cannot be read.
int64_t QueryInt(const std::string& db_path, const std::string& sql);
std::string QueryText(const std::string& db_path, const std::string& sql);

}  // namespace tests
