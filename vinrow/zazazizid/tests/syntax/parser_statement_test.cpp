// Statement families: data, catalog, graph types, procedures, CALL, index, session, transaction, DECLARE, AT and SELECT.
#include <gtest/gtest.h>

#include "parser_support.hpp"

namespace syntax_test {

namespace {

using parser_test::Case;

// CREATE followed by a pattern gives the same Insert node as INSERT, but after MATCH only INSERT
// is accepted, so MATCH (a) CREATE (b) fails at Match. A leading MATCH selects a different node,
// such as MatchDelete instead of Delete. NODETACH prints nothing, because it states the default:
// DELETE n and NODETACH DELETE n have equal trees, and only DETACH adds detach=true.
const Case kDataStatements[] = {
    {R"q(CREATE (n:Person {name: 'Ann'}))q",
     R"q(DataStatement(Insert{graph_patterns=[PathPattern{elements=[Node{identifier="n" labels=["Person"] properties=PropertyMap{properties=[Property{key="name" value=Literal(String("Ann"))}]}}]}]}))q"},
    {R"q(INSERT (a), (b))q",
     R"q(DataStatement(Insert{graph_patterns=[PathPattern{elements=[Node{identifier="a"}]}, PathPattern{elements=[Node{identifier="b"}]}]}))q"},
    {R"q(INSERT (a:Person)-[:KNOWS]->(b:Person))q",
     R"q(DataStatement(Insert{graph_patterns=[PathPattern{elements=[Node{identifier="a" labels=["Person"]}, Edge{labels=["KNOWS"] direction=Outgoing}, Node{identifier="b" labels=["Person"]}]}]}))q"},
    {R"q(MATCH (a) INSERT (a)-[:KNOWS]->(b))q",
     R"q(DataStatement(MatchInsert{match_clause=Match(a) insert_graph_patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{labels=["KNOWS"] direction=Outgoing}, Node{identifier="b"}]}]}))q"},
    {R"q(MATCH (a) CREATE (b))q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(DELETE n)q",
     R"q(DataStatement(Delete{expressions=[Variable{name="n"}]}))q"},
    {R"q(DETACH DELETE n)q",
     R"q(DataStatement(Delete{expressions=[Variable{name="n"}] detach=true}))q"},
    {R"q(NODETACH DELETE n)q",
     R"q(DataStatement(Delete{expressions=[Variable{name="n"}]}))q"},
    {R"q(MATCH (n) DELETE n)q",
     R"q(DataStatement(MatchDelete{match_clause=Match(n) expressions=[Variable{name="n"}]}))q"},
    {R"q(MATCH (n) DETACH DELETE n)q",
     R"q(DataStatement(MatchDelete{match_clause=Match(n) expressions=[Variable{name="n"}] detach=true}))q"},
    {R"q(DELETE a, b)q",
     R"q(DataStatement(Delete{expressions=[Variable{name="a"}, Variable{name="b"}]}))q"},
    {R"q(SET n.age = 31, n:Admin, m = n)q",
     R"q(DataStatement(Set{items=[PropertyAssignment{property=PropertyAccess{object="n" property="age"} value=Literal(Integer(31))}, LabelAssignment{variable="n" labels=LabelExpression{terms=[LabelTerm{factors=[Identifier("Admin")]}]}}, VariableAssignment{variable="m" value=Variable{name="n"}}]}))q"},
    {R"q(SET n IS Admin)q",
     R"q(DataStatement(Set{items=[LabelAssignment{variable="n" labels=LabelExpression{terms=[LabelTerm{factors=[Identifier("Admin")]}]}}]}))q"},
    {R"q(REMOVE n.age, n:Admin, n)q",
     R"q(DataStatement(Remove{items=[Property{object="n" property="age"}, Label{variable="n" labels=LabelExpression{terms=[LabelTerm{factors=[Identifier("Admin")]}]}}, Variable("n")]}))q"},
    {R"q(SET n.age = 31,)q",
     R"q(error: Unexpected token: Comma)q"},
    {R"q(MATCH (n) WITH DISTINCT n WHERE n.age > 30 SET n.flag = true)q",
     R"q(DataStatement(MatchSet{match_clause=Match(n) with_clause=WithClause{distinct=Distinct items=[WithItem{expression=Variable{name="n"}}] where_clause=WhereClause{condition=Binary{left=PropertyAccess{object="n" property="age"} operator=GreaterThan right=Literal(Integer(30))}}} items=[PropertyAssignment{property=PropertyAccess{object="n" property="flag"} value=Literal(Boolean(true))}]}))q"},
    {R"q(MATCH (n) WITH n ORDER BY n.age LIMIT 5 REMOVE n:Temp)q",
     R"q(DataStatement(MatchRemove{match_clause=Match(n) with_clause=WithClause{items=[WithItem{expression=Variable{name="n"}}] order_clause=OrderClause{items=[OrderItem{expression=PropertyAccess{object="n" property="age"} direction=Ascending}]} limit_clause=LimitClause{count=5}} items=[Label{variable="n" labels=LabelExpression{terms=[LabelTerm{factors=[Identifier("Temp")]}]}}]}))q"},
    {R"q(MATCH (n) WITH n.name name SET n.x = 1)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (n) WHERE n.x = 1 SET n.y = 2)q",
     R"q(DataStatement(MatchSet{match_clause=Match(n) where_clause=WhereClause{condition=Binary{left=PropertyAccess{object="n" property="x"} operator=Equal right=Literal(Integer(1))}} items=[PropertyAssignment{property=PropertyAccess{object="n" property="y"} value=Literal(Integer(2))}]}))q"},
    {R"q(MATCH (n) SET n.age = 1 RETURN n)q",
     R"q(error: Unexpected token: Return)q"},
    {R"q(MATCH (n) SET)q",
     R"q(error: Unexpected token: Match)q"},
};

// One SET list can mix three item kinds, told apart by what follows the name: a dot gives
// PropertyAssignment, a colon or IS gives LabelAssignment, and = gives VariableAssignment. REMOVE
// has the matching Property, Label and Variable kinds. Labels in these items are printed as a
// LabelExpression even for a single name, unlike a plain label in a pattern, which is printed as a
// list.
TEST(ParserDataStatements, Table) {
  // The place of WHERE decides where it is stored. After WITH it belongs to with_clause, along
  // with any ORDER BY and LIMIT there, and directly after MATCH it belongs to the statement. WITH
  // needs AS before an alias, so n.name name is rejected. A RETURN after SET is reported as a
  // leftover token, while SET with no items fails the statement and names Match.
  for (const auto& c : kDataStatements) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// A catalog path is stored as a list of segments and the leading slash leaves no trace: /s/g gives
// "s" and "g", and DROP SCHEMA s gives the single segment "s". CREATE takes IF NOT EXISTS and
// rejects IF EXISTS. On DROP SCHEMA, RESTRICT is accepted and prints nothing, like the default,
// but DROP GRAPH does not take it and reports it as left over.
const Case kCatalogStatements[] = {
    {R"q(CREATE SCHEMA IF NOT EXISTS /life)q",
     R"q(CatalogStatement(CreateSchema{schema_path=CatalogPath{segments=["life"]} if_not_exists=true}))q"},
    {R"q(CREATE SCHEMA IF EXISTS /s)q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE SCHEMA `  `)q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(DROP SCHEMA `  `)q",
     R"q(CatalogStatement(DropSchema{schema_path=CatalogPath{segments=["  "]}}))q"},
    {R"q(DROP SCHEMA s CASCADE)q",
     R"q(CatalogStatement(DropSchema{schema_path=CatalogPath{segments=["s"]} cascade=true}))q"},
    {R"q(DROP SCHEMA s RESTRICT)q",
     R"q(CatalogStatement(DropSchema{schema_path=CatalogPath{segments=["s"]}}))q"},
    {R"q(DROP GRAPH /s/g)q",
     R"q(CatalogStatement(DropGraph{graph_path=CatalogPath{segments=["s", "g"]}}))q"},
    {R"q(DROP GRAPH /s/g RESTRICT)q",
     R"q(error: Unexpected token: Restrict)q"},
    {R"q(DROP PROPERTY GRAPH IF EXISTS /s/g CASCADE)q",
     R"q(CatalogStatement(DropGraph{graph_path=CatalogPath{segments=["s", "g"]} if_exists=true cascade=true}))q"},
    {R"q(CREATE GRAPH /s/g)q",
     R"q(CatalogStatement(CreateGraph{graph_path=CatalogPath{segments=["s", "g"]}}))q"},
    {R"q(CREATE GRAPH TYPE /s/t)q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE GRAPH TYPE /s/t (NODE TYPE Person))q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["s", "t"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{identifier="Person"}]}}))q"},
    {R"q(CREATE OR REPLACE PROPERTY GRAPH /s/g (NODE TYPE Person) AS MATCH (n) RETURN n)q",
     R"q(CatalogStatement(CreateGraph{graph_path=CatalogPath{segments=["s", "g"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{identifier="Person"}]} or_replace=true as_query=Basic(n)}))q"},
    {R"q(CREATE OR REPLACE PROPERTY GRAPH TYPE IF NOT EXISTS /s/t COPY OF /s/base ())q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["s", "t"]} copy_of=CatalogPath{segments=["s", "base"]} graph_type_spec=GraphTypeSpec{} if_not_exists=true or_replace=true}))q"},
    {R"q(DROP PROPERTY GRAPH TYPE IF EXISTS /s/t CASCADE)q",
     R"q(CatalogStatement(DropGraphType{graph_type_path=CatalogPath{segments=["s", "t"]} if_exists=true cascade=true}))q"},
    {R"q(DROP GRAPH TYPE /s/t)q",
     R"q(CatalogStatement(DropGraphType{graph_type_path=CatalogPath{segments=["s", "t"]}}))q"},
    {R"q(ALTER GRAPH TYPE t ADD NODE TYPE x)q",
     R"q(error: Unexpected token: Identifier("ADD"))q"},
    {R"q(ALTER GRAPH TYPE t)q",
     R"q(CatalogStatement(AlterGraphType{name="t"}))q"},
    {R"q(CLEAR GRAPH)q",
     R"q(CatalogStatement(ClearGraph{}))q"},
    {R"q(CLEAR GRAPH /s/g)q",
     R"q(CatalogStatement(ClearGraph{graph_path=CatalogPath{segments=["s", "g"]}}))q"},
    {R"q(TRUNCATE GRAPH)q",
     R"q(error: Unexpected token: Truncate)q"},
    {R"q(TRUNCATE GRAPH /s/type)q",
     R"q(CatalogStatement(TruncateGraph{graph_path=CatalogPath{segments=["s", "type"]}}))q"},
    {R"q(CREATE USER bob PASSWORD 'x')q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE USER 'bob')q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE USER 'bob' PASSWORD 's3cret' ROLES ())q",
     R"q(error: Unexpected token: Roles)q"},
    {R"q(CREATE USER 'bob' PASSWORD 's3cret' ROLES ('a', 'b'))q",
     R"q(CatalogStatement(CreateUser{username="bob" password="s3cret" roles=["a", "b"]}))q"},
    {R"q(DROP USER IF EXISTS 'bob')q",
     R"q(CatalogStatement(DropUser{username="bob" if_exists=true}))q"},
    {R"q(CREATE ROLE 'r')q",
     R"q(CatalogStatement(CreateRole{role_name="r"}))q"},
    {R"q(CREATE ROLE r)q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(DROP ROLE 'r')q",
     R"q(CatalogStatement(DropRole{role_name="r"}))q"},
    {R"q(GRANT ROLE 'r' TO 'u')q",
     R"q(CatalogStatement(GrantRole{role_name="r" username="u"}))q"},
    {R"q(REVOKE ROLE 'r' FROM 'u')q",
     R"q(CatalogStatement(RevokeRole{role_name="r" username="u"}))q"},
};

// CREATE GRAPH can stand without a type description, but CREATE GRAPH TYPE needs one, and ()
// counts as one that is present but empty. The COPY OF row carries such an empty pair as well.
// PROPERTY is optional and leaves no trace in the tree. CLEAR GRAPH may omit its path, whereas
// TRUNCATE GRAPH must name one, and a word such as type is allowed as a segment of that path.
TEST(ParserCatalogStatements, Table) {
  // User and role names must be quoted strings, so CREATE ROLE r fails while CREATE ROLE 'r'
  // succeeds. An empty role list is not a list: ROLES () is left unread after a complete CREATE
  // USER, and the message names Roles. ALTER GRAPH TYPE ends at the name, which is why the
  // following ADD is reported as an unexpected identifier.
  for (const auto& c : kCatalogStatements) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// Commas separate types of one kind, but none may stand between the node group and the edge group,
// as in NODE TYPES Person, Company EDGE TYPE WorksAt. The same misplaced comma gives two different
// errors: CREATE GRAPH TYPE cannot be completed without its description and names Create, while
// CREATE GRAPH g is already complete and so reports the LeftParen that follows it.
const Case kGraphTypes[] = {
    {R"q(CREATE GRAPH TYPE t ())q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["t"]} graph_type_spec=GraphTypeSpec{}}))q"},
    {R"q(CREATE GRAPH TYPE t (NODE TYPE))q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["t"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{}]}}))q"},
    {R"q(CREATE GRAPH TYPE t (NODE TYPES Person (name STRING, age INTEGER), Company EDGE TYPE WorksAt SOURCE Person DESTINATION Company))q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["t"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{identifier="Person" properties=PropertyTypeList{properties=[PropertyTypeDecl{name="name" type_spec=String{}}, PropertyTypeDecl{name="age" type_spec=Integer}]}}, VertexTypeSpec{identifier="Company"}] edge_types=[EdgeTypeSpec{identifier="WorksAt" source_vertex="Person" destination_vertex="Company"}]}}))q"},
    {R"q(CREATE GRAPH TYPE t (VERTEX TYPE a EDGE TYPES e))q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["t"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{identifier="a"}] edge_types=[EdgeTypeSpec{identifier="e"}]}}))q"},
    {R"q(CREATE GRAPH TYPE t (NODE TYPE a, EDGE TYPE e))q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE GRAPH g (NODE TYPE a, EDGE TYPE e))q",
     R"q(error: Unexpected token: LeftParen)q"},
    {R"q(CREATE GRAPH TYPE t (NODE TYPE Person :Human (n STRING)))q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["t"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{identifier="Person" labels=LabelExpression{terms=[LabelTerm{factors=[Identifier("Human")]}]} properties=PropertyTypeList{properties=[PropertyTypeDecl{name="n" type_spec=String{}}]}}]}}))q"},
    {R"q(CREATE GRAPH TYPE t (NODE TYPE p (name STRING age INTEGER)))q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["t"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{identifier="p" properties=PropertyTypeList{properties=[PropertyTypeDecl{name="name" type_spec=String{}}, PropertyTypeDecl{name="age" type_spec=Integer}]}}]}}))q"},
    {R"q(CREATE GRAPH TYPE t (NODE TYPE p (d DATE)))q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE GRAPH TYPE t (NODE TYPE p (v VECTOR, w Vector, f FLOAT, b BOOLEAN)))q",
     R"q(CatalogStatement(CreateGraphType{graph_type_path=CatalogPath{segments=["t"]} graph_type_spec=GraphTypeSpec{vertex_types=[VertexTypeSpec{identifier="p" properties=PropertyTypeList{properties=[PropertyTypeDecl{name="v" type_spec=Vector{}}, PropertyTypeDecl{name="w" type_spec=Vector{}}, PropertyTypeDecl{name="f" type_spec=Float{}}, PropertyTypeDecl{name="b" type_spec=Boolean}]}}]}}))q"},
    {R"q(CREATE GRAPH TYPE t (EDGE TYPE SOURCE a DESTINATION b))q",
     R"q(error: Unexpected token: Create)q"},
};

// VERTEX and NODE mean the same, as do TYPE and TYPES. Commas between properties are optional, so
// (name STRING age INTEGER) gives two declarations. A property type outside the accepted set, such
// as DATE, fails the whole statement. The type name may be written in either case, so VECTOR and
// Vector produce equal trees.
TEST(ParserGraphTypes, Table) {
  // A node type may lack a name, in which case NODE TYPE alone yields an empty VertexTypeSpec, but
  // an edge type that goes straight to SOURCE is rejected. SOURCE and DESTINATION are themselves
  // optional: EDGE TYPES e has neither field. Some types print with braces and others without, for
  // example String{} but Integer, and the rows must match that exactly.
  for (const auto& c : kGraphTypes) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// A procedure body needs more than one plain statement. Either a variable definition comes first
// or a NEXT follows; a lone MATCH (n) RETURN n after p() is rejected. The parentheses after the
// name are required even with no parameters. A definition without a type, such as y = 2, is
// expected with type Vector{}, even though its value is an Integer literal.
const Case kProcedures[] = {
    {R"q(CREATE PROCEDURE p() MATCH (n) RETURN n NEXT MATCH (m) RETURN m)q",
     R"q(CatalogStatement(CreateProcedure{procedure_name="p" procedure_body=ProcedureBodyStatement{initial_statement=Query(Basic(n)) chained_statements=[ChainedStatement{statement=Query(Basic(m))}]}}))q"},
    {R"q(CREATE PROCEDURE p() MATCH (n) RETURN n)q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE OR REPLACE PROCEDURE IF NOT EXISTS `my proc` (a INTEGER = 1, b STRING) MATCH (n) RETURN n NEXT MATCH (m) RETURN m)q",
     R"q(CatalogStatement(CreateProcedure{procedure_name="my proc" parameters=[ProcedureParameter{name="a" type_spec=Integer default_value=Literal(Integer(1))}, ProcedureParameter{name="b" type_spec=String{}}] procedure_body=ProcedureBodyStatement{initial_statement=Query(Basic(n)) chained_statements=[ChainedStatement{statement=Query(Basic(m))}]} or_replace=true if_not_exists=true}))q"},
    {R"q(CREATE PROCEDURE p (a INTEGER b STRING) MATCH (n) RETURN n NEXT MATCH (m) RETURN m)q",
     R"q(CatalogStatement(CreateProcedure{procedure_name="p" parameters=[ProcedureParameter{name="a" type_spec=Integer}, ProcedureParameter{name="b" type_spec=String{}}] procedure_body=ProcedureBodyStatement{initial_statement=Query(Basic(n)) chained_statements=[ChainedStatement{statement=Query(Basic(m))}]}}))q"},
    {R"q(CREATE PROCEDURE p MATCH (n) RETURN n NEXT MATCH (m) RETURN m)q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE PROCEDURE p() INTEGER x = 1 MATCH (n) RETURN n)q",
     R"q(CatalogStatement(CreateProcedure{procedure_name="p" procedure_body=ProcedureBodyStatement{variable_definitions=[DeclareStatement{variable_declarations=[VariableDeclaration{variable_name="x" type_spec=Integer initial_value=Literal(Integer(1))}]}] initial_statement=Query(Basic(n))}}))q"},
    {R"q(CREATE PROCEDURE p() y = 2 MATCH (n) RETURN n)q",
     R"q(CatalogStatement(CreateProcedure{procedure_name="p" procedure_body=ProcedureBodyStatement{variable_definitions=[DeclareStatement{variable_declarations=[VariableDeclaration{variable_name="y" type_spec=Vector{} initial_value=Literal(Integer(2))}]}] initial_statement=Query(Basic(n))}}))q"},
    {R"q(CREATE PROCEDURE p() CREATE GRAPH g NEXT MATCH (n) RETURN n)q",
     R"q(CatalogStatement(CreateProcedure{procedure_name="p" procedure_body=ProcedureBodyStatement{initial_statement=CatalogStatement(CreateGraph{graph_path=CatalogPath{segments=["g"]}}) chained_statements=[ChainedStatement{statement=Query(Basic(n))}]}}))q"},
    {R"q(DROP PROCEDURE IF EXISTS 'p')q",
     R"q(CatalogStatement(DropProcedure{procedure_name="p" if_exists=true}))q"},
    {R"q(DROP PROCEDURE '')q",
     R"q(error: Unexpected token: Drop)q"},
    {R"q(MATCH (n) RETURN n NEXT YIELD a MATCH (m) RETURN m)q",
     R"q(ProcedureBody{initial_statement=Query(Basic(n)) chained_statements=[ChainedStatement{yield_clause=YieldClause{items=[YieldItem{column_name="a"}]} statement=Query(Basic(m))}]})q"},
    {R"q(INTEGER x = 1, MATCH (n) RETURN n)q",
     R"q(error: Unexpected token: IntegerType)q"},
    {R"q(INSERT (a) NEXT MATCH (n) RETURN n)q",
     R"q(ProcedureBody{initial_statement=DataStatement(Insert{graph_patterns=[PathPattern{elements=[Node{identifier="a"}]}]}) chained_statements=[ChainedStatement{statement=Query(Basic(n))}]})q"},
};

// Parameters may be separated by commas or only by spaces, and a default value follows =, so a
// INTEGER = 1 carries default_value=Literal(Integer(1)). A procedure name may be plain, in
// backticks or in quotes, which allows a space as in `my proc`, but the empty quoted name in DROP
// PROCEDURE '' is refused. Steps of a body may be of different families, for example a
// CatalogStatement followed by a Query.
TEST(ParserProcedures, Table) {
  // NEXT also works outside CREATE PROCEDURE: two statements joined by it give a bare
  // ProcedureBody root instead of a Query or DataStatement. A YIELD written after NEXT belongs to
  // the following chained statement and not to the one before. A trailing comma after a definition
  // is refused, and the message then names IntegerType, the first token of the text.
  for (const auto& c : kProcedures) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// A dotted procedure name is kept as one string, so db.labels is not split into segments the way a
// catalog path is. Parentheses are required even with no arguments, and empty ones print no
// arguments field. The WHERE after YIELD is stored beside yield_clause, not within it, and its
// condition uses the alias b given by a AS b.
const Case kCall[] = {
    {R"q(CALL db.labels())q",
     R"q(Call{procedure_name="db.labels"})q"},
    {R"q(CALL proc(1, 'x') YIELD a AS b, c WHERE b > 1)q",
     R"q(Call{procedure_name="proc" arguments=[Literal(Integer(1)), Literal(String("x"))] yield_clause=YieldClause{items=[YieldItem{column_name="a" alias="b"}, YieldItem{column_name="c"}]} where_clause=WhereClause{condition=Binary{left=Variable{name="b"} operator=GreaterThan right=Literal(Integer(1))}}})q"},
    {R"q(CALL proc() YIELD)q",
     R"q(error: Unexpected token: Yield)q"},
    {R"q(CALL proc() foo)q",
     R"q(error: Unexpected token: Identifier("foo"))q"},
    {R"q(CALL proc)q",
     R"q(error: Unexpected token: Call)q"},
    {R"q(CALL proc();)q",
     R"q(Call{procedure_name="proc"})q"},
    {R"q(CALL ns.proc(x))q",
     R"q(Call{procedure_name="ns.proc" arguments=[Variable{name="x"}]})q"},
    {R"q(CALL proc(1,))q",
     R"q(error: Unexpected token: Call)q"},
};

// The error rows separate two cases. Text after a finished call is reported by its own first
// token, as with YIELD lacking any column or the stray word foo. A fault inside the call, such as
// missing parentheses or a comma with no argument after it, leaves no finished call and is
// reported as Call.
TEST(ParserCall, Table) {
  // A closing semicolon must leave no trace, so CALL proc(); is expected to equal a call without
  // it. The root is Call itself, with no wrapper such as the DataStatement or CatalogStatement
  // found in other families.
  for (const auto& c : kCall) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// An index with no USING is expected as Graph(AdjacencyList), and options is printed even when
// nothing was set. Option keys are unique and the last value wins, so WITH (k = 1, k = 2) leaves
// only 2. Numbers become floating point, printed as Number(2.0), and keys are printed in
// alphabetical order: written as s, n, b, f, z, they come out as b, f, n, s, z.
const Case kIndex[] = {
    {R"q(CREATE INDEX i ON t (a, b))q",
     R"q(IndexStatement(CreateIndex{name="i" table="t" columns=["a", "b"] index_type=Graph(AdjacencyList) options=IndexOptions{}}))q"},
    {R"q(CREATE INDEX IF NOT EXISTS i ON t)q",
     R"q(IndexStatement(CreateIndex{name="i" table="t" index_type=Graph(AdjacencyList) options=IndexOptions{} if_not_exists=true}))q"},
    {R"q(CREATE INDEX i ON t ())q",
     R"q(error: Unexpected token: LeftParen)q"},
    {R"q(CREATE INDEX i ON t (a) USING INVERTED WITH (k = 1, k = 2))q",
     R"q(IndexStatement(CreateIndex{name="i" table="t" columns=["a"] index_type=Graph(AdjacencyList) options=IndexOptions{parameters={k: Number(2.0)}}}))q"},
    {R"q(CREATE INDEX i ON t USING HASH WITH (k = 1))q",
     R"q(error: Unexpected token: Identifier("USING"))q"},
    {R"q(CREATE INDEX i ON t WITH (s = 'x', n = 2, b = true, f = false, z = null))q",
     R"q(IndexStatement(CreateIndex{name="i" table="t" index_type=Graph(AdjacencyList) options=IndexOptions{parameters={b: Boolean(true), f: Boolean(false), n: Number(2.0), s: String("x"), z: Null}}}))q"},
    {R"q(DROP INDEX IF EXISTS i)q",
     R"q(IndexStatement(DropIndex{name="i" if_exists=true}))q"},
    {R"q(DROP INDEX i)q",
     R"q(IndexStatement(DropIndex{name="i"}))q"},
    {R"q(ALTER INDEX i REBUILD)q",
     R"q(IndexStatement(AlterIndex{name="i" operation=Rebuild}))q"},
    {R"q(alter index i optimize)q",
     R"q(IndexStatement(AlterIndex{name="i" operation=Optimize}))q"},
    {R"q(ALTER INDEX i SET OPTION k = 'v')q",
     R"q(IndexStatement(AlterIndex{name="i" operation=SetOption("k", String("v"))}))q"},
    {R"q(OPTIMIZE INDEX i)q",
     R"q(IndexStatement(OptimizeIndex{name="i"}))q"},
    {R"q(REINDEX i)q",
     R"q(IndexStatement(ReindexIndex{name="i"}))q"},
    {R"q(REINDEX INDEX i)q",
     R"q(error: Unexpected token: Identifier("i"))q"},
    {R"q(CREATE INDEX 'quoted name' ON t)q",
     R"q(IndexStatement(CreateIndex{name="quoted name" table="t" index_type=Graph(AdjacencyList) options=IndexOptions{}}))q"},
    {R"q(CREATE INDEX node ON t)q",
     R"q(IndexStatement(CreateIndex{name="node" table="t" index_type=Graph(AdjacencyList) options=IndexOptions{}}))q"},
    {R"q(CREATE INDEX contains ON t)q",
     R"q(error: Unexpected token: Create)q"},
    {R"q(CREATE INDEX idx-users ON t)q",
     R"q(IndexStatement(CreateIndex{name="idx-users" table="t" index_type=Graph(AdjacencyList) options=IndexOptions{}}))q"},
    {R"q(CREATE INDEX 2024_idx ON t)q",
     R"q(IndexStatement(CreateIndex{name="2024_idx" table="t" index_type=Graph(AdjacencyList) options=IndexOptions{}}))q"},
};

// Index names are looser than plain identifiers: quoted text, the word node, a hyphen as in
// idx-users and a leading digit as in 2024_idx are all accepted and kept as one string, but
// contains is refused. The column list may be left out, yet it may not be empty, so () is reported
// as a leftover LeftParen.
TEST(ParserIndex, Table) {
  // REINDEX takes the name directly. In REINDEX INDEX i the word INDEX is taken as that name, so
  // the message complains about the identifier i. OPTIMIZE, by contrast, is written with INDEX
  // before the name. The lower-case ALTER row must give the same kind of tree as the upper-case
  // one, and SET OPTION keeps the type of its value, here String("v").
  for (const auto& c : kIndex) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// After SET GRAPH the next token decides the clause: a path gives Graph, while a $ name followed
// by = gives GraphParameter. The stored parameter name drops the $, and a space after it makes no
// difference, so $ g and $g both give "g". The time zone must be a quoted string; the same text in
// backticks is rejected.
const Case kSession[] = {
    {R"q(SESSION SET SCHEMA /app)q",
     R"q(SessionStatement(SessionSet{clause=Schema{schema_reference=CatalogPath{segments=["app"]}}}))q"},
    {R"q(SESSION SET PROPERTY GRAPH /app/g1)q",
     R"q(SessionStatement(SessionSet{clause=Graph{graph_expression=Reference{segments=["app", "g1"]}}}))q"},
    {R"q(SESSION SET GRAPH /app/g1)q",
     R"q(SessionStatement(SessionSet{clause=Graph{graph_expression=Reference{segments=["app", "g1"]}}}))q"},
    {R"q(SESSION SET TIME ZONE 'UTC')q",
     R"q(SessionStatement(SessionSet{clause=TimeZone{time_zone="UTC"}}))q"},
    {R"q(SESSION SET TIME ZONE `UTC`)q",
     R"q(error: Unexpected token: Session)q"},
    {R"q(SESSION SET GRAPH $g = /app/g1)q",
     R"q(SessionStatement(SessionSet{clause=GraphParameter{parameter="g" graph_initializer=Reference{segments=["app", "g1"]}}}))q"},
    {R"q(SESSION SET GRAPH IF NOT EXISTS $ g = /app/g1)q",
     R"q(SessionStatement(SessionSet{clause=GraphParameter{parameter="g" graph_initializer=Reference{segments=["app", "g1"]} if_not_exists=true}}))q"},
    {R"q(SESSION SET TABLE $t = MATCH (n) RETURN n)q",
     R"q(SessionStatement(SessionSet{clause=BindingTableParameter{parameter="t" binding_table_initializer=Basic(n)}}))q"},
    {R"q(SESSION SET BINDING TABLE $t = MATCH (n) RETURN n)q",
     R"q(SessionStatement(SessionSet{clause=BindingTableParameter{parameter="t" binding_table_initializer=Basic(n)}}))q"},
    {R"q(SESSION SET VALUE $v = 1 + 2)q",
     R"q(SessionStatement(SessionSet{clause=ValueParameter{parameter="v" value_initializer=Binary{left=Literal(Integer(1)) operator=Plus right=Literal(Integer(2))}}}))q"},
    {R"q(SESSION SET VALUE $v)q",
     R"q(error: Unexpected token: Session)q"},
    {R"q(SESSION RESET)q",
     R"q(SessionStatement(SessionReset{}))q"},
    {R"q(SESSION RESET PARAMETERS)q",
     R"q(SessionStatement(SessionReset{args=All{target=Parameters}}))q"},
    {R"q(SESSION RESET ALL PARAMETERS)q",
     R"q(SessionStatement(SessionReset{args=All{target=Parameters}}))q"},
    {R"q(SESSION RESET CHARACTERISTICS)q",
     R"q(SessionStatement(SessionReset{args=All{target=Characteristics}}))q"},
    {R"q(SESSION RESET SCHEMA)q",
     R"q(SessionStatement(SessionReset{args=Schema}))q"},
    {R"q(SESSION RESET PROPERTY GRAPH)q",
     R"q(SessionStatement(SessionReset{args=Graph}))q"},
    {R"q(SESSION RESET TIME ZONE)q",
     R"q(SessionStatement(SessionReset{args=TimeZone}))q"},
    {R"q(SESSION RESET $x)q",
     R"q(SessionStatement(SessionReset{args=Parameter{parameter="x"}}))q"},
    {R"q(SESSION RESET PARAMETER $x)q",
     R"q(SessionStatement(SessionReset{args=Parameter{parameter="x"}}))q"},
    {R"q(SESSION RESET ALL)q",
     R"q(error: Unexpected token: All)q"},
    {R"q(SESSION CLOSE)q",
     R"q(SessionStatement(SessionClose{}))q"},
};

// BINDING before TABLE is optional and leaves no trace. The initial value of a table parameter is
// a query stored directly as Basic(n), without the Query wrapper that a top-level statement has. A
// value parameter takes an expression, and leaving out its initial value makes the whole statement
// fail at Session.
TEST(ParserSession, Table) {
  // RESET without a target has no args field, which is distinct from resetting all parameters.
  // PARAMETERS and ALL PARAMETERS give equal trees, and the word PARAMETER before $x is optional.
  // ALL must be followed by what it covers: alone it is left unread after a complete SESSION
  // RESET, so the message names All and not Session.
  for (const auto& c : kSession) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// Isolation level and access mode are both optional but have a fixed order, isolation first. In
// REPEATABLE READ READ WRITE the first READ completes the isolation level and the second begins
// the access mode, so dropping either one would change the meaning. With neither given,
// characteristics is still printed as an empty node.
const Case kTransactions[] = {
    {R"q(START TRANSACTION)q",
     R"q(TransactionStatement(StartTransaction{characteristics=TransactionCharacteristics{}}))q"},
    {R"q(start transaction)q",
     R"q(TransactionStatement(StartTransaction{characteristics=TransactionCharacteristics{}}))q"},
    {R"q(BEGIN)q",
     R"q(TransactionStatement(StartTransaction{characteristics=TransactionCharacteristics{}}))q"},
    {R"q(BEGIN TRANSACTION)q",
     R"q(TransactionStatement(StartTransaction{characteristics=TransactionCharacteristics{}}))q"},
    {R"q(START TRANSACTION ISOLATION LEVEL SERIALIZABLE READ ONLY)q",
     R"q(TransactionStatement(StartTransaction{characteristics=TransactionCharacteristics{isolation_level=Serializable access_mode=ReadOnly}}))q"},
    {R"q(START TRANSACTION READ ONLY ISOLATION LEVEL SERIALIZABLE)q",
     R"q(error: Unexpected token: Isolation)q"},
    {R"q(START TRANSACTION ISOLATION LEVEL REPEATABLE READ READ WRITE)q",
     R"q(TransactionStatement(StartTransaction{characteristics=TransactionCharacteristics{isolation_level=RepeatableRead access_mode=ReadWrite}}))q"},
    {R"q(START TRANSACTION ISOLATION LEVEL bogus)q",
     R"q(error: Unexpected token: Isolation)q"},
    {R"q(COMMIT WORK)q",
     R"q(TransactionStatement(Commit{work=true}))q"},
    {R"q(COMMIT TRANSACTION)q",
     R"q(TransactionStatement(Commit{}))q"},
    {R"q(ROLLBACK)q",
     R"q(TransactionStatement(Rollback{}))q"},
    {R"q(SET TRANSACTION)q",
     R"q(TransactionStatement(SetTransactionCharacteristics{characteristics=TransactionCharacteristics{}}))q"},
    {R"q(SET TRANSACTION ISOLATION LEVEL READ COMMITTED)q",
     R"q(TransactionStatement(SetTransactionCharacteristics{characteristics=TransactionCharacteristics{isolation_level=ReadCommitted}}))q"},
};

// START TRANSACTION is complete without any characteristics, so a bad one is reported as a
// leftover token. An unknown level names Isolation, the first word of the clause that was not
// taken, and not the word bogus. An isolation level after READ ONLY gives the same message,
// because the mode has already ended the list.
TEST(ParserTransactions, Table) {
  // BEGIN, BEGIN TRANSACTION and START TRANSACTION must all produce the same StartTransaction
  // node. After COMMIT, WORK is recorded as work=true, but TRANSACTION is accepted without being
  // recorded, so COMMIT TRANSACTION prints an empty Commit node.
  for (const auto& c : kTransactions) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// DECLARE requires a type for each variable, unlike the untyped definitions allowed in a procedure
// body, so DECLARE x fails at Declare. The initial value is optional, but an = with nothing after
// it is left unread and reported as Equal. A word used elsewhere as a keyword, such as order, can
// still be a variable name.
const Case kDeclareAndAt[] = {
    {R"q(DECLARE x INTEGER, y STRING)q",
     R"q(Declare{variable_declarations=[VariableDeclaration{variable_name="x" type_spec=Integer}, VariableDeclaration{variable_name="y" type_spec=String{}}]})q"},
    {R"q(DECLARE x)q",
     R"q(error: Unexpected token: Declare)q"},
    {R"q(DECLARE x INTEGER =)q",
     R"q(error: Unexpected token: Equal)q"},
    {R"q(DECLARE order INTEGER)q",
     R"q(Declare{variable_declarations=[VariableDeclaration{variable_name="order" type_spec=Integer}]})q"},
    {R"q(DECLARE v vector = [1, 2])q",
     R"q(Declare{variable_declarations=[VariableDeclaration{variable_name="v" type_spec=Vector{} initial_value=Literal(Vector([1.0, 2.0]))}]})q"},
    {R"q(AT /s MATCH (n) RETURN n; MATCH (m) RETURN m)q",
     R"q(AtLocation{location_path=CatalogPath{segments=["s"]} statements=[Query(Basic(n)), Query(Basic(m))]})q"},
    {R"q(AT /s INSERT (n))q",
     R"q(error: Unexpected token: At)q"},
    {R"q(AT /s)q",
     R"q(error: Unexpected token: At)q"},
    {R"q(AT /s SET n.x = 1; DECLARE y BOOLEAN)q",
     R"q(AtLocation{location_path=CatalogPath{segments=["s"]} statements=[DataStatement(Set{items=[PropertyAssignment{property=PropertyAccess{object="n" property="x"} value=Literal(Integer(1))}]}), Declare{variable_declarations=[VariableDeclaration{variable_name="y" type_spec=Boolean}]}]})q"},
};

// AT needs at least one statement after its path, so AT /s alone is rejected and names At. The
// statements that follow are separated by semicolons and kept in source order under one AtLocation
// node, each with its usual wrapper.
TEST(ParserDeclareAndAt, Table) {
  // One AT may hold statements of different families: the last row has a DataStatement followed by
  // a Declare. This ties the rows to the trees of the other tables, since a change to how Set or
  // Declare prints also changes the text expected here.
  for (const auto& c : kDeclareAndAt) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// FROM is optional, as SELECT 1 + 1 shows. When MATCH follows FROM with no graph named, the graph
// is expected as CurrentGraph. The MATCH is stored with its graph inside from_clause, while WHERE,
// ORDER BY and LIMIT belong to the Select node. A lone * gives Wildcard, and listed items give
// Explicit.
const Case kSelect[] = {
    {R"q(SELECT * FROM g)q",
     R"q(Select{return_items=Wildcard{} from_clause=FromClause{graph_expressions=[FromGraphExpression{graph_expression=Reference{segments=["g"]}}]}})q"},
    {R"q(SELECT DISTINCT n.name AS name FROM g MATCH (n:Person) WHERE n.age > 30 ORDER BY name LIMIT 5)q",
     R"q(Select{distinct=Distinct return_items=Explicit{items=[ReturnItem{expression=PropertyAccess{object="n" property="name"} alias="name"}]} from_clause=FromClause{graph_expressions=[FromGraphExpression{graph_expression=Reference{segments=["g"]} match_statement=MatchClause{patterns=[PathPattern{elements=[Node{identifier="n" labels=["Person"]}]}]}}]} where_clause=WhereClause{condition=Binary{left=PropertyAccess{object="n" property="age"} operator=GreaterThan right=Literal(Integer(30))}} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="name"} direction=Ascending}]} limit_clause=LimitClause{count=5}})q"},
    {R"q(SELECT n FROM MATCH (n))q",
     R"q(Select{return_items=Explicit{items=[ReturnItem{expression=Variable{name="n"}}]} from_clause=FromClause{graph_expressions=[FromGraphExpression{graph_expression=CurrentGraph match_statement=Match(n)}]}})q"},
    {R"q(SELECT n FROM g1, g2)q",
     R"q(Select{return_items=Explicit{items=[ReturnItem{expression=Variable{name="n"}}]} from_clause=FromClause{graph_expressions=[FromGraphExpression{graph_expression=Reference{segments=["g1"]}}, FromGraphExpression{graph_expression=Reference{segments=["g2"]}}]}})q"},
    {R"q(SELECT n FROM (g1 UNION ALL g2) UNION g3)q",
     R"q(Select{return_items=Explicit{items=[ReturnItem{expression=Variable{name="n"}}]} from_clause=FromClause{graph_expressions=[FromGraphExpression{graph_expression=Union{left=Union{left=Reference{segments=["g1"]} right=Reference{segments=["g2"]} all=true} right=Reference{segments=["g3"]}}}]}})q"},
    {R"q(SELECT n FROM g UNION LIMIT 1)q",
     R"q(error: Unexpected token: From)q"},
    {R"q(SELECT a, FROM g)q",
     R"q(error: Unexpected token: Comma)q"},
    {R"q(SELECT *, a)q",
     R"q(error: Unexpected token: Comma)q"},
    {R"q(SELECT n LIMIT 3 WHERE x)q",
     R"q(error: Unexpected token: Where)q"},
    {R"q(SELECT 1 + 1)q",
     R"q(Select{return_items=Explicit{items=[ReturnItem{expression=Binary{left=Literal(Integer(1)) operator=Plus right=Literal(Integer(1))}}]}})q"},
    {R"q(SELECT FROM g)q",
     R"q(error: Unexpected token: Select)q"},
    {R"q(SELECT count(*) GROUP BY n.city HAVING count(*) > 1)q",
     R"q(Select{return_items=Explicit{items=[ReturnItem{expression=FunctionCall{name="COUNT" arguments=[Variable{name="*"}]}}]} group_clause=GroupClause{expressions=[PropertyAccess{object="n" property="city"}]} having_clause=HavingClause{condition=Binary{left=FunctionCall{name="COUNT" arguments=[Variable{name="*"}]} operator=GreaterThan right=Literal(Integer(1))}}})q"},
};

// Graph unions nest by their parentheses: (g1 UNION ALL g2) UNION g3 puts the first union on the
// left with all=true, and the outer one prints no all field. If the right side of a union is
// missing, the whole FROM is left unread, because SELECT n is already complete, and so the message
// names From and not Union.
TEST(ParserSelect, Table) {
  // Function names are printed in upper case, so count becomes COUNT, and the * in count(*) is
  // carried as a Variable named "*", not as the Wildcard used for SELECT *. The * of a select list
  // cannot be combined with other items, so *, a reports Comma. A WHERE placed after LIMIT comes
  // too late and is itself reported.
  for (const auto& c : kSelect) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

}  // namespace

}  // namespace syntax_test
