#include "driver/living_sql.h"

#include <string>

namespace gedframes {

SqlStatement::SqlStatement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

void SqlStatement::bind_text(int index, std::string_view text) {
  if (!has_parameter(index)) return;
  // SQLite wants a pointer even for an empty text.
  sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                    static_cast<int>(text.size()), SQLITE_STATIC);
}

void SqlStatement::bind_int(int index, std::int64_t value) {
  if (has_parameter(index)) sqlite3_bind_int64(stmt_, index, value);
}

void SqlStatement::bind_year(int index, std::optional<int> year) {
  if (!has_parameter(index)) return;
  if (year) {
    sqlite3_bind_int64(stmt_, index, *year);
  } else {
    sqlite3_bind_null(stmt_, index);
  }
}

SqlStatement::Step SqlStatement::step() {
  if (stmt_ == nullptr) return Step::failed;
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return Step::row;
    case SQLITE_DONE:
      sqlite3_reset(stmt_);
      return Step::done;
    default:
      sqlite3_reset(stmt_);
      return Step::failed;
  }
}

bool SqlStatement::run() {
  Step s = step();
  while (s == Step::row) s = step();
  return s == Step::done;
}

bool run_script(sqlite3* db, std::string_view script, std::initializer_list<std::int64_t> values) {
  while (!script.empty()) {
    // One statement to the semicolon that ends it; the scripts hold no
    // semicolon inside a statement.
    const std::size_t end = script.find(';');
    const std::string sql(script.substr(0, end));
    script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    if (sql.find_first_not_of(" \n") == std::string::npos) continue;
    SqlStatement statement(db, sql.c_str());
    if (!statement.ok()) return false;
    int index = 1;
    for (std::int64_t value : values) statement.bind_int(index++, value);
    if (!statement.run()) return false;
  }
  return true;
}

}  // namespace gedframes
