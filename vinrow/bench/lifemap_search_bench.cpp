// LifeMap data and text search over a life graph of typed nodes (about three edges each, a tenth as
// many entries, each about one node), against the same data in two indexed SQLite tables read with
// prepared statements.
//
// Statements per operation:
//   get_lifemap_data  graph: "MATCH (n) RETURN n", then "MATCH (a:<KIND>)-[e]->() RETURN e" for each
//                     of the six graph kinds
//                     SQLite: nodes WHERE label IN (six kinds); edges JOIN nodes a, b on the ids
//                     WHERE both labels IN (six kinds)
//   search            graph: a folded copy of the searched texts, made once per published graph
//                     SQLite: typed nodes WHERE label IN (six kinds) AND instr(lower(name|description));
//                     entries WHERE instr(lower(title|content)); scored, sorted and cut in C++
//                     SQLite + FTS5: the same rows found through a trigram index of those texts
//
// Sizes: 10k typed nodes by default; VINROW_BENCH_LARGE=1 adds 100k.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>

#include "testing/temp_dir.hpp"
#include "vinrow/graph.hpp"
#include "vinrow/search.hpp"
#include "zazazizid/session/session.hpp"

namespace {

using namespace vinrow;
using zazazizid::Value;

// Node i takes kind i % 6, so n0 is a CATEGORY and n7 an ACTION. kKindList and the list in
// BM_LifeMap_GraphUnionStatement spell out the same six names, and a change here has to be made in
// both as well.
constexpr std::string_view kKinds[] = {"CATEGORY", "ACTION", "ENTITY", "EVENT", "CONDITION", "CONCEPT"};
// Three of the eight words hold "ship" when case is ignored: one as the whole word, one with a
// capital at the start, one in the middle. The searches therefore exercise case folding and
// matches inside a word.
constexpr std::string_view kWords[] = {"ship", "boat", "harbour", "sail", "anchor", "Shipyard", "reship", "dock"};
constexpr std::string_view kEdgeLabels[] = {"NEEDS", "IMPACTS", "HAS", "DYNAMIC", "MAKES", "FOR"};
// Entries are not counted: a full block writes 1000 typed nodes, 100 entries and 3100 edges in one
// statement.
constexpr size_t kChunk = 1000;  // nodes per INSERT statement while loading

// Aborts instead of returning an error, so no benchmark runs on a store that is half loaded or
// that disagrees with the other one.
void must(bool ok, std::string_view what) {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

// ---- The data, as plain rows both stores are loaded from ----

struct NodeRow {
  // An empty description means the node has none: the graph loader leaves the property out and the
  // SQLite loader leaves the column NULL.
  std::string id, label, name, description, created_at;
  std::optional<int> phase;
  // Holds the index of the block's first typed node, for example 2000 for n2000 to n2999 and for
  // the entries about them.
  size_t block = 0;  // loaded by one statement with the other nodes of its block
  // Entries only.
  std::string title, content;
};
struct EdgeRow {
  std::string id, label, from_id, to_id, created_at;
  // Both stores give the weight back only for IMPACTS and DYNAMIC edges, although SQLite stores it
  // for each row.
  double weight = 1.0;
};

struct Data {
  // The order repeats for each block, so a position equals the number in the id only within the
  // first 1000 nodes. LifeGraphStore needs the nodes of a block to stay adjacent.
  std::vector<NodeRow> nodes;  // typed nodes, then entries
  std::vector<EdgeRow> edges;
};

// The nine padded digits make text order equal to numeric order: stamp(5) ends in .000000005 and
// sorts before stamp(10). Sorting edges by created_at relies on this.
std::string stamp(size_t i) { return fmt::format("2025-01-01T00:00:00.{:09}+00:00", i); }

// Typed nodes in blocks of kChunk, each followed by the entries about its nodes; edges stay inside
// a block, so one INSERT statement per block writes the block's nodes and edges.
Data make_data(size_t n) {
  Data d;
  size_t entries = 0;
  for (size_t base = 0; base < n; base += kChunk) {
    // The last block may be shorter: with n = 2500 the bases are 0, 1000 and 2000, and the sizes
    // 1000, 1000 and 500.
    const size_t size = std::min(kChunk, n - base);
    for (size_t i = base; i < base + size; ++i) {
      NodeRow r;
      r.id = fmt::format("n{}", i);
      r.label = kKinds[i % 6];
      r.name = fmt::format("{} {}", kWords[i % 8], i);
      // The word is chosen by i / 3, so it often differs from the one in the name. Node 15 is
      // named "dock 15" and described as "about the Shipyard of 15", which a search for "ship"
      // finds through the description alone.
      if (i % 3 == 0) r.description = fmt::format("about the {} of {}", kWords[(i / 3) % 8], i);
      if (r.label == "ACTION") r.phase = static_cast<int>(i % 3) - 1;
      r.created_at = stamp(i);
      r.block = base;
      d.nodes.push_back(std::move(r));
      for (size_t k = 1; k <= 3; ++k) {
        // Wraps round inside the block: with base 1000 and size 1000, i = 1999 and k = 1 give 1000
        // + (999 + 1) % 1000 = 1000. No edge leaves its block.
        const size_t j = base + (i - base + k) % size;
        // Occurs only in a block of one, two or three nodes, where k steps can lead back to the
        // start.
        if (j == i) continue;
        const size_t e = d.edges.size();
        // Weights run through 0.25, 0.5, 0.75 and 1.0, which binary floating point holds exactly,
        // so the two stores can be compared with ==.
        d.edges.push_back({fmt::format("e{}", e), std::string(kEdgeLabels[e % 6]), fmt::format("n{}", i), fmt::format("n{}", j),
                           stamp(e), 0.25 * static_cast<double>(e % 4 + 1)});
      }
    }
    // The entry counter runs on across blocks while i restarts at each base, so en100 is about
    // n1000.
    for (size_t i = base; i < base + size; i += 10, ++entries) {
      NodeRow r;
      r.id = fmt::format("en{}", entries);
      r.label = "ENTRY";
      // Title and content use words three places apart, so a hit may come from either or both.
      // Entry 2 has "Shipyard log 2" and "went to the harbour with 2"; entry 5 matches in both
      // texts.
      r.title = fmt::format("{} log {}", kWords[(entries + 3) % 8], entries);
      r.content = fmt::format("went to the {} with {}", kWords[entries % 8], entries);
      r.created_at = stamp(entries);
      r.block = base;
      const size_t e = d.edges.size();
      // The edge copies r.id, so it has to be added before r is moved into the node list.
      d.edges.push_back({fmt::format("e{}", e), "ABOUT", r.id, fmt::format("n{}", i), stamp(e), 1.0});
      d.nodes.push_back(std::move(r));
    }
  }
  return d;
}

// ---- The life graph, loaded with a few large INSERT statements (values bound) ----

struct LifeGraphStore {
  // Declared before g because g is opened inside this directory. Members are destroyed in reverse
  // order, so the graph goes before its directory does.
  testing_support::TempDir dir;
  Graph g;

  explicit LifeGraphStore(const Data& d) : g(*Graph::open(dir / "life.graph")) {
    // The position also names the node's variable in the statement, v{position}, which is how an
    // edge refers to its two ends.
    std::unordered_map<std::string, size_t> index;  // id -> position
    for (size_t i = 0; i < d.nodes.size(); ++i) index.emplace(d.nodes[i].id, i);
    std::map<size_t, std::vector<size_t>> block_edges;  // block -> the edges inside it
    for (size_t k = 0; k < d.edges.size(); ++k) {
      const NodeRow& from = d.nodes[index.at(d.edges[k].from_id)];
      // Variables live only within one statement, so an edge between two blocks could not be
      // written and is left out here. make_data creates none; if it did, SQLite would still hold
      // the edge and the comparison in Stores would fail.
      if (from.block == d.nodes[index.at(d.edges[k].to_id)].block) block_edges[from.block].push_back(k);
    }
    for (size_t start = 0; start < d.nodes.size();) {
      // Finds the end of the run of nodes that share a block; the run [start, end) becomes one
      // INSERT.
      size_t end = start;
      while (end < d.nodes.size() && d.nodes[end].block == d.nodes[start].block) ++end;
      std::string text = "INSERT ";
      QueryParams p;
      // Stores the value and returns its placeholder, such as "$i5". emplace keeps the first value
      // given for a name, so each kind of value has its own prefix before the node or edge number.
      const auto bind = [&](std::string name, Value v) {
        p.emplace(name, std::move(v));
        return "$" + name;
      };
      for (size_t i = start; i < end; ++i) {
        const NodeRow& r = d.nodes[i];
        if (i > start) text += ", ";
        // updated_at reuses the placeholder of created_at, so the two are equal, as they are in
        // the SQLite rows.
        std::string props = fmt::format("id: {}, created_at: {}, updated_at: {}", bind(fmt::format("i{}", i), Value::string(r.id)),
                                        bind(fmt::format("c{}", i), Value::string(r.created_at)), fmt::format("$c{}", i));
        if (r.label == "ENTRY") {
          // The fixed 'note' matches the EntryType::Note that SqliteStore::search fills in when it
          // builds an entry.
          props += fmt::format(", title: {}, content: {}, entry_type: 'note'", bind(fmt::format("t{}", i), Value::string(r.title)),
                               bind(fmt::format("x{}", i), Value::string(r.content)));
        } else {
          std::string kind(r.label);
          // The shift from 'A' to 'a' is right only for the letters A to Z, which is all that
          // kKinds contains.
          std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
          props += fmt::format(", name: {}, kind: '{}'", bind(fmt::format("m{}", i), Value::string(r.name)), kind);
          if (!r.description.empty()) props += ", description: " + bind(fmt::format("d{}", i), Value::string(r.description));
          if (r.phase) props += ", phase: " + bind(fmt::format("p{}", i), Value::number(*r.phase));
        }
        // Doubled braces are literal braces in fmt, so the outcome looks like (v0:CATEGORY {id:
        // $i0, ...}).
        text += fmt::format("(v{}:{} {{{}}})", i, r.label, props);
      }
      // Edges whose two ends this statement inserts.
      for (size_t k : block_edges[d.nodes[start].block]) {
        const EdgeRow& e = d.edges[k];
        const size_t a = index.at(e.from_id), b = index.at(e.to_id);
        std::string props = fmt::format("id: {}, created_at: {}, updated_at: {}", bind(fmt::format("e{}", k), Value::string(e.id)),
                                        bind(fmt::format("ec{}", k), Value::string(e.created_at)), fmt::format("$ec{}", k));
        if (e.label == "NEEDS") props += ", met: false";
        if (e.label == "IMPACTS" || e.label == "DYNAMIC") props += ", weight: " + bind(fmt::format("w{}", k), Value::number(e.weight));
        // The leading comma needs no check, since the nodes of the block already stand in the
        // text.
        text += fmt::format(", (v{})-[:`{}` {{{}}}]->(v{})", a, e.label, props, b);
      }
      auto r = g.query(text, std::move(p));
      must(r.has_value(), r ? "" : r.error().display());
      start = end;
    }
  }
};

// ---- The same data in SQLite ----

struct Stmt {
  // Owned by this object, which must therefore not be copied: two copies would finalize the same
  // handle. It also has to be destroyed before its connection is closed.
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) { must(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sqlite3_errmsg(db)); }
  ~Stmt() { sqlite3_finalize(s); }
  // Copies the bytes because SQLite's pointer is no longer valid after the next step or reset.
  // NULL comes back as an empty string; opt_text keeps the two apart.
  std::string text(int col) const {
    const auto* t = sqlite3_column_text(s, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, col))) : std::string();
  }
  std::optional<std::string> opt_text(int col) const {
    // The type is read before the text, because fetching a column as text may convert it and leave
    // its type undefined.
    if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
};

