#pragma once
// A database in a fresh folder with one session on the graph /s/g, and the statement helpers the
// session tests share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "testing/temp_dir.hpp"
#include "zazazizid/session/session.hpp"

namespace zazazizid::session::testing {

struct GraphDb {
  testing_support::TempDir dir;
  std::shared_ptr<QueryCoordinator> qc;
  std::string sid;
  GraphDb() {
    qc = *QueryCoordinator::from_path(dir.path());
    sid = *qc->create_session("vinrow", {});
    for (auto q : {"CREATE SCHEMA /s", "CREATE GRAPH /s/g", "SESSION SET GRAPH /s/g"}) {
      auto r = qc->process_query(q, sid);
      EXPECT_TRUE(r.has_value()) << q << ": " << (r ? "" : r.error());
    }
  }
  executor::QueryResult run(std::string_view q, std::unordered_map<std::string, Value> p = {}) {
    auto r = qc->process_query(q, sid, std::move(p));
    EXPECT_TRUE(r.has_value()) << q << " -> " << (r ? "" : r.error());
    return r ? *r : executor::QueryResult{};
  }
  // Each row's first column as text, in row order, or the error.
  std::string rows(std::string_view q, std::unordered_map<std::string, Value> p = {}) { return rows_in(sid, q, std::move(p)); }
  // The same in another session of the database.
  std::string rows_in(const std::string& session, std::string_view q, std::unordered_map<std::string, Value> p = {}) {
    auto r = qc->process_query(q, session, std::move(p));
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& row : r->rows) {
      const Value& v = *row.get_value(r->variables[0]);
      out += (v.kind() == Value::Kind::String ? v.as_string() : v.display()) + ";";
    }
    return out;
  }
  std::string fail(std::string_view q) {
    auto r = qc->process_query(q, sid);
    EXPECT_FALSE(r.has_value()) << q;
    return r ? "" : r.error();
  }
};

}  // namespace zazazizid::session::testing
