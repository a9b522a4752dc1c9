// Definition statements from parsed query text through the coordinator, over a real LMDB store,
// with a session and a graph metadata catalog of the test's own.
#include "ddl_fixture.hpp"

namespace catalog_test {

namespace {
using namespace ddl_fixture;

// Repeating the statement must leave the stored record equal to the first one, id included, and
// the record must be readable by a second manager over the same store.
TEST(SchemaStatements, CreateIfNotExistsTwiceKeepsTheSchema) {
  Db db;
  auto first = db.run("CREATE SCHEMA IF NOT EXISTS /life");
  ASSERT_TRUE(first) << first.error().display();
  // No session was passed, so the context ends up with the default id;
  // LogRecordOnlyInsideATransaction shows the id of a real session taking its place.
  EXPECT_EQ(db.context.session_id, "default_session");
  EXPECT_EQ(first->variables, std::vector<std::string>{"status"});
  EXPECT_EQ(first->rows_affected, 1u);
  EXPECT_EQ(first->rows[0].positional_values.at(0).as_string(), "Schema 'life' created (if not exists)");
  // A copy, because db.schema points into the catalog that the next statement works on. Comparing
  // through the pointer would compare the record with itself.
  const Schema kept = *db.schema("life");
  EXPECT_EQ(db.status("CREATE SCHEMA IF NOT EXISTS /life"), "Schema 'life' created (if not exists)");
  EXPECT_EQ(*db.schema("life"), kept);

  // This manager shares just the storage with db.catalogs, so finding the same id here shows that
  // the schema was written out and not merely kept in memory.
  CatalogManager reopened(db.storage);
  auto got = reopened.query_read_only("schema", QueryType::Get, Json{{"name", "life"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<QueryResponse>(*got).results["id"]["id"], kept.id.id);
}

TEST(SchemaStatements, NamesAndNestedErrors) {
  Db db;
  ASSERT_EQ(db.status("CREATE SCHEMA life"), "Schema 'life' created");
  EXPECT_EQ(db.error("CREATE SCHEMA life"), "Catalog error: Failed to create schema: Duplicate entry: Schema 'life' already exists");
  // The last path segment becomes the name and the leading one is dropped: /a/b makes schema b,
  // stored with the path /b.
  EXPECT_EQ(db.status("CREATE SCHEMA /a/b"), "Schema 'b' created");
  EXPECT_EQ(db.schema("b")->id.path, "/b");
  EXPECT_EQ(db.error("CREATE SCHEMA `a/b`"), "Runtime error: Invalid schema name: schema name cannot contain '/' or control characters");
  EXPECT_EQ(db.error("CREATE SCHEMA `a b`"), "Runtime error: Invalid schema name: schema name cannot contain spaces");
  struct Case {
    const char* name;
    const char* refusal;
  };
  // check_name is called directly, so these texts lack the "Runtime error: " prefix that a
  // statement adds. A lone tab is reported as empty and not as a control character, and the
  // leading-number rule also covers a character outside ASCII.
  const Case cases[] = {{"", "Invalid schema name: schema name cannot be empty"},
                        {"\t", "Invalid schema name: schema name cannot be empty"},
                        {"7up", "Invalid schema name: schema name cannot start with a number"},
                        {"\xC2\xB2x", "Invalid schema name: schema name cannot start with a number"},
                        {"a\tb", ""},
                        {"x\x01", "Invalid schema name: schema name cannot contain '/' or control characters"},
                        {"\xD0\xB4\xD0\xB0-1.x_", ""}};
  for (const Case& c : cases) EXPECT_EQ(exec::CreateSchemaExecutor::check_name(c.name), c.refusal) << c.name;
}

TEST(SchemaStatements, LogRecordOnlyInsideATransaction) {
  Db db;
  auto s = db.session("s1");
  // Transaction state without an active transaction: the statement succeeds and leaves no record.
  s->has_txn_state = true;
  ASSERT_EQ(db.status("CREATE SCHEMA a", s), "Schema 'a' created");
  EXPECT_TRUE(s->records.empty());
  EXPECT_EQ(db.context.session_id, "s1");
  s->txn_active = true;
  ASSERT_EQ(db.status("CREATE SCHEMA IF NOT EXISTS b", s), "Schema 'b' created (if not exists)");
  ASSERT_EQ(db.status("DROP SCHEMA b", s), "Schema 'b' dropped");
  ASSERT_EQ(s->records.size(), 2u);
  // Schema statements are logged under the table operation types, and the text keeps the IF NOT
  // EXISTS clause. The order of the records follows the order of the statements.
  EXPECT_EQ(s->records[0], std::make_pair(txn::OperationType::CreateTable, std::string("CREATE SCHEMA IF NOT EXISTS b")));
  EXPECT_EQ(s->records[1], std::make_pair(txn::OperationType::DropTable, std::string("DROP SCHEMA b")));
}

TEST(SchemaStatements, DropLooksFirstAndCascadeRemovesStoredGraphs) {
  Db db;
  ASSERT_EQ(db.status("CREATE SCHEMA life"), "Schema 'life' created");
  // The fake catalog is filled by hand. The pair under ghost names a schema that was never
  // created, which lets the test see whether a failed drop touches graph entries.
  db.graphs = {{"life", "graph"}, {"ghost", "g2"}};
  GraphCache g;
  ASSERT_TRUE(g.add_node(Node("n1")));
  // The graph data lives in storage under its full path, apart from the catalog pair, so the
  // cascade has two places to clean up.
  ASSERT_TRUE(db.storage->save_graph("/life/graph", g));
  auto user = db.session("u1");
  user->graph = "/life/graph";
  auto other = db.session("u2");
  // This path begins with the same characters as /life but belongs to another schema. Matching on
  // "/life" without the following slash would wrongly clear this session too.
  other->graph = "/lifeline/graph";

  EXPECT_EQ(db.error("DROP SCHEMA life"), "Catalog error: Cannot drop schema 'life': contains objects (graphs: graph)");
  ASSERT_NE(db.schema("life"), nullptr);
  // An absent schema changes nothing, not even the graph entries that name it.
  EXPECT_EQ(db.error("DROP SCHEMA ghost CASCADE"), "Catalog error: Failed to drop schema: Not found: Schema 'ghost' not found");
  EXPECT_EQ(db.status("DROP SCHEMA IF EXISTS ghost CASCADE"), "Schema 'ghost' does not exist (if exists)");
  EXPECT_EQ(db.graphs.size(), 2u);

  EXPECT_EQ(db.status("DROP SCHEMA life CASCADE"), "Schema 'life' dropped");
  EXPECT_EQ(db.schema("life"), nullptr);
  EXPECT_EQ(db.graphs, (std::vector<std::pair<std::string, std::string>>{{"ghost", "g2"}}));
  // Emptying the cache first makes the lookup go to the store, so a graph left on disk could not
  // hide behind a cached answer.
  db.storage->clear_cache();
  auto stored = db.storage->get_graph("/life/graph");
  ASSERT_TRUE(stored);
  // Both an absent graph and an empty one count as removed.
  EXPECT_TRUE(!*stored || (*stored)->node_count() == 0);
  EXPECT_FALSE(user->graph);
  EXPECT_EQ(other->graph, "/lifeline/graph");
}

TEST(SessionPort, EnforcementParametersAndContextLookups) {
  Db db;
  auto s = db.session("s1");
  EXPECT_EQ(s->get_schema_enforcement_mode(), "advisory");
  EXPECT_TRUE(s->get_allow_unknown_properties());
  // A parameter of the wrong kind is ignored, and the mode stays at its advisory default.
  s->params["schema_enforcement_mode"] = Value::number(1);
  EXPECT_EQ(s->get_schema_enforcement_mode(), "advisory");
  s->params["schema_enforcement_mode"] = Value::string("strict");
  // Strict mode turns unknown properties off by default, but the explicit parameter set next wins
  // over the mode.
  EXPECT_FALSE(s->get_allow_unknown_properties());
  s->params["schema_allow_unknown_properties"] = Value::boolean(true);
  EXPECT_TRUE(s->get_allow_unknown_properties());

  ExecutionContext ctx;
  ctx.variables["x"] = Value::string("own");
  // Set to the opposite of the session's value: once the provider and session id are in place, the
  // lookup must return "strict", so session parameters come before the context's own variables.
  ctx.variables["schema_enforcement_mode"] = Value::string("advisory");
  EXPECT_EQ(ctx.get_variable("x")->as_string(), "own");
  EXPECT_EQ(ctx.get_graph_name().error().display(),
            "Runtime error: No graph context available. Use SESSION SET GRAPH with full path /<schema-name>/<graph-name> format.");
  ctx.session_provider = db.sessions;
  ctx.session_id = "s1";
  EXPECT_EQ(ctx.get_variable("schema_enforcement_mode")->as_string(), "strict");
  s->graph = "graph";
  EXPECT_EQ(ctx.get_graph_name().error().display(),
            "Runtime error: Session graph name 'graph' is not in full path format. Use /<schema-name>/<graph-name> format.");
  s->graph = "/life/graph";
  EXPECT_EQ(*ctx.get_graph_name(), "/life/graph");
  // This session has no transaction state, so its log call yields nullopt, and the context reports
  // that as success.
  EXPECT_TRUE(ctx.log_operation_to_wal(txn::OperationType::Other, "no transaction state"));
}

TEST(SecurityStatements, NeedTheAdminRole) {
  Db db;
  auto plain = db.session("plain");
  plain->has_txn_state = plain->txn_active = true;
  EXPECT_EQ(db.error("CREATE USER 'alice' PASSWORD 'x' ROLES ('a')", plain), "Runtime error: Permission denied: CREATE USER 'alice' requires the admin role");
  // With no session there is no role to check, and the statement is refused in the same way.
  EXPECT_EQ(db.error("CREATE USER 'alice' PASSWORD 'x' ROLES ('a')"), "Runtime error: Permission denied: CREATE USER 'alice' requires the admin role");
  // The transaction is active, so an empty list shows that the refusal came before logging.
  EXPECT_TRUE(plain->records.empty());
  auto admin = db.session("root", {"admin"});
  // The check is just that the denial is gone; it does not require the creation itself to succeed.
  EXPECT_EQ(db.error("CREATE USER 'alice' PASSWORD 'x' ROLES ('a')", admin).find("Permission denied"), std::string::npos);
}

TEST(GraphTypeStatements, AlterRaisesTheMinorVersion) {
  Db db;
  schema::GraphTypeDefinition d;
  d.name = "social";
  // The fields run major, minor, patch, pre-release and build. Altering 1.4.2-rc1 gives 1.5.0: the
  // minor number goes up, the patch returns to zero and the pre-release tag is dropped.
  d.version = {1, 4, 2, "rc1", std::nullopt};
  d.created_by = "system";
  d.node_types.push_back(schema::NodeTypeDefinition{"Person"});
  ASSERT_TRUE(db.catalogs->execute("graph_type", CreateOp{EntityType::GraphType, "social", d.to_json()}));
  // Looks the type up again and copies it at each call, so later checks see the state after the
  // latest statement.
  auto type = [&] { return *dynamic_cast<schema::GraphTypeCatalog*>(db.catalogs->registry().find("graph_type"))->find("social"); };

  EXPECT_EQ(db.status("ALTER GRAPH TYPE social"), "Successfully altered graph type 'social' to version 1.5.0");
  EXPECT_EQ(type().previous_version->to_string(), "1.4.2-rc1");
  EXPECT_EQ(type().node_types, d.node_types);
  EXPECT_EQ(db.status("ALTER GRAPH TYPE social"), "Successfully altered graph type 'social' to version 1.6.0");
  EXPECT_EQ(type().previous_version->to_string(), "1.5.0");
  EXPECT_EQ(db.error("ALTER GRAPH TYPE nope"), "Catalog error: Failed to get graph type: Not found: Graph type 'nope' not found");

  // Adding one to the largest 32-bit minor number would wrap to zero and give a lower version, so
  // the alteration must be refused and the stored version left as it is.
  d.version = {2, UINT32_MAX, 7, std::nullopt, std::nullopt};
  ASSERT_TRUE(db.catalogs->execute("graph_type", CreateOp{EntityType::GraphType, "social", d.to_json()}));
  EXPECT_EQ(db.error("ALTER GRAPH TYPE social"),
            "Schema validation error: Cannot alter graph type 'social': version 2.4294967295.7 has the largest minor number");
  EXPECT_EQ(type().version.minor, UINT32_MAX);
}

TEST(Coordinator, LockReentryAndProcedures) {
  Db db;
  // The manager is moved out of db.catalogs, so from here on the test goes through shared and uses
  // db for its storage and context alone.
  SharedCatalogManager shared(std::move(*db.catalogs));
  auto doc = parser::parse_query("CREATE SCHEMA life");
  const auto& stmt = *doc->statement.get_if<ast::CatalogStatement>();
  {
    // While this guard lives, execute_locked must return an error on the same thread instead of
    // waiting for a lock that its own caller holds. The block ends the guard before the next
    // attempt.
    auto held = shared.write();
    ASSERT_TRUE(held);
    auto r = DDLStatementCoordinator::execute_locked(stmt, db.storage, shared, nullptr, db.context);
    EXPECT_EQ(r.error().display(), "Runtime error: Failed to acquire catalog manager lock");
  }
  EXPECT_TRUE(DDLStatementCoordinator::execute_locked(stmt, db.storage, shared, nullptr, db.context));

  auto w = shared.write();
  ast::CatalogStatement reserved = ast::DropProcedureStatement{.procedure_name = "gql.list"};
  // The first star unwraps the lock result and the second reaches the manager behind the guard.
  EXPECT_EQ(DDLStatementCoordinator::execute_ddl_statement(reserved, db.storage, **w, nullptr, db.context).error().display(),
            "Runtime error: Cannot drop procedure 'gql.list': The 'gql.*' namespace is reserved for system procedures and cannot be modified");
  // The reserved prefix is matched by case, so GQL.list passes that check and fails later, when
  // the procedure catalog is looked up.
  ast::CatalogStatement own = ast::DropProcedureStatement{.procedure_name = "GQL.list"};
  EXPECT_EQ(DDLStatementCoordinator::execute_ddl_statement(own, db.storage, **w, nullptr, db.context).error().display(),
            "Catalog error: Failed to drop procedure: Catalog not found: procedure");
}

}  // namespace

}  // namespace catalog_test