// Typed nodes and entries share one table, and the columns that do not apply stay NULL. WITHOUT
// ROWID stores the rows in the id index itself, so the edge joins reach a node in one lookup.
constexpr const char* kSchema = R"(
CREATE TABLE nodes (id TEXT PRIMARY KEY, label TEXT NOT NULL, name TEXT, description TEXT, phase INTEGER,
                    title TEXT, content TEXT, created_at TEXT, updated_at TEXT) WITHOUT ROWID;
CREATE INDEX nodes_label ON nodes(label);
CREATE TABLE edges (id TEXT PRIMARY KEY, label TEXT NOT NULL, from_id TEXT NOT NULL, to_id TEXT NOT NULL,
                    met INTEGER, weight REAL, created_at TEXT, updated_at TEXT) WITHOUT ROWID;
CREATE INDEX edges_from ON edges(from_id);
CREATE INDEX edges_to ON edges(to_id);
)";
constexpr const char* kKindList = "('CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT')";

// Reads columns by position, so node_cols and the column list of fts_nodes must keep this order.
// Any label not tested becomes a Concept, which holds because those queries let only the six kinds
// through.
TypedNode typed_node(const Stmt& q) {
  // id, label, name, description, phase, created_at, updated_at
  const std::string label = q.text(1);
  const std::string id = q.text(0), name = q.text(2), c = q.text(5), u = q.text(6);
  const std::optional<std::string> desc = q.opt_text(3);
  if (label == "ACTION") {
    std::optional<int32_t> phase;
    if (sqlite3_column_type(q.s, 4) != SQLITE_NULL) phase = sqlite3_column_int(q.s, 4);
    return Action{id, name, phase, desc, c, u};
  }
  // The nullopt values here and in Event are properties the graph loader does not write; they must
  // stay empty for the two results to compare equal.
  if (label == "CATEGORY") return Category{id, name, std::nullopt, std::nullopt, desc, c, u};
  if (label == "ENTITY") return Entity{id, name, desc, c, u};
  if (label == "EVENT") return Event{id, name, std::nullopt, desc, c, u};
  if (label == "CONDITION") return Condition{id, name, desc, c, u};
  return Concept{id, name, desc, c, u};
}

