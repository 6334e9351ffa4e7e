// The SQLite calls of the rule on living persons: statements prepared once,
// every value bound as a parameter, never spliced into the SQL text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace gedframes {

// A prepared statement, finalized when it goes.
class SqlStatement {
 public:
  SqlStatement() = default;
  // Prepares `sql` on `db`; ok() is false when it could not be.
  SqlStatement(sqlite3* db, const char* sql);
  ~SqlStatement() { sqlite3_finalize(stmt_); }
  SqlStatement(SqlStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  SqlStatement& operator=(SqlStatement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }

  bool ok() const { return stmt_ != nullptr; }

  // Bind parameter `index` (from 1) when the statement has it. A text is
  // bound without a copy: it must stay as it is until the statement is reset.
  void bind_text(int index, std::string_view text);
  void bind_int(int index, std::int64_t value);
  // NULL for nothing.
  void bind_year(int index, std::optional<int> year);

  // One step: a row, the end, or a failure. After the end or a failure the
  // statement is reset for the next run (its bindings stay).
  enum class Step { row, done, failed };
  Step step();
  // Runs the statement to its end; false when it failed.
  bool run();
  // A column of the row the last step gave, from 0.
  std::int64_t column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
  // Ends a run that stopped at a row.
  void reset() { sqlite3_reset(stmt_); }

 private:
  bool has_parameter(int index) const {
    return stmt_ != nullptr && index <= sqlite3_bind_parameter_count(stmt_);
  }

  sqlite3_stmt* stmt_ = nullptr;
};

// Prepares and runs each statement of `script` in turn, binding each of the
// values to the parameter of its position (?1, ?2 ...) where a statement
// has it; false at the first that failed.
bool run_script(sqlite3* db, std::string_view script,
                std::initializer_list<std::int64_t> values = {});

}  // namespace gedframes
