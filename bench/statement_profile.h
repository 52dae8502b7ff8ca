// Where a load's time goes on the writer: every statement it runs, by its
// text, with calls, time and the engine's virtual-machine steps. Two
// profiles of the same load side by side show the statements whose work
// grows with the database (more steps per call), not just the slow ones.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform::sqlite {
class Database;
}

namespace bench {

class StatementProfile {
 public:
  struct Figures {
    int64_t calls = 0;
    int64_t ns = 0;
    int64_t steps = 0;
  };

  // Traces the database's writer until Stop (or destruction).
  bool Start(::platform::sqlite::Database& db);
  void Stop();
  ~StatementProfile() { Stop(); }

  std::map<std::string, Figures> Take();

  // The top statements of b by time, each with its figures in a and b.
  static void PrintSideBySide(const std::map<std::string, Figures>& a, const std::map<std::string, Figures>& b,
                              size_t top);

 private:
  static int OnTrace(unsigned kind, void* self, void* stmt, void* ns);

  ::platform::sqlite::Database* db_ = nullptr;
  std::mutex mu_;
  std::map<std::string, Figures> figures_;
};

}  // namespace bench
