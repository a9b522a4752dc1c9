// Graph, user, role, grant and index statements, the graph metadata and security catalogs with
// their stored forms, the system procedures, and the schema checks of typed graphs.
#include <unistd.h>

#include <filesystem>

#include "base/process.hpp"
#include "ddl_fixture.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/catalog/providers/graph_metadata.hpp"
#include "zazazizid/catalog/providers/security.hpp"
#include "zazazizid/catalog/system_procedures.hpp"
#include "zazazizid/exec/ddl/index_statements.hpp"
#include "zazazizid/exec/ddl/security_statements.hpp"
#include "zazazizid/schema/executor.hpp"
#include "zazazizid/schema/validator.hpp"

namespace catalog_test {

namespace {
using namespace ddl_fixture;
namespace A = zazazizid::ast;

// ---- stored forms -------------------------------------------------------------------------------

std::string le64(uint64_t n) {
  // Byte i takes bits 8*i to 8*i+7, so the lowest byte comes first: 258 gives the bytes 2 and 1,
  // then six zeros.
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out;
}
// The first four bytes of the 64-bit form are its low half, which is the 32-bit little-endian form
// of the same number.
std::string le32(uint32_t n) { return le64(n).substr(0, 4); }
// Strings are stored as an eight-byte length and then the bytes, with no terminator: "life" takes
// 8 + 4 = 12 bytes.
std::string text(std::string_view s) { return le64(s.size()) + std::string(s); }
// Ids are stored as sixteen raw bytes behind a length, 24 bytes in total, and not as the
// 36-character text form.
std::string uuid(char fill) { return le64(16) + std::string(16, fill); }
const std::string kUuidA = "41414141-4141-4141-4141-414141414141";  // 16 bytes of 'A'
// Hex 42 is the letter B, so uuid('B') is the stored form of this id.
const std::string kUuidB = "42424242-4242-4242-4242-424242424242";
// One fractional digit is read here, while the records write three: .5 comes back as .500.
const Instant kT = *parse_utc("2026-01-02T03:04:05.5Z");

// The expected bytes are put together by hand and not taken from encode, so a change of layout
// fails here even when encode and decode still agree with each other. Stores written earlier
// depend on this layout.
TEST(GraphMetadataRecords, GoldenBlobAndRoundTrip) {
  // An empty state is two eight-byte counts, one for graphs and one for graph types.
  EXPECT_EQ(GraphMetadataState{}.encode(), std::string(16, '\0'));
  GraphMetadataState st;
  Graph g;
  g.id = GraphId{kUuidA, "graph", "life"};
  g.graph_type_id = GraphTypeId{kUuidB, "life/graph", "life"};
  g.properties.emplace("n", GraphProperty{int64_t{7}});
  g.created_at = g.modified_at = kT;
  st.graphs.emplace("life/graph", g);
  // Order of the fields: graph count, map key, then the graph with its id, name and schema, a
  // presence byte and the graph type id, the properties, both times, a zero byte for the missing
  // description and a one for is_materialized. The last count says that no graph types follow. The
  // property value is a 32-bit kind number, 1 for Integer, and then its 64-bit value. The zero
  // byte is built with std::string(1, '\0') because a plain "\0" literal would append nothing.
  const std::string expected = le64(1) + text("life/graph") + uuid('A') + text("graph") + text("life") + "\x01" + uuid('B') + text("life/graph") +
                               text("life") + le64(1) + text("n") + le32(1) + le64(7) + text("2026-01-02T03:04:05.500Z") +
                               text("2026-01-02T03:04:05.500Z") + std::string(1, '\0') + "\x01" + le64(0);
  EXPECT_EQ(st.encode(), expected);
  auto back = GraphMetadataState::decode(expected);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->graphs, st.graphs);
  EXPECT_EQ(g.to_json().dump(),
            R"({"id":{"id":"41414141-4141-4141-4141-414141414141","name":"graph","schema_name":"life"},"graph_type_id":{"id":"42424242-4242-4242-4242-424242424242","name":"life/graph","schema_name":"life"},"properties":{"n":{"Integer":7}},"created_at":"2026-01-02T03:04:05.500Z","modified_at":"2026-01-02T03:04:05.500Z","description":null,"is_materialized":true})");
  // The first blob ends inside the last count, with five of its eight bytes left. The second holds
  // the graph count alone and lacks the graph type count. Both must be refused, not read as a
  // shorter state.
  for (const std::string& bad : {expected.substr(0, expected.size() - 3), std::string(8, '\0')})
    EXPECT_FALSE(GraphMetadataState::decode(bad)) << bad.size();
}

TEST(GraphMetadataRecords, OwnGraphTypesReadWriteAndRoundTrip) {
  namespace gm = graph_metadata;
  struct Case {
    const char* json;
    const char* back;  // empty: the read fails
  };
  // Types without fields are bare strings, and types with fields are objects under the type name.
  // A missing optional field reads as null and is written back as null, a missing required one
  // fails, and a type with fields cannot be a bare string. Ref also accepts its field by position
  // in an array but is written back by name. Type names are matched by case.
  const Case types[] = {
      {R"("Boolean")", R"("Boolean")"},
      {R"({"String":{}})", R"({"String":{"max_length":null}})"},
      {R"("String")", ""},
      {R"({"Time":{}})", ""},
      {R"({"Decimal":{"precision":10}})", R"({"Decimal":{"precision":10,"scale":null}})"},
      {R"({"Decimal":{"precision":256}})", ""},
      {R"({"List":{"element_type":"Integer"}})", R"({"List":{"element_type":"Integer","max_length":null}})"},
      {R"({"Ref":["Date"]})", R"({"Ref":{"target_type":"Date"}})"},
      {R"({"boolean":null})", ""},
  };
  for (const Case& c : types) {
    auto r = gm::DataType::from_json(Json::parse(c.json));
    EXPECT_EQ(r ? r->to_json().dump() : std::string(), c.back) << c.json;
  }
  // Unlike the optional lengths above, nullable has no default and must be present.
  EXPECT_EQ(gm::PropertyType::from_json(Json::parse(R"({"name":"a","data_type":"Integer"})")).error(), "missing field `nullable`");
  // Numbers are converted in one direction: 1.5 is refused as an Integer, while the whole number 2
  // is accepted as a Float and becomes 2.0.
  EXPECT_FALSE(GraphProperty::from_json(Json::parse(R"({"Integer":1.5})")));
  EXPECT_EQ(GraphProperty::from_json(Json::parse(R"({"Float":2})"))->value, GraphProperty{2.0}.value);

  // With null for the storage, the catalogs live in memory, which is enough here because the
  // stored form is checked through encode and decode.
  CatalogManager m(CatalogRegistry::open(nullptr), nullptr);
  auto create = [&](EntityType t, std::string name, Json params) { return m.execute("graph_metadata", CreateOp{t, std::move(name), std::move(params)}); };
  // A malformed entry among the vertex types does not make the creation fail.
  ASSERT_TRUE(create(EntityType::GraphType, "social", Json{{"schema_name", "life"}, {"vertex_types", {{"bad", 1}}}}));
  // Graph types are keyed by schema and name together, so the duplicate is reported as life/social
  // although the request says social.
  EXPECT_EQ(create(EntityType::GraphType, "social", Json{{"schema_name", "life"}}).error().display(), "Duplicate entry: Graph type 'life/social' already exists");
  const Json person = Json::parse(R"({"graph_type":"social","name":"Person","labels":["Human"],"properties":{"age":{"name":"age","data_type":{"List":{"element_type":"Integer","max_length":3}},"nullable":false,"default_value":{"Map":{"k":{"Bytes":[1,255]}}}}}})");
  // The graph type is named here by its bare name, and by its full key for the edge type below;
  // both must reach the same record.
  ASSERT_TRUE(create(EntityType::VertexType, "Person", person));
  ASSERT_TRUE(create(EntityType::EdgeType, "Knows", Json{{"graph_type", "life/social"}, {"name", "Knows"}, {"labels", Json::array()}, {"properties", Json::object()}, {"source_vertex_type", "Person"}}));
  // The name in the operation is not enough: the parameters are read as a complete vertex type,
  // which needs its own name field.
  EXPECT_EQ(create(EntityType::VertexType, "X", Json{{"graph_type", "social"}, {"labels", Json::array()}}).error().display(), "Invalid parameters: missing field `name`");
  EXPECT_EQ(create(EntityType::VertexType, "X", Json{{"graph_type", "nope"}, {"name", "X"}, {"labels", Json::array()}, {"properties", Json::object()}}).error().display(),
            "Not found: Graph type 'nope' not found");
  // From here on a graph refers to the type, so the plain drop below has to be refused and must
  // name that graph.
  ASSERT_TRUE(create(EntityType::Graph, "g", Json{{"schema_name", "life"}, {"graph_type", "social"}}));
  EXPECT_EQ(m.execute("graph_metadata", DropOp{EntityType::GraphType, "social", false}).error().display(),
            "Invalid operation: Cannot drop graph type 'social': used by graphs: [\"life/g\"]");

  auto& catalog = *dynamic_cast<GraphMetadataCatalog*>(m.registry().find("graph_metadata"));
  const auto& stored = catalog.state().graph_types.at("life/social");
  EXPECT_TRUE(stored.vertex_types.empty() == false && stored.edge_types.size() == 1u);
  // The nested default value must keep its map and byte-list structure through reading and
  // writing; a flat value would not exercise the recursion.
  EXPECT_EQ(stored.vertex_types.at("Person").to_json()["properties"]["age"]["default_value"].dump(), R"({"Map":{"k":{"Bytes":[1,255]}}})");
  auto got = m.execute("graph_metadata", QueryOp{QueryType::GetGraphType, Json{{"name", "social"}}});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<QueryResponse>(*got).results, stored.to_json());

