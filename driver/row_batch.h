// Rows written into an SQLite table several at a time: one INSERT of many
// rows costs little more than an INSERT of one, so a load that writes its
// rows a batch at a time spends most of its time on the rows themselves.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "driver/database.h"

namespace gedframes {

// Rows go into the database this many at a time, in one statement.
inline constexpr std::size_t kBatchRows = 8;
// A batch with more bytes than this is written at once, row by row.
inline constexpr std::size_t kBatchBytes = 64 * 1024;

// The text of an INSERT of `Rows` rows of `Columns` parameters each, after
// `head` ("INSERT INTO t(a, b) VALUES") and before `tail` (an ON CONFLICT
// clause, or nothing), made when compiling.
template <std::size_t Rows, std::size_t Columns, std::size_t Head, std::size_t Tail = 1>
struct InsertText {
  static constexpr std::size_t kRow = 2 * Columns + 2;  // ",(?,?)"
  char text[Head + Rows * kRow + Tail]{};
  consteval explicit InsertText(const char (&head)[Head], const char (&tail)[Tail] = "") {
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < Head; ++i) text[out++] = head[i];
    for (std::size_t row = 0; row < Rows; ++row) {
      text[out++] = row == 0 ? ' ' : ',';
      text[out++] = '(';
      for (std::size_t column = 0; column < Columns; ++column) {
        if (column > 0) text[out++] = ',';
        text[out++] = '?';
      }
      text[out++] = ')';
    }
    if (Tail > 1) text[out++] = ' ';
    for (std::size_t i = 0; i + 1 < Tail; ++i) text[out++] = tail[i];
    text[out] = '\0';
  }
};

// Rows of one table gathered and written kBatchRows at a time. A Row has
// kColumns, bytes() (what it holds, roughly) and bind(statement, first),
// which binds its values to the parameters from `first` on, where they are:
// the rows stay in the batch until they are written.
template <typename Row>
class RowBatch {
 public:
  // `one` inserts one row, `many` kBatchRows.
  RowBatch(Statement one, Statement many) : one_(std::move(one)), many_(std::move(many)) {}
  bool ok() const { return one_.ok() && many_.ok(); }

  bool add(Row row) {
    bytes_ += row.bytes();
    rows_.push_back(std::move(row));
    if (rows_.size() == kBatchRows) {
      for (std::size_t i = 0; i < kBatchRows; ++i) {
        rows_[i].bind(many_, 1 + static_cast<int>(i) * Row::kColumns);
      }
      const bool ok = many_.run();
      rows_.clear();
      bytes_ = 0;
      return ok;
    }
    return bytes_ <= kBatchBytes || flush();
  }
  // Writes the rows gathered.
  bool flush() {
    bool ok = true;
    for (const Row& row : rows_) {
      row.bind(one_, 1);
      ok = ok && one_.run();
    }
    rows_.clear();
    bytes_ = 0;
    return ok;
  }

 private:
  Statement one_, many_;
  std::vector<Row> rows_;
  std::size_t bytes_ = 0;
};

}  // namespace gedframes
