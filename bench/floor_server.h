// The floor the order routes are measured against: a bare cpp-httplib server
// with one SQLite connection (WAL, synchronous NORMAL, the same engine build)
// behind one mutex, every statement prepared once. "POST /api/v1/orders"
// reads the session and the employee by primary key, inserts the order, one
// local event and one outbox row in one BEGIN IMMEDIATE transaction;
// "POST /api/v1/orders/{id}/lines" does the same reads, touches the order,
// inserts the line, one event and one outbox row. Only those statements run
// inside the lock: the body is decoded, the ids, the clock's text, the payload
// and the answer are made before it, and binds borrow those strings.
// "GET /health" answers at once.
#pragma once

#include <filesystem>

namespace bench {

// Sessions the floor knows: "floor-session-0" … of "emp-mira".
inline constexpr int kFloorSessions = 256;

// Serves on a free loopback port, writes the port as text to port_fd, and
// runs until the process is ended. Returns only on failure (exit code).
int RunFloorServer(const std::filesystem::path& dir, int port_fd, int threads);

}  // namespace bench