  // The state now holds a graph type with a vertex type, an edge type and a nested default, plus a
  // graph that uses it, so this round trip covers parts that the hand-built blob leaves out.
  const std::string blob = catalog.state().encode();
  auto back = GraphMetadataState::decode(blob);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->graph_types, catalog.state().graph_types);
  EXPECT_EQ(back->graphs, catalog.state().graphs);
  // The same drop with the last field set to true goes through even though a graph still uses the
  // type.
  ASSERT_TRUE(m.execute("graph_metadata", DropOp{EntityType::GraphType, "social", true}));
  EXPECT_TRUE(catalog.state().graph_types.empty());
  // The graph record itself is left alone: it still names social after the type is gone, so a
  // reader of graph_type_id must be ready for a name that no longer resolves.
  EXPECT_EQ(catalog.state().graphs.at("life/g").graph_type_id->name, "social");
}

// Checks the user, role and access entry layout against hand-built bytes, then checks that a real
// password verifier survives storage.
TEST(SecurityRecords, GoldenBlobAndRoundTripWithVerifiers) {
  SecurityCatalogState st;
  User u;
  u.id = PrincipalId{kUuidA, "bob", PrincipalType::User};
  u.password_hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$ZGlnZXN0";
  u.roles = {"user"};
  u.properties = {{"email", "b@x"}};
  u.created_at = u.modified_at = kT;
  st.users.emplace("bob", u);
  Role r;
  r.id = PrincipalId{kUuidB, "user", PrincipalType::Role};
  r.permissions = {"read:graph"};
  r.created_at = r.modified_at = kT;
  st.roles.emplace("user", r);
  Ace a;
  a.id = kUuidB;
  a.principal_name = "user";
  a.principal_type = PrincipalType::Role;
  a.resource_path = "/life";
  a.created_at = kT;
  st.aces.emplace(kUuidB, a);
  const std::string when = text("2026-01-02T03:04:05.500Z");
  // The three maps follow one another, each with a count and then key and value pairs. The
  // principal type is a 32-bit number, 0 for User and 1 for Role. The byte before the password
  // hash marks it as present and the one after it marks the user as enabled. The access entry's id
  // appears twice, once as the map key and once inside the entry. Its text("catalog"), le64(0) and
  // one byte come from fields that the test left at their defaults.
  const std::string expected = le64(1) + text("bob") + uuid('A') + text("bob") + le32(0) + "\x01" + text(*u.password_hash) + "\x01" + le64(1) +
                               text("user") + le64(1) + text("email") + text("b@x") + when + when +                            // users
                               le64(1) + text("user") + uuid('B') + text("user") + le32(1) + std::string(1, '\0') + le64(0) + le64(1) +
                               text("read:graph") + when + when +                                                                // roles
                               le64(1) + uuid('B') + uuid('B') + text("user") + le32(1) + text("/life") + text("catalog") + le64(0) + "\x01" + when;
  EXPECT_EQ(st.encode(), expected);
  auto back = SecurityCatalogState::decode(expected);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->users, st.users);
  EXPECT_EQ(back->roles, st.roles);
  EXPECT_EQ(back->aces, st.aces);

  User real = User::make("ann");
  real.set_password("pw");
  SecurityCatalogState one;
  one.users.emplace("ann", real);
  // set_password uses a fresh salt, so the bytes cannot be compared with a fixed blob. The decoded
  // user is checked by verifying the right password and one that differs in case alone.
  auto again = SecurityCatalogState::decode(one.encode());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->users.at("ann").verify_password("pw"));
  EXPECT_FALSE(again->users.at("ann").verify_password("pW"));
  // The verifier belongs in the stored blob but not in JSON, which is the form that query answers
  // use.
  EXPECT_EQ(real.to_json().dump().find("password_hash"), std::string::npos);
}

