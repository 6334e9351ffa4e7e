// A small wrapper of SQLite: a connection, and statements prepared from
// the program's own SQL with every value bound as a parameter.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace gedframes {

// SQL text of the program: a string literal, fixed when compiling. Every
// value from outside is a bound parameter, so no input text becomes SQL.
class Sql {
 public:
  consteval Sql(const char* text) : text_(text) {}  // NOLINT: implicit from a literal
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// A prepared statement. Parameters are numbered from 1, columns from 0; a
// statement that could not be prepared does nothing and fails every step.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, Sql sql);
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  bool ok() const { return statement_ != nullptr; }

  // Text and bytes are bound where they are, not copied: they must stay as
  // they are until the statement is stepped and reset (run) or rebound.
  Statement& bind(int index, std::string_view text);
  // Text copied into the statement, for a statement stepped later.
  Statement& bind_copy(int index, std::string_view text);
  Statement& bind_blob(int index, std::string_view bytes);
  Statement& bind(int index, long long number);
  Statement& bind(int index, std::optional<int> number);  // NULL when none
  Statement& bind_null(int index);

  // The next row: true while there is one; false at the end and on an
  // error (failed() tells them apart).
  bool next();
  // Steps through to the end and resets, for a statement without rows;
  // false on an error.
  bool run();
  // Back to the first row, the bound values kept.
  void reset();
  bool failed() const { return failed_; }
  // Back to the first row with a failure forgotten, so that the next step
  // tries anew; a statement that could not be prepared stays failed.
  void retry();

  // The columns of the current row; the text stays valid until the next
  // step or reset.
  std::string_view text(int column) const;
  long long number(int column) const;
  std::optional<int> optional_int(int column) const;
  bool is_null(int column) const;

 private:
  // Binds text that SQLite keeps as `keep` says: SQLITE_STATIC (the text
  // must stay until the statement is reset) or SQLITE_TRANSIENT (a copy).
  Statement& bind_text(int index, std::string_view text, void (*keep)(void*));

  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  bool failed_ = false;
};

// One connection to a database file.
class Database {
 public:
  // Opens or creates the file at `path` (a symbolic link there is not
  // followed); nothing, with `error` set, when it cannot.
  static std::optional<Database> open(const std::string& path, std::string& error);
  // How many of its pages a connection of the run keeps in memory: all of
  // the run's connections together stay within its bound of memory.
  enum class Pages {
    full,       // 4 MiB
    half,       // 2 MiB
    quarter,    // 1 MiB
    eighth,     // 512 KiB
    sixteenth,  // 256 KiB
  };
  // Opens a file of the run's own, which nothing needs after the run and
  // this connection holds alone, with the settings such a file takes
  // (open_for_run in database.cpp).
  static std::optional<Database> open_for_run(const std::string& path, std::string& error,
                                              Pages pages = Pages::full);
  // Opens a file of the run's own to read it alongside the connection that
  // wrote it (once that one lets readers in), with `pages` in memory (a
  // quarter unless told, open_to_read in database.cpp). The connection
  // reads and never writes; it holds a shared lock on the file, and reads
  // in one transaction, from the start until it closes, so that a look-up
  // does not lock and check the file, nor begin a transaction, each time:
  // nothing may write the file meanwhile.
  // Nothing, with `error` set, when the file cannot be read so.
  static std::optional<Database> open_to_read(const std::string& path, std::string& error,
                                              Pages pages = Pages::quarter);
  // Keeps `pages` in memory from now on, and gives back what it kept
  // beyond them; false on an error.
  bool keep_pages(Pages pages);

  // The file this connection reads and writes.
  std::string path() const;
  // Lets other connections read the file while this one holds it: the lock
  // that it holds alone goes, and it keeps a shared one as long as it is
  // open (so it still locks the file once only). Nothing can write to the
  // file, this connection neither, while another one holds a lock on it.
  // False when the file could not be read again.
  bool let_readers_in() const;

  Statement prepare(Sql sql) const { return Statement(db_.get(), sql); }
  // Runs each statement of `script` in turn, with each of `values` bound to
  // the parameter of its position (?1, ?2 ...) where a statement has it;
  // false at the first that failed.
  bool exec(Sql script, std::initializer_list<long long> values = {});
  // The message of the last error.
  std::string error() const;

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  // Opens the file at `path` with the flags of sqlite3_open_v2.
  static std::optional<Database> connect(const std::string& path, int flags, std::string& error);
  // `db` with `settings` run on it, keeping `pages`; nothing, with `error`
  // set, when it is none or they fail.
  static std::optional<Database> with_settings(std::optional<Database> db, Sql settings,
                                               Pages pages, std::string& error);
  std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace gedframes