// Depends on the column order of map_edges in the same way. A label matching no test becomes an
// AboutEdge.
TypedEdge typed_edge(const Stmt& q) {
  // id, label, from_id, to_id, met, weight, created_at, updated_at
  const EdgeBase b{q.text(0), q.text(2), q.text(3), q.text(6), q.text(7)};
  const std::string label = q.text(1);
  if (label == "NEEDS") return NeedsEdge{b, sqlite3_column_int(q.s, 4) != 0};
  if (label == "IMPACTS") return ImpactsEdge{b, sqlite3_column_double(q.s, 5)};
  if (label == "DYNAMIC") return DynamicEdge{b, sqlite3_column_double(q.s, 5), std::nullopt};
  if (label == "HAS") return HasEdge{b};
  if (label == "MAKES") return MakesEdge{b};
  if (label == "FOR") return ForEdge{b};
  return AboutEdge{b};
}

struct SqliteStore {
  sqlite3* db = nullptr;
  // Prepared once and reused by each call. lifemap() and search() are const but step these shared
  // statements, so calls on one store must not overlap.
  std::unique_ptr<Stmt> map_nodes, map_edges, search_nodes, search_entries, fts_nodes, fts_entries;

  explicit SqliteStore(const Data& d) {
    must(sqlite3_open(":memory:", &db) == SQLITE_OK, "open");
    must(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
    // One transaction covers the whole load, which spares a commit for each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    {
      // ?8 appears twice and fills both created_at and updated_at.
      Stmt ins(db, "INSERT INTO nodes VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
      for (const auto& r : d.nodes) {
        sqlite3_bind_text(ins.s, 1, r.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins.s, 2, r.label.c_str(), -1, SQLITE_TRANSIENT);
        const bool entry = r.label == "ENTRY";
        // Columns left unbound are NULL. The coalesce calls that fill the FTS5 table depend on it:
        // an entry has no name, so its title is taken.
        if (!entry) sqlite3_bind_text(ins.s, 3, r.name.c_str(), -1, SQLITE_TRANSIENT);
        if (!r.description.empty()) sqlite3_bind_text(ins.s, 4, r.description.c_str(), -1, SQLITE_TRANSIENT);
        if (r.phase) sqlite3_bind_int(ins.s, 5, *r.phase);
        if (entry) sqlite3_bind_text(ins.s, 6, r.title.c_str(), -1, SQLITE_TRANSIENT);
        if (entry) sqlite3_bind_text(ins.s, 7, r.content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins.s, 8, r.created_at.c_str(), -1, SQLITE_TRANSIENT);
        must(sqlite3_step(ins.s) == SQLITE_DONE, sqlite3_errmsg(db));
        sqlite3_reset(ins.s);
        // A reset keeps the bound values. Without this call n1, which has no description, would be
        // stored with the description of n0.
        sqlite3_clear_bindings(ins.s);
      }
      Stmt edge(db, "INSERT INTO edges VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
      for (const auto& e : d.edges) {
        sqlite3_bind_text(edge.s, 1, e.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(edge.s, 2, e.label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(edge.s, 3, e.from_id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(edge.s, 4, e.to_id.c_str(), -1, SQLITE_TRANSIENT);
        if (e.label == "NEEDS") sqlite3_bind_int(edge.s, 5, 0);
        sqlite3_bind_double(edge.s, 6, e.weight);
        sqlite3_bind_text(edge.s, 7, e.created_at.c_str(), -1, SQLITE_TRANSIENT);
        must(sqlite3_step(edge.s) == SQLITE_DONE, sqlite3_errmsg(db));
        sqlite3_reset(edge.s);
      }
    }
    // The searched texts in an FTS5 table of trigrams, which answers substring matches (any case
    // of ASCII letters) from its index: name and description, or title and content.
    must(sqlite3_exec(db,
                      "CREATE VIRTUAL TABLE texts USING fts5(id UNINDEXED, a, b, tokenize = 'trigram');"
                      "INSERT INTO texts(id, a, b) SELECT id, coalesce(name, title), coalesce(description, content) FROM nodes;",
                      nullptr, nullptr, nullptr) == SQLITE_OK,
         sqlite3_errmsg(db));
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const std::string node_cols = "id, label, name, description, phase, created_at, updated_at";
    map_nodes = std::make_unique<Stmt>(db, ("SELECT " + node_cols + " FROM nodes WHERE label IN " + kKindList).c_str());
    // Both ends must be typed nodes, which drops the ABOUT edges because they start at an entry:
    // 30,000 of the 31,000 edges remain for 10k nodes.
    map_edges = std::make_unique<Stmt>(
        db, (std::string("SELECT e.id, e.label, e.from_id, e.to_id, e.met, e.weight, e.created_at, e.updated_at FROM edges e "
                         "JOIN nodes a ON a.id = e.from_id JOIN nodes b ON b.id = e.to_id WHERE a.label IN ") +
             kKindList + " AND b.label IN " + kKindList)
                .c_str());
    // Only the column is lowered, so ?1 must already be in lower case. For a NULL description
    // instr() yields NULL, which counts as no match but does not hide a match in the name.
    search_nodes = std::make_unique<Stmt>(db, ("SELECT " + node_cols + " FROM nodes WHERE label IN " + kKindList +
                                               " AND (instr(lower(name), ?1) > 0 OR instr(lower(description), ?1) > 0)")
                                                  .c_str());
    search_entries = std::make_unique<Stmt>(db, "SELECT id, title, content, created_at, updated_at FROM nodes WHERE label = 'ENTRY' "
                                                "AND (instr(lower(title), ?1) > 0 OR instr(lower(content), ?1) > 0)");
    // The pattern is parameter 2 here and parameter 1 in the instr() statements; search() picks
    // the number to suit.
    fts_nodes = std::make_unique<Stmt>(db, ("SELECT n.id, n.label, n.name, n.description, n.phase, n.created_at, n.updated_at FROM texts "
                                            "JOIN nodes n ON n.id = texts.id WHERE texts MATCH ?2 AND n.label IN " +
                                            std::string(kKindList))
                                               .c_str());
    fts_entries = std::make_unique<Stmt>(db, "SELECT n.id, n.title, n.content, n.created_at, n.updated_at FROM texts JOIN nodes n "
                                             "ON n.id = texts.id WHERE texts MATCH ?2 AND n.label = 'ENTRY'");
  }
  ~SqliteStore() {
    // The statements are finalized by hand because members are destroyed only after this body has
    // run, and sqlite3_close refuses to close a connection that still has open statements.
    map_nodes.reset();
    map_edges.reset();
    search_nodes.reset();
    search_entries.reset();
    fts_nodes.reset();
    fts_entries.reset();
    sqlite3_close(db);
  }

  LifeMapData lifemap() const {
    LifeMapData out;
    while (sqlite3_step(map_nodes->s) == SQLITE_ROW) out.nodes.push_back(typed_node(*map_nodes));
    // Returns the statement to its start so that the next call can run it again.
    sqlite3_reset(map_nodes->s);
    while (sqlite3_step(map_edges->s) == SQLITE_ROW) out.edges.push_back(typed_edge(*map_edges));
    sqlite3_reset(map_edges->s);
    // The order has to be the one get_lifemap_data() returns, since Stores compares the lists
    // element by element: nodes by name and then id, edges newest first.
    std::stable_sort(out.nodes.begin(), out.nodes.end(), [](const TypedNode& a, const TypedNode& b) {
      if (const int c = a.name().compare(b.name()); c != 0) return c < 0;
      return a.id() < b.id();
    });
    std::stable_sort(out.edges.begin(), out.edges.end(), [](const TypedEdge& a, const TypedEdge& b) { return a.created_at() > b.created_at(); });
    return out;
  }

  // The candidates come from instr() over every row, or (`fts`) from the trigram index.
  std::vector<SearchHit> search(const std::string& needle, size_t limit, bool fts = false) const {
    std::vector<SearchHit> hits;
    const Stmt& nodes = fts ? *fts_nodes : *search_nodes;
    const Stmt& entries = fts ? *fts_entries : *search_entries;
    // The quotes make FTS5 read the needle as one phrase and not as query syntax. A needle with a
    // double quote in it would end the phrase early, and one under three characters has no trigram
    // and finds nothing.
    const std::string phrase = "\"" + needle + "\"";
    const int at = fts ? 2 : 1;
    const std::string& bound = fts ? phrase : needle;
    sqlite3_bind_text(nodes.s, at, bound.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(nodes.s) == SQLITE_ROW) {
      TypedNode n = typed_node(nodes);
      // texts holds views, so desc and n have to outlive the scoring. That is why n is moved into
      // the hit only after best_score has returned.
      const std::string& desc = nodes.text(3);
      std::vector<std::string_view> texts{n.name()};
      if (sqlite3_column_type(nodes.s, 3) != SQLITE_NULL) texts.push_back(desc);
      // The SQL only proposes rows; the score is computed here for both sources, and a row without
      // one is dropped.
      if (auto s = search::best_score(texts, needle)) hits.push_back({std::move(n), *s});
    }
    sqlite3_reset(nodes.s);
    sqlite3_bind_text(entries.s, at, bound.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(entries.s) == SQLITE_ROW) {
      const auto& q = entries;
      Entry e{q.text(0), q.opt_text(1), EntryType::Note, q.text(2), std::nullopt, q.text(3), q.text(4)};
      std::vector<std::string_view> texts;
      if (e.title) texts.push_back(*e.title);
      texts.push_back(e.content);
      if (auto s = search::best_score(texts, needle)) hits.push_back({TypedNode(std::move(e)), *s});
    }
    sqlite3_reset(entries.s);
    // Kind and id settle equal scores, so the result does not depend on the order in which a
    // source returns its rows. Ids compare as text, with "n10" before "n9".
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.node.kind().as_str() != b.node.kind().as_str()) return a.node.kind().as_str() < b.node.kind().as_str();
      return a.node.id() < b.node.id();
    });
    // The cut comes after the sort; a limit inside the SQL would keep arbitrary rows instead of
    // the best ones.
    if (hits.size() > limit) hits.erase(hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end());
    return hits;
  }
};

// ---- Fixtures, built once per size and checked equal once ----

struct Stores {
  // Declared first because members are built in this order and both stores load from it.
  Data data;
  LifeGraphStore graph;
  SqliteStore sql;
  // Set when the graph refuses the operation at this size (the database's per-statement memory
  // budget); the benchmark then reports it instead of a time.
  std::string lifemap_error, search_error;

  explicit Stores(size_t n) : data(make_data(n)), graph(data), sql(data) {
    if (auto map = graph.g.get_lifemap_data(); !map) {
      lifemap_error = map.error().display();
    } else {
      must(*map == sql.lifemap(), "LifeMap data differs from the baseline");
      // Entries are not part of the LifeMap, so the count is n and not n plus a tenth.
      must(map->nodes.size() == n, "LifeMap node count");
    }
    // The small limit tests the order at the cut. The large one compares the full lists: at most
    // about 60% of n can match, or 60,000 at the larger size, so nothing is cut.
    for (size_t limit : {size_t{20}, size_t{100000}}) {
      auto hits = graph.g.search("Ship", std::nullopt, static_cast<int32_t>(limit));
      if (!hits) {
        search_error = hits.error().display();
        break;
      }
      // The graph is given "Ship" and SQLite "ship", so equality also shows that the graph search
      // ignores case.
      must(*hits == sql.search("ship", limit), "search hits differ from the baseline");
      must(*hits == sql.search("ship", limit, true), "search hits differ from the FTS5 baseline");
    }
  }
};

// The first benchmark to ask for a size builds its stores, and later calls share them. Each
// benchmark calls this before its timing loop, so loading and checking are not timed. There is no
// lock, so benchmarks must not run on several threads.
Stores& stores(size_t n) {
  static std::map<size_t, std::unique_ptr<Stores>> all;
  auto& s = all[n];
  if (!s) s = std::make_unique<Stores>(n);
  return *s;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10'000);
  // Only the first character is tested, so "10" also turns the large size on; an unset or empty
  // variable does not.
  if (const char* large = std::getenv("VINROW_BENCH_LARGE"); large && *large == '1') b->Arg(100'000);
  b->Unit(benchmark::kMillisecond);
}

void BM_LifeMap_Graph(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  if (!s.lifemap_error.empty()) return state.SkipWithError(s.lifemap_error.c_str());
  // DoNotOptimize keeps the compiler from dropping an unused result. The result is destroyed
  // within each iteration, so freeing it is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(s.graph.g.get_lifemap_data());
}
void BM_LifeMap_Sqlite(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.sql.lifemap());
}
// The one UNION ALL statement that filters labels and projects the end ids in the database.
void BM_LifeMap_GraphUnionStatement(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  const std::string k = "['CATEGORY', 'ACTION', 'ENTITY', 'EVENT', 'CONDITION', 'CONCEPT']";
  // Both halves of a UNION ALL need the same columns, so the node half fills the three edge
  // columns with NULL. The rows are neither turned into typed nodes nor sorted, so this time
  // covers less work than BM_LifeMap_Graph.
  const std::string text = "MATCH (n) WHERE labels(n)[0] IN " + k + " RETURN n, NULL AS e, NULL AS from_id, NULL AS to_id UNION ALL "
                           "MATCH (a)-[e]->(b) WHERE labels(a)[0] IN " + k + " AND labels(b)[0] IN " + k +
                           " RETURN a AS n, e, a.id AS from_id, b.id AS to_id";
  // One run before the loop turns a refusal into a reported error; inside the loop the result is
  // not looked at.
  if (auto r = s.graph.g.query(text); !r) return state.SkipWithError(r.error().display().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.graph.g.query(text));
}
void BM_Search_Graph(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  if (!s.search_error.empty()) return state.SkipWithError(s.search_error.c_str());
  // The checks in Stores have already searched this graph, so making the folded copy falls outside
  // the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(s.graph.g.search("Ship", std::nullopt, 20));
}
void BM_Search_Sqlite(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.sql.search("ship", 20));
}
void BM_Search_SqliteFts5(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.sql.search("ship", 20, true));
}