// Compares the verifier code with the reference command-line program in both directions: its
// output must be accepted here, and the same password and salt must give the same string.
TEST(SecurityRecords, VerifiersMatchTheArgon2Program) {
  // The program is an optional tool on the machine, so its absence skips the test and does not
  // fail it.
  if (!std::filesystem::exists("/usr/bin/argon2")) GTEST_SKIP() << "argon2 program not installed";
  const std::string salt = "0123456789abcdef";  // 16 bytes
  base::ProcessOptions o;
  // These options must match the parameters written in the verifier: -t 2, -k 19456 and -p 1 stand
  // for t=2, m=19456 and p=1. -l 32 asks for a 32-byte hash, and -e prints just the encoded form.
  // Changing the cost settings in one place makes the strings differ.
  o.argv = {"/usr/bin/argon2", salt, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-e"};
  o.stdin_mode = o.stdout_mode = base::Stdio::Pipe;
  auto p = base::Process::spawn(o);
  ASSERT_TRUE(p);
  // The password goes in through standard input without a newline, since a newline would become
  // part of the password. The time limit keeps a stuck program from hanging the run.
  auto out = p->communicate("correct horse", std::chrono::seconds(20));
  ASSERT_TRUE(out && out->status.success());
  // The program ends its line with a newline, which must be stripped before the exact string
  // comparison below.
  std::string theirs = out->stdout_text;
  while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r')) theirs.pop_back();
  EXPECT_TRUE(check_password_verifier(theirs, "correct horse"));
  // A trailing space is part of the password and is not trimmed away.
  EXPECT_FALSE(check_password_verifier(theirs, "correct horse "));
  EXPECT_EQ(make_password_verifier("correct horse", salt), theirs);
  const std::string ours = make_password_verifier("correct horse");
  EXPECT_TRUE(ours.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_NE(ours, make_password_verifier("correct horse"));  // fresh salt each time
  EXPECT_FALSE(check_password_verifier("$argon2i$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$x", "correct horse"));
}

// ---- graph statements ---------------------------------------------------------------------------

GraphMetadataCatalog& metadata(Db& db) { return *dynamic_cast<GraphMetadataCatalog*>(db.catalogs->registry().find("graph_metadata")); }

// Follows a graph through creation, a saved node and a restart of the catalogs, then repeats the
// same statements to show that they change neither the record nor the data.
TEST(GraphStatements, LifeGraphOpensAgainAfterAReopen) {
  // Uses the real graph metadata catalog, since the test is about what that catalog writes and
  // restores.
  Db db(false);
  auto schema = db.run("CREATE SCHEMA IF NOT EXISTS /life");
  ASSERT_TRUE(schema);
  auto graph = db.run("CREATE GRAPH IF NOT EXISTS /life/graph");
  ASSERT_TRUE(graph) << graph.error().display();
  EXPECT_EQ(graph->rows[0].values.at("status").as_string(), "Graph 'graph' created (if not exists)");
  EXPECT_EQ(graph->rows_affected, 1u);
  GraphCache g;
  ASSERT_TRUE(g.add_node(Node("n1")));
  // Saves a node straight to storage, so that the repeated CREATE at the end can be caught if it
  // overwrites the graph with an empty one.
  ASSERT_TRUE(db.storage->save_graph("/life/graph", g));
  // A copy, because replacing db.catalogs below destroys the state that a reference would point
  // into.
  const Graph record = metadata(db).state().graphs.at("life/graph");
  // A graph created without a type list has no graph type id, and this must also hold after the
  // reload.
  EXPECT_FALSE(record.graph_type_id);

  db.catalogs = std::make_unique<CatalogManager>(db.storage);  // every catalog restored from its blob
  ASSERT_EQ(metadata(db).state().graphs.size(), 1u);
  EXPECT_EQ(metadata(db).state().graphs.at("life/graph"), record);
  EXPECT_EQ(db.status("CREATE SCHEMA IF NOT EXISTS /life"), "Schema 'life' created (if not exists)");
  auto again = db.run("CREATE GRAPH IF NOT EXISTS /life/graph");
  ASSERT_TRUE(again);
  // Creating an existing graph says so and affects no rows, whereas the schema statement above
  // repeats its "created" text.
  EXPECT_EQ(again->rows[0].values.at("status").as_string(), "Graph 'graph' already exists (if not exists)");
  EXPECT_EQ(again->rows_affected, 0u);
  EXPECT_EQ(metadata(db).state().graphs.size(), 1u);
  auto kept = db.storage->get_graph("/life/graph");
  // Two checks in one: the lookup itself succeeded, and it returned a graph and not a null
  // pointer.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->get_all_nodes().size(), 1u);
}

// Runs one list of statements in order against a single database, then checks how clearing and
// dropping a graph affect its data and the sessions that have it selected.
TEST(GraphStatements, StatementTable) {
  Db db(false);
  ASSERT_EQ(db.status("CREATE SCHEMA life"), "Schema 'life' created");
  ASSERT_EQ(db.status("CREATE SCHEMA other"), "Schema 'other' created");
  auto s = db.session("s1");
  struct Case {
    const char* text;
    const char* answer;
  };
  // The rows depend on one another: the first creates the g2 that later rows find, clear and
  // truncate, so their order matters. The session has neither schema nor graph yet, which is why a
  // bare name and a bare CLEAR GRAPH are refused. A path of three segments is refused, unlike in
  // CREATE SCHEMA, where the last segment is taken. Graphs belong to their schema, so /other/g2 is
  // not found although /life/g2 exists. A name made of a blank counts as empty.
  const Case cases[] = {
      {"CREATE GRAPH /life/g2", "Graph 'g2' created"},
      {"CREATE GRAPH /life/g2", "error: Catalog error: Graph 'g2' already exists"},
      {"CREATE OR REPLACE GRAPH /life/g2", "error: Catalog error: Graph 'g2' already exists"},
      {"CREATE GRAPH /nope/g", "error: Catalog error: Failed to validate schema 'nope': Not found: Schema 'nope' not found"},
      {"CREATE GRAPH g", "error: Runtime error: Cannot create graph with relative path: no current schema set. Use 'SESSION SET SCHEMA "
                         "schema_name' or provide full path '/schema_name/graph_name'"},
      {"CREATE GRAPH /a/b/c", "error: Runtime error: Invalid graph path: must specify either graph name (when schema is set) or full path "
                              "/schema_name/graph_name"},
      {"CREATE GRAPH /life/` `", "error: Runtime error: Invalid graph name: graph name cannot be empty"},
      {"CREATE GRAPH /life/`a\x01`", "error: Runtime error: Invalid graph name: graph name cannot contain '/' or control characters"},
      {"DROP GRAPH /life/nothing", "error: Catalog error: Failed to drop graph: Not found: Graph 'life/nothing' not found"},
      {"DROP GRAPH IF EXISTS /life/nothing", "Graph '/life/nothing' does not exist (if exists)"},
      {"DROP GRAPH /other/g2", "error: Catalog error: Failed to drop graph: Not found: Graph 'other/g2' not found"},
      {"CLEAR GRAPH /life/g2", "Graph '/life/g2' cleared"},
      {"TRUNCATE GRAPH /life/g2", "Graph '/life/g2' truncated"},
      {"TRUNCATE GRAPH /other/g2", "error: Catalog error: Failed to truncate graph: Not found: Graph 'other/g2' not found"},
      {"CLEAR GRAPH", "error: Runtime error: No graph context available. Use SESSION SET GRAPH with full path /<schema-name>/<graph-name> format."},
      {"CREATE GRAPH TYPE /s/t (NODE TYPE Person (name STRING, age INTEGER))", "Graph type 's.t' created successfully"},
      {"CREATE GRAPH TYPE /s/t (NODE TYPE Person)", "error: Schema validation error: Graph type 's.t' already exists"},
      {"CREATE GRAPH TYPE IF NOT EXISTS /s/t (NODE TYPE Person)", "Graph type 's.t' already exists"},
      {"DROP GRAPH TYPE t", "error: Runtime error: DropGraphTypeExecutor not yet implemented"},
  };
  for (const Case& c : cases) EXPECT_EQ(db.status(c.text, s), c.answer) << c.text;

  // Only the named schema's record answers.
  auto other = db.catalogs->query_read_only("graph_metadata", QueryType::GetGraph, Json{{"name", "g2"}, {"schema_name", "other"}});
  EXPECT_EQ(other.error().display(), "Not found: Graph 'g2' not found");

  s->graph = "/life/g2";
  auto peer = db.session("s2");
  // The second session writes the same graph without the leading slash. Dropping the graph has to
  // recognise both spellings, or this session would keep pointing at a graph that is gone.
  peer->graph = "life/g2";
  GraphCache g;
  ASSERT_TRUE(g.add_node(Node("n1")));
  ASSERT_TRUE(db.storage->save_graph("/life/g2", g));
  // Without a path the statement falls back on the session's graph, the case that was refused in
  // the table before a graph was set.
  EXPECT_EQ(db.status("CLEAR GRAPH", s), "Graph '/life/g2' cleared");
  // Clearing removes the nodes but keeps the graph, so the lookup still returns one.
  EXPECT_TRUE((*db.storage->get_graph("/life/g2"))->get_all_nodes().empty());
  EXPECT_EQ(db.status("DROP GRAPH /life/g2 CASCADE", s), "Graph '/life/g2' dropped (cascade)");
  EXPECT_FALSE(s->graph);
  EXPECT_FALSE(peer->graph);
  EXPECT_TRUE(metadata(db).state().graphs.empty());
}

// ---- typed graphs and schema checks -------------------------------------------------------------

TEST(SchemaChecks, NodeCheckTable) {
  // The definition is built by hand and passed directly to the validator, so no catalog, store or
  // enforcement mode plays a part.
  schema::GraphTypeDefinition def;
  schema::NodeTypeDefinition person;
  person.label = "Person";
  auto name = schema::PropertyDefinition::declared("name", schema::DataType::of(schema::DataType::Kind::String));
  // Just name is required; age may be missing, but its type is checked when it is given.
  name.required = true;
  person.properties = {name, schema::PropertyDefinition::declared("age", schema::DataType::of(schema::DataType::Kind::Integer))};
  def.node_types = {person, schema::NodeTypeDefinition{.label = "Empty"}};
  struct Case {
    const char* label;
    std::map<std::string, Json> props;
    const char* problem;
  };
  // Labels are matched by case, so person is unknown. Required properties are checked before
  // types: {"age": "42"} alone has both problems and reports the missing name, and the type error
  // appears once a name is given. A property that the type does not declare, such as nickname,
  // passes this check.
  const Case cases[] = {
      {"Company", {}, "Unknown label: Company"},
      {"person", {{"name", "Ann"}}, "Unknown label: person"},
      {"Person", {{"age", 3}}, "Missing required property 'name' for label 'Person'"},
      {"Person", {{"age", "42"}}, "Missing required property 'name' for label 'Person'"},
      {"Person", {{"name", "Ann"}, {"age", "42"}}, R"(Invalid property type for 'age': expected Integer, got "42")"},
      {"Person", {{"name", "Ann"}, {"nickname", 1}}, ""},
      {"Empty", {}, ""},
  };
  for (const Case& c : cases) {
    // The result is an optional problem, so no value means that the node is accepted.
    auto got = schema::SchemaValidator::validate_node_with_type(def, c.label, c.props);
    EXPECT_EQ(got ? got->display() : "", c.problem) << c.label;
  }
}

// Runs the same inserts under the three enforcement modes, then checks that a validator does not
// keep using a graph type after its graph is dropped.
TEST(SchemaChecks, TypedGraphUnderTheThreeModes) {
  Db db(false);
  ASSERT_EQ(db.status("CREATE SCHEMA life"), "Schema 'life' created");
  ASSERT_EQ(db.status("CREATE GRAPH /life/graph"), "Graph 'graph' created");
  // Types listed in the statement become a graph type stored under the graph's own key,
  // life/people. The graph in the line above has no type and serves as the untyped case.
  ASSERT_EQ(db.status("CREATE GRAPH /life/people (NODE TYPE Person (name STRING, age INTEGER) EDGE TYPE Knows)"), "Graph 'people' created");
  EXPECT_EQ(metadata(db).state().graphs.at("life/people").graph_type_id->name, "life/people");
  // The validator works on the shared manager. Moving the catalogs leaves db without a usable one,
  // so the statement further down is run through the coordinator directly.
  auto shared = std::make_shared<SharedCatalogManager>(std::move(*db.catalogs));
  using Mode = schema::EnforcementMode;
  std::map<std::string, Value> ann{{"name", Value::string("Ann")}, {"age", Value::number(42)}};
  // Differs from ann in one point: the age is a string and not a number, so the age check is what
  // decides the result.
  std::map<std::string, Value> wrong{{"name", Value::string("Ann")}, {"age", Value::string("42")}};
  // The three bad inserts are a wrong type, an unknown label and a graph without a type. Strict
  // mode refuses them, while advisory and disabled let the same data through.
  for (Mode mode : {Mode::Strict, Mode::Advisory, Mode::Disabled}) {
    schema::RuntimeValidator v(shared, true, mode);
    const bool strict = mode == Mode::Strict;
    EXPECT_TRUE(v.validate_insert("/life/people", "Person", ann));
    auto bad = v.validate_insert("/life/people", "Person", wrong);
    EXPECT_EQ(bad ? "" : bad.error().display(), strict ? R"(Schema validation error: Invalid property type for 'age': expected Integer, got "42")" : "");
    auto label = v.validate_insert("/life/people", "Company", ann);
    EXPECT_EQ(label ? "" : label.error().display(), strict ? "Schema validation error: Unknown label: Company" : "");
    auto untyped = v.validate_insert("/life/graph", "Person", ann);
    EXPECT_EQ(untyped ? "" : untyped.error().display(), strict ? "Schema validation error: No schema defined for graph '/life/graph'" : "");
  }
  // With false as the second argument the validator accepts everything here, even in strict mode
  // with a wrong value and a graph that does not exist.
  EXPECT_TRUE(schema::RuntimeValidator(shared, false, Mode::Strict).validate_insert("/nowhere/x", "Person", wrong));

  // The cached type goes when the catalogs change: dropping the graph drops its type too.
  schema::RuntimeValidator strict(shared, true, Mode::Strict);
  // This first call loads the graph type into the validator, so the check at the end of the test
  // can catch a stale copy.
  ASSERT_TRUE(strict.validate_insert("/life/people", "Person", ann));
  {
    // The write guard lives just for this block. It must be released before the validator is used
    // again, because the validator reads the same shared catalogs.
    auto w = shared->write();
    // A fresh context without a session is enough, as the statement gives the full path and needs
    // no session graph.
    ExecutionContext ctx;
    auto stmt = parser::parse_query("DROP GRAPH /life/people");
    ASSERT_TRUE(DDLStatementCoordinator::execute_ddl_statement(*stmt->statement.get_if<A::CatalogStatement>(), db.storage, **w, nullptr, ctx));
    // The type made for the inline definition goes with its graph, even though the statement names
    // just the graph.
    EXPECT_FALSE(schema::CreateGraphTypeExecutor::check_graph_type_exists("life/people", **w));
  }
  EXPECT_EQ(strict.validate_insert("/life/people", "Person", ann).error().display(), "Schema validation error: No schema defined for graph '/life/people'");
}

// Checks index definitions against the type of their graph, calling the validator directly so that
// no index is created.
TEST(SchemaChecks, IndexDefinitionsAgainstTheGraphType) {
  Db db(false);
  ASSERT_EQ(db.status("CREATE SCHEMA life"), "Schema 'life' created");
  ASSERT_EQ(db.status("CREATE GRAPH /life/people (NODE TYPE Person (name STRING, tags STRING))"), "Graph 'people' created");
  using V = schema::IndexSchemaValidator;
  struct Case {
    const char* graph;
    const char* label;
    std::vector<std::string> props;
    const char* problem;
  };
  // Properties may come in another order than in the type, and an empty list is fine as long as
  // the label is known. With {"name", "age"} the first one is found and the error names age.
  // Labels are matched by case. A graph with no record in the catalog has no type to check
  // against, so whatever label and property it is given pass.
  const Case cases[] = {
      {"/life/people", "Person", {"name"}, ""},
      {"/life/people", "Person", {"tags", "name"}, ""},
      {"/life/people", "Person", {}, ""},
      {"/life/people", "Person", {"name", "age"}, "Schema validation error: Cannot create index: property 'age' not defined for label 'Person'"},
      {"/life/people", "Company", {"name"}, "Schema validation error: Cannot create index: label 'Company' not defined in graph type"},
      {"/life/people", "person", {}, "Schema validation error: Cannot create index: label 'person' not defined in graph type"},
      {"/life/untyped", "Anything", {"x"}, ""},
  };
  for (const Case& c : cases) {
    auto r = V::validate_index_creation(*db.catalogs, c.graph, c.label, c.props);
    EXPECT_EQ(r ? "" : r.error().display(), c.problem) << c.label;
  }
  // Rebuilding passes both for a typed graph and for a graph that the catalog does not know.
  EXPECT_TRUE(V::validate_index_rebuild(*db.catalogs, "/life/people", "i"));
  EXPECT_TRUE(V::validate_index_rebuild(*db.catalogs, "/life/none", "i"));
}

// ---- users, roles and grants --------------------------------------------------------------------

SecurityCatalog& security(Db& db) { return *dynamic_cast<SecurityCatalog*>(db.catalogs->registry().find("security")); }

// Runs user, role and grant statements in order against the real security catalog, then statements
// built by hand, and finally a login after the catalogs are reopened.
TEST(SecurityStatements, StatementTable) {
  Db db(false);
  auto admin = db.session("a1", {"admin"});
  // A session without the admin role is refused before the user is created; otherwise the first
  // row of the table would report a duplicate.
  EXPECT_EQ(db.status("CREATE USER 'bob' PASSWORD 'x' ROLES ('user')", db.session("plain")),
            "error: Runtime error: Permission denied: CREATE USER 'bob' requires the admin role");
  struct Case {
    const char* text;
    const char* answer;
  };
  // The rows build on one another, so their order matters. Granting a role the user has, or
  // revoking one the user lacks, is an answer and not an error. GRANT checks the role before the
  // user: nope and nobody are both unknown, and the error names the role. A role cannot be dropped
  // while a user holds it, so the drop succeeds only after the revoke. The refusal for the user
  // role comes before the user lookup, since ghost does not exist, and IF EXISTS does not lift the
  // protection of system roles.
  const Case cases[] = {
      {"CREATE USER 'bob' PASSWORD 's3cret' ROLES ('admin', 'user')", "User 'bob' created successfully"},
      {"CREATE USER 'bob' PASSWORD 'x' ROLES ('user')", "error: Runtime error: Failed to create user 'bob': Duplicate entry: User 'bob' already exists"},
      {"CREATE USER '' PASSWORD 'x' ROLES ('user')", "error: Runtime error: Invalid user name: user name cannot be empty"},
      {"CREATE ROLE 'analyst'", "Role 'analyst' created successfully"},
      {"CREATE ROLE 'analyst'", "error: Runtime error: Failed to create role 'analyst': Duplicate entry: Role 'analyst' already exists"},
      {"GRANT ROLE 'analyst' TO 'bob'", "Role 'analyst' granted to user 'bob' successfully"},
      {"GRANT ROLE 'analyst' TO 'bob'", "User 'bob' already has role 'analyst'"},
      {"GRANT ROLE 'nope' TO 'nobody'", "error: Runtime error: Role 'nope' does not exist"},
      {"GRANT ROLE 'analyst' TO 'nobody'", "error: Runtime error: User 'nobody' does not exist"},
      {"DROP ROLE 'analyst'", "error: Runtime error: Failed to drop role 'analyst': Invalid operation: Cannot drop role 'analyst': assigned to users: [\"bob\"]"},
      {"REVOKE ROLE 'analyst' FROM 'bob'", "Role 'analyst' revoked from user 'bob' successfully"},
      {"REVOKE ROLE 'analyst' FROM 'bob'", "User 'bob' does not have role 'analyst'"},
      {"REVOKE ROLE 'admin' FROM 'admin'", "error: Runtime error: Cannot revoke 'admin' role from 'admin' user. The admin user must retain admin privileges."},
      {"REVOKE ROLE 'user' FROM 'ghost'", "error: Runtime error: Cannot revoke system role 'user' from any user. The 'user' role is required for all users."},
      {"REVOKE ROLE 'admin' FROM 'bob'", "Role 'admin' revoked from user 'bob' successfully"},
      {"DROP ROLE 'admin'", "error: Runtime error: Cannot drop system role 'admin'. System roles (admin, user) cannot be deleted."},
      {"DROP ROLE IF EXISTS 'user'", "error: Runtime error: Cannot drop system role 'user'. System roles (admin, user) cannot be deleted."},
      {"DROP ROLE 'analyst'", "Role 'analyst' dropped successfully"},
      {"DROP ROLE IF EXISTS 'analyst'", "Role 'analyst' does not exist (if exists)"},
      {"DROP USER IF EXISTS 'ghost'", "User 'ghost' does not exist (if exists)"},
      {"DROP USER 'ghost'", "error: Runtime error: Failed to drop user 'ghost': Not found: User 'ghost' not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(db.status(c.text, admin), c.answer) << c.text;
  // The list granted and revoked analyst and took admin away, so user is what remains.
  EXPECT_EQ(security(db).state().users.at("bob").roles, (std::set<std::string>{"user"}));

  // Built by hand and sent through the run overload that skips the parser. It has no password, and
  // none is needed because bob exists already.
  A::CreateUserStatement again{.username = "bob", .if_not_exists = true};
  auto r = db.run(A::CatalogStatement(std::move(again)), admin);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows[0].values.at("status").as_string(), "User 'bob' already exists (if not exists)");
  EXPECT_EQ(r->rows_affected, 0u);

  A::CreateRoleStatement role{.role_name = "ops", .description = "Operators"};
  // A permission is stored as action, resource type and resource name joined by colons. Without a
  // name the last part is left out: the first gives read:graph:/life/graph and the second gives
  // write:schema.
  role.permissions.push_back(A::PermissionSpec{.resource_type = "graph", .resource_name = "/life/graph", .action = "read"});
  role.permissions.push_back(A::PermissionSpec{.resource_type = "schema", .action = "write"});
  ASSERT_TRUE(db.run(A::CatalogStatement(std::move(role)), admin));
  EXPECT_EQ(security(db).state().roles.at("ops").permissions, (std::set<std::string>{"read:graph:/life/graph", "write:schema"}));
  // Has no description or permissions, and the answer affects zero rows, so it must not replace
  // the ops role made above.
  A::CreateRoleStatement dup{.role_name = "ops", .if_not_exists = true};
  r = db.run(A::CatalogStatement(std::move(dup)), admin);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows[0].values.at("status").as_string(), "Role 'ops' already exists (if not exists)");
  EXPECT_EQ(r->rows_affected, 0u);

  // Persisted: a reopened catalog authenticates bob with the same password.
  db.catalogs = std::make_unique<CatalogManager>(db.storage);
  auto auth = db.catalogs->query_read_only("security", QueryType::Authenticate, Json{{"username", "bob"}, {"password", "s3cret"}});
  ASSERT_TRUE(auth);
  EXPECT_EQ(std::get<QueryResponse>(*auth).results["authenticated"], true);
  // The statement runs on the reopened catalogs, so it also shows that the restored state can
  // still be changed.
  EXPECT_EQ(db.status("DROP USER 'bob'", admin), "User 'bob' dropped successfully");
}

// Collects the answers of several kinds of operation and searches their JSON for traces of the
// password verifier.
TEST(SecurityCatalogOps, AnswersNeverCarryTheVerifier) {
  CatalogManager m(CatalogRegistry::open(nullptr), nullptr);
  // The number among the roles and the string given for enabled have the wrong type, yet the user
  // is still created.
  ASSERT_TRUE(m.execute("security", CreateOp{EntityType::User, "eve", Json{{"password", "pw"}, {"roles", {"admin", 3}}, {"enabled", "no"}}}));
  // The admin user exists in a new catalog. Giving it a known password makes the login below
  // possible.
  ASSERT_TRUE(m.execute("security", UpdateOp{EntityType::User, "admin", Json{{"password", "root"}}}));
  // Later checks pick answers by position, 2 for the read-only list and 4 for the login, so a new
  // entry belongs at the end.
  std::vector<CatalogResult<CatalogResponse>> answers;
  answers.push_back(m.execute("security", QueryOp{QueryType::GetUser, Json{{"name", "eve"}}}));
  answers.push_back(m.execute("security", QueryOp{QueryType::ListUsers, Json::object()}));
  answers.push_back(m.query_read_only("security", QueryType::ListUsers, Json::object()));
  answers.push_back(m.execute("security", ListOp{EntityType::User, std::nullopt}));
  answers.push_back(m.execute("security", QueryOp{QueryType::Authenticate, Json{{"username", "admin"}, {"password", "root"}}}));
  answers.push_back(m.execute("security", DropOp{EntityType::User, "eve", false}));
  for (const auto& a : answers) {
    ASSERT_TRUE(a);
    // Reduces the different answer types to one JSON value, so that the same search covers them.
    // An answer type without data becomes null.
    const Json j = std::visit(
        [](const auto& r) -> Json {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, SuccessResponse>) return r.data.value_or(Json());
          else if constexpr (std::is_same_v<T, QueryResponse>) return r.results;
          else if constexpr (std::is_same_v<T, ListResponse>) return Json(r.items);
          else return Json();
        },
        *a);
    // Searches for the field name and, below, for the text that a verifier starts with, so that a
    // verifier under another field name is caught as well.
    EXPECT_EQ(j.dump().find("password_hash"), std::string::npos) << j.dump();
    EXPECT_EQ(j.dump().find("argon2"), std::string::npos) << j.dump();
  }
  // The read-only path answers a user list as a list response, not as a query response.
  EXPECT_TRUE(std::holds_alternative<ListResponse>(*answers[2]));
  EXPECT_EQ(std::get<QueryResponse>(*answers[4]).results["roles"], Json({"admin", "user"}));
  EXPECT_EQ(m.query_read_only("security", QueryType::GetSchema, Json::object()).error().display(),
            "Not supported: Query type GetSchema not supported in read-only mode");
}

// ---- system procedures --------------------------------------------------------------------------

std::string security_user_id(const std::shared_ptr<SharedCatalogManager>& shared, const std::string& name) {
  // The read guard lives until the function returns, and the id is returned as a copy, so nothing
  // points into the catalog once the lock is released. A caller must not hold the write lock.
  auto r = shared->read();
  return dynamic_cast<const SecurityCatalog*>((*r)->registry().find("security"))->state().users.at(name).id.id;
}

// Gives fixed statistics and counts the clear calls, so a test can see what a procedure asked for
// without real caches.
class CountingCaches final : public executor::CacheManager {
 public:
  executor::CacheStatsSnapshot get_stats() const override { return stats; }
  void clear_all() override { ++cleared; }
  executor::CacheStatsSnapshot stats;
  int cleared = 0;
};

// Calls the system procedures by name and checks their columns and rows, their errors, and how
// they behave without caches or while the catalogs are locked.
TEST(SystemProcedures, TheTenProcedures) {
  Db db(false);
  ASSERT_EQ(db.status("CREATE SCHEMA life"), "Schema 'life' created");
  ASSERT_EQ(db.status("CREATE GRAPH /life/graph"), "Graph 'graph' created");
  auto admin = db.session("a1", {"admin"});
  // The analyst role is not created anywhere in this test. The user is accepted with it all the
  // same, and also receives the user role without asking.
  ASSERT_EQ(db.status("CREATE USER 'bob' PASSWORD 'pw' ROLES ('analyst')", admin), "User 'bob' created successfully");
  admin->schema = "life";
  admin->params = {{"graph_x", Value::number(1)}};
  auto caches = std::make_shared<CountingCaches>();
  // Three hits and one miss give the rate checked below: 3 / (3 + 1) = 0.75.
  caches->stats.plan = {3, 1, 2, 64};
  // The last statement that needs db.catalogs has run by now; after this move the catalogs are
  // reached through shared.
  auto shared = std::make_shared<SharedCatalogManager>(std::move(*db.catalogs));
  // Function names come from a callback, so list_functions returns exactly the two names given
  // here.
  SystemProcedures procs(shared, db.storage, caches, db.sessions, [] { return std::vector<std::string>{"ABS", "COUNT"}; });

  // Strings are returned as they are and other values in their debug form, which is why later
  // checks expect Null and Number(0.75). A missing row or column throws and so fails the test.
  auto cell = [](const executor::QueryResult& r, size_t row, const std::string& col) {
    const Value& v = r.rows.at(row).values.at(col);
    return v.kind() == Value::Kind::String ? v.as_string() : v.debug();
  };
  // The default session id is that of the admin session, so a call that needs another session, or
  // none, has to say so.
  auto run = [&](std::string_view name, std::vector<Value> args = {}, std::optional<std::string> sid = "a1") {
    return procs.execute_procedure(name, std::move(args), std::move(sid));
  };
  auto graphs = run("gql.list_graphs");
  ASSERT_TRUE(graphs);
  EXPECT_EQ(graphs->variables, (std::vector<std::string>{"graph_name", "schema_name"}));
  EXPECT_EQ(cell(*graphs, 0, "graph_name") + "@" + cell(*graphs, 0, "schema_name"), "graph@life");
  EXPECT_EQ(run("gql.list_schemas")->rows_affected, 1u);
  EXPECT_EQ(run("gql.list_graph_types")->rows.size(), 0u);
  auto roles = run("gql.list_roles");
  // Just the system roles admin and user are listed: naming analyst for bob did not create a role.
  EXPECT_EQ(roles->rows.size(), 2u);
  auto users = run("gql.list_users");
  ASSERT_EQ(users->rows.size(), 2u);
  // The catalog starts with an admin user, so bob is the second row. His roles are joined with a
  // comma, and the email he does not have shows as a null value.
  EXPECT_EQ(cell(*users, 1, "username") + "|" + cell(*users, 1, "roles") + "|" + cell(*users, 1, "email"), "bob|analyst, user|Null");
  auto auth = run("gql.authenticate_user", {Value::string("bob"), Value::string("pw")});
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->rows_affected, 1u);
  EXPECT_EQ(cell(*auth, 0, "roles"), "analyst, user");
  // The helper takes its own read lock, which works because the procedure has already released the
  // one it used.
  EXPECT_EQ(cell(*auth, 0, "user_id"), security_user_id(shared, "bob"));
  auto session = run("gql.show_session");
  ASSERT_TRUE(session);
  ASSERT_EQ(session->rows.size(), 3u);
  EXPECT_EQ(cell(*session, 0, "property_name"), "current_schema");
  // Session parameters follow the two rows for the current schema and graph, with a prefix in
  // front of their name, so graph_x is listed as graph_parameter.graph_x.
  EXPECT_EQ(cell(*session, 2, "property_name") + "=" + cell(*session, 2, "property_value"), "graph_parameter.graph_x=Number(1.0)");
  // An id that matches no session gives an ordinary row with a message. The error table below
  // covers the other case, where no id is given at all.
  EXPECT_EQ(cell(*run("gql.show_session", {}, "nobody"), 0, "property_value"), "Session not found");
  auto stats = run("gql.cache_stats");
  ASSERT_EQ(stats->rows.size(), 4u);
  EXPECT_EQ(cell(*stats, 2, "cache_type") + " " + cell(*stats, 2, "hit_rate"), "plan_cache Number(0.75)");
  // Clearing the plan cache also reports the result and subquery caches as cleared.
  EXPECT_EQ(cell(*run("gql.clear_cache", {Value::string("plan_cache")}), 0, "cleared_caches"), "result_cache, plan_cache, subquery_cache");
  // An argument that is not a string is treated as if none were given, and the answer names the
  // four caches.
  EXPECT_EQ(cell(*run("gql.clear_cache", {Value::number(1)}), 0, "cleared_caches"), "storage_cache, result_cache, plan_cache, subquery_cache");
  // One clear_all call for each of the two procedure calls above, whichever caches they named.
  EXPECT_EQ(caches->cleared, 2);
  EXPECT_EQ(run("gql.list_functions")->rows.size(), 2u);

  struct Case {
    const char* name;
    std::vector<Value> args;
    std::optional<std::string> session;
    const char* error;
  };
  // The namespace and the procedure name are both matched by case. The entry gq is shorter than
  // the prefix and must be refused without reading past its end. A wrong password and an unknown
  // user give the same text, so the answer does not reveal which names exist.
  const Case errors[] = {
      {"GQL.list_graphs", {}, "a1", "Unsupported operator: Invalid procedure namespace: 'GQL.list_graphs'. System procedures must use 'gql.' prefix. Example: CALL gql.list_graphs()"},
      {"gq", {}, "a1", "Unsupported operator: Invalid procedure namespace: 'gq'. System procedures must use 'gql.' prefix. Example: CALL gql.list_graphs()"},
      {"gql.", {}, "a1", "Unsupported operator: System procedure not found or not supported: gql."},
      {"gql.LIST_GRAPHS", {}, "a1", "Unsupported operator: System procedure not found or not supported: gql.LIST_GRAPHS"},
      {"gql.authenticate_user", {Value::string("bob")}, "a1", "Runtime error: authenticate_user expects exactly 2 arguments, got 1"},
      {"gql.authenticate_user", {Value::number(1), Value::number(2)}, "a1", "Runtime error: First argument (username) must be a string"},
      {"gql.authenticate_user", {Value::string("bob"), Value::string("PW")}, "a1", "Runtime error: Authentication failed: Invalid username or password"},
      {"gql.authenticate_user", {Value::string("ghost"), Value::string("pw")}, "a1", "Runtime error: Authentication failed: Invalid username or password"},
      {"gql.show_session", {}, std::nullopt, "Runtime error: show_session requires an active session"},
      {"gql.clear_cache", {Value::string("disk")}, "a1", "Runtime error: Unknown cache type: disk. Valid types: storage_cache, result_cache, plan_cache, subquery_cache"},
  };
  for (const Case& c : errors) {
    auto r = run(c.name, c.args, c.session);
    EXPECT_EQ(r ? "no error" : r.error().display(), c.error) << c.name;
  }
  // Without a cache manager, clearing is an error, but the statistics still answer, with one row
  // and not four.
  SystemProcedures bare(shared, db.storage, nullptr, nullptr);
  EXPECT_EQ(bare.execute_procedure("gql.clear_cache", {Value::string("result_cache")}, "x").error().display(), "Runtime error: Cache manager not available");
  EXPECT_EQ(bare.execute_procedure("gql.cache_stats", {}, "x")->rows.size(), 1u);
  // A caller that already holds the catalog lock is refused, not deadlocked.
  auto held = shared->write();
  EXPECT_EQ(run("gql.list_graphs").error().display(), "Runtime error: Failed to acquire catalog manager lock");
}

