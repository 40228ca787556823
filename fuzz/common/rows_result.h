// Database answers made from fuzzer bytes, and clients that get them in place of a server.
//
// Input: a column count byte (0: the statement fails), then the cells, row by row, each
// ended by a NUL byte; a cell of the one byte 0xff is SQL NULL; a cell is cut to
// kMaxCell bytes, the rows to kMaxRows. The answer is a real libpq result (built with
// libpq's own result builder), so every accessor of CRDBres behaves as with a server.
#ifndef VDZ_FUZZ_ROWS_RESULT_H
#define VDZ_FUZZ_ROWS_RESULT_H

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CRDBComm.h"
#include "CRDBres.h"

namespace fuzz_rows {

constexpr int kMaxColumns = 40;
constexpr int kMaxRows = 64;
constexpr size_t kMaxCell = 4096;

struct Cell {
  bool null = false;
  std::string text;
};

struct Answer {
  int columns = 0;  // 0: the statement fails
  std::vector<Cell> cells;

  // Reads the count byte and the cells from data; returns false for an empty input.
  bool read(const uint8_t* data, size_t size) {
    if (size < 1) return false;
    columns = data[0] % (kMaxColumns + 1);
    size_t at = 1;
    while (at < size && cells.size() < static_cast<size_t>(kMaxRows) * (columns ? columns : 1)) {
      const void* end = std::memchr(data + at, 0, size - at);
      size_t n = end ? static_cast<const uint8_t*>(end) - (data + at) : size - at;
      Cell c;
      c.null = n == 1 && data[at] == 0xff;
      if (!c.null)
        c.text.assign(reinterpret_cast<const char*>(data + at), n < kMaxCell ? n : kMaxCell);
      cells.push_back(c);
      at += n + 1;
    }
    return true;
  }

  int rows() const {
    return columns ? static_cast<int>((cells.size() + columns - 1) / columns) : 0;
  }

  // A new result holding the cells (the caller owns it), or null when the statement fails.
  PGresult* result() const {
    if (columns == 0) return nullptr;
    PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    if (!r) return nullptr;
    std::vector<std::string> names(static_cast<size_t>(columns));
    std::vector<PGresAttDesc> attrs(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      names[c] = "c" + std::to_string(c);
      attrs[c] = PGresAttDesc{&names[c][0], 0, 0, 0, 25, -1, -1};
    }
    PQsetResultAttrs(r, columns, attrs.data());
    // Short last rows are filled with NULL cells.
    for (int i = 0; i < rows() * columns; ++i) {
      const Cell* c = static_cast<size_t>(i) < cells.size() ? &cells[i] : nullptr;
      char empty = '\0';
      if (!c || c->null)
        PQsetvalue(r, i / columns, i % columns, &empty, -1);
      else
        PQsetvalue(r, i / columns, i % columns, const_cast<char*>(c->text.data()),
                   static_cast<int>(c->text.size()));
    }
    return r;
  }
};

// The client keeps its connection handle to itself (setConn is private); an explicit
// instantiation may name a private member, which hands the harness that one function.
using SetConn = void (CRDBComm::*)(pg_conn*);
SetConn adoptConnection();
template <SetConn M>
struct AdoptConnection {
  friend SetConn adoptConnection() { return M; }
};
template struct AdoptConnection<&CRDBComm::setConn>;

// A database client of type Base (a CRDBComm) whose statements get the answer: reads the
// rows, transaction statements an empty success. Its connection handle never connected, so
// that escaping works and nothing is ever sent.
template <typename Base>
class Client : public Base {
 public:
  explicit Client(const Answer* answer) : answer_(answer) {
    (static_cast<CRDBComm*>(this)->*adoptConnection())(PQconnectStart("vdz_fuzz_no_such_option=1"));
  }
  pg_result* ExecSql(const char* sql) override { return run(sql); }
  pg_result* ExecSql(const char* sql, int) override { return run(sql); }

 private:
  pg_result* run(const char* sql) {
    if (!sql) return nullptr;
    for (const char* t : {"START", "COMMIT", "ROLLBACK"})
      if (std::strncmp(sql, t, std::strlen(t)) == 0)
        return PQmakeEmptyPGresult(nullptr, PGRES_COMMAND_OK);
    return answer_->result();
  }
  const Answer* answer_;
};

}  // namespace fuzz_rows

#endif