// The statements the LifeMap data runs, alone: the database's share of its time.
void BM_Statement_AllNodes(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Returns entries too: 11,000 nodes for 10k typed ones.
    auto r = s.graph.g.query("MATCH (n) RETURN n");
    if (!r) return state.SkipWithError(r.error().display().c_str());
  }
}
void BM_Statement_EdgesByKind(benchmark::State& state) {
  auto& s = stores(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // One iteration runs all six statements, so the reported time is their sum. ABOUT edges are
    // not returned, because they start at an ENTRY.
    for (auto kind : kKinds) {
      auto r = s.graph.g.query(fmt::format("MATCH (a:{})-[e]->() RETURN e", kind));
      if (!r) return state.SkipWithError(r.error().display().c_str());
    }
  }
}
BENCHMARK(BM_Statement_AllNodes)->Apply(sizes);
BENCHMARK(BM_Statement_EdgesByKind)->Apply(sizes);
BENCHMARK(BM_LifeMap_Graph)->Apply(sizes);
BENCHMARK(BM_LifeMap_GraphUnionStatement)->Apply(sizes);
BENCHMARK(BM_LifeMap_Sqlite)->Apply(sizes);
BENCHMARK(BM_Search_Graph)->Apply(sizes);
BENCHMARK(BM_Search_Sqlite)->Apply(sizes);
BENCHMARK(BM_Search_SqliteFts5)->Apply(sizes);

}  // namespace