// ---- index statements ---------------------------------------------------------------------------

TEST(IndexStatements, StatementTable) {
  // Indexes are checked against the graph metadata, so the real catalog is used. The graph made
  // here has no type, so the labels in the table need no definition.
  Db db(false);
  ASSERT_EQ(db.status("CREATE SCHEMA life"), "Schema 'life' created");
  ASSERT_EQ(db.status("CREATE GRAPH /life/graph"), "Graph 'graph' created");
  auto s = db.session("s1");
  s->graph = "/life/graph";
  // Index statements have their own coordinator and answer in a message column, so the run and
  // status helpers of the fixture do not fit. The number in brackets is rows_affected, which tells
  // a real change from a skipped one.
  auto run = [&](std::string_view text) -> std::string {
    auto doc = parser::parse_query(text);
    if (!doc) return "parse error";
    const auto* stmt = doc->statement.get_if<A::IndexStatement>();
    if (!stmt) return "not an index statement";
    db.context.session_provider = db.sessions;
    auto r = exec::IndexStatementCoordinator::execute_index_statement(*stmt, db.storage, *db.catalogs, s, db.context);
    if (!r) return "error: " + r.error().display();
    return r->rows.at(0).values.at("message").as_string() + " [" + std::to_string(r->rows_affected) + "]";
  };
  struct Case {
    const char* text;
    const char* answer;
  };
  // The rows run in order and share the index idx: it is created, found again, altered, dropped
  // and then missing. A skipped statement and a reindex of zero documents both affect no rows. A
  // leading digit has its own error, and a hyphen is reported as the character at fault. Letters
  // outside ASCII count as letters, so the name in Cyrillic is accepted.
  const Case cases[] = {
      {"CREATE INDEX idx ON Person (name)", "Index 'idx' created successfully [1]"},
      {"CREATE INDEX idx ON Person (name)", "error: Invalid query: Index 'idx' already exists"},
      {"CREATE INDEX IF NOT EXISTS idx ON Person", "Index 'idx' already exists (skipped due to IF NOT EXISTS) [0]"},
      {"CREATE INDEX '2idx' ON Person", "error: Invalid query: Invalid index name '2idx': index names cannot start with a digit"},
      {"CREATE INDEX 'my-idx' ON Person", "error: Invalid query: Invalid index name 'my-idx': contains invalid character '-'. Index names must contain only letters, digits, and underscores"},
      {"CREATE INDEX 'индекс_1' ON Person", "Index 'индекс_1' created successfully [1]"},
      {"OPTIMIZE INDEX idx", "Index 'idx' optimized successfully [1]"},
      {"OPTIMIZE INDEX nope", "error: Invalid query: Index 'nope' does not exist"},
      {"ALTER INDEX idx SET OPTION k = 'v'", "Index 'idx' option 'k' updated successfully [1]"},
      {"ALTER INDEX idx REBUILD", "error: Catalog error: Failed to get index metadata: Not supported: Index catalog not yet implemented"},
      {"REINDEX idx", "Index 'idx' reindexed successfully (0 documents) [0]"},
      {"DROP INDEX idx", "Index 'idx' dropped successfully [1]"},
      {"DROP INDEX idx", "error: Invalid query: Index 'idx' does not exist"},
      {"DROP INDEX IF EXISTS idx", "Index 'idx' does not exist (skipped due to IF EXISTS) [0]"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.text), c.answer) << c.text;
  // Called directly, since this gives the plain text of the check without the prefix that the
  // coordinator adds.
  EXPECT_EQ(exec::IndexStatementExecutor::check_index_name(""), "Index name cannot be empty");
  // Built by hand to hand the coordinator an array option without depending on what the parser
  // accepts.
  A::CreateIndexStatement with_array{.name = "arr", .table = "Person"};
  with_array.options.parameters.emplace("k", A::Value(A::Value::Array{}));
  A::IndexStatement array_stmt(std::move(with_array));
  auto refused = exec::IndexStatementCoordinator::execute_index_statement(array_stmt, db.storage, *db.catalogs, s, db.context);
  EXPECT_EQ(refused.error().display(), "Invalid query: Array parameters not supported for indexes");
  // The refusal has to come before anything is stored, so no index of that name may be left
  // behind.
  EXPECT_FALSE(db.storage->index_manager()->index_exists("arr"));

  // With no graph selected there is nothing to check the label against. Strict mode makes that an
  // error, while advisory mode goes on and creates the index.
  s->graph.reset();
  s->params["schema_enforcement_mode"] = Value::string("strict");
  EXPECT_EQ(run("CREATE INDEX other ON Person"), "error: Invalid query: No graph selected for index validation");
  s->params["schema_enforcement_mode"] = Value::string("advisory");
  EXPECT_EQ(run("CREATE INDEX other ON Person"), "Index 'other' created successfully [1]");
}

}  // namespace

}  // namespace catalog_test
