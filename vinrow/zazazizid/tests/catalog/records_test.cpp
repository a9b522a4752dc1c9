// The graph type records' JSON forms, conformance of values, and the texts of the catalog's
// enumerations and errors.
#include <gtest/gtest.h>

#include <functional>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/executor/error.hpp"
#include "zazazizid/schema/types.hpp"

namespace catalog_test {

namespace {

using namespace zazazizid::schema;
using zazazizid::catalog::CatalogError;
using zazazizid::catalog::EntityType;
using zazazizid::catalog::QueryType;
using zazazizid::executor::ExecutionError;

// The value that was read is dropped; only success or the error's text comes back. T cannot be
// deduced from a string argument, so each use names it, and the instances for different records
// then share one signature and fit the Reader type below.
template <class T>
std::string read_error(std::string_view text) {
  auto r = read_json_text<T>(text);
  return r ? std::string() : r.error();
}

// Reads with the record's reader; "" when it reads, else the error text.
using Reader = std::function<std::string(std::string_view)>;

// Each row feeds one JSON text to one reader and checks whether it reads and, if not, that the
// message holds a given part, so the wording around that part can change without touching the row.
// The values read are not looked at here; the round trip in the next test does that.
TEST(GraphTypeRecords, JsonReadingTable) {
  // Has no closing brace, so each row that uses it adds its own: one for a plain property, three
  // when the property sits inside a change. It also leaves out default_value and description, and
  // the rows that read with it show that those keys may be absent.
  const std::string prop_tail = R"("required":false,"unique":false,"deprecated":false)";
  struct Case {
    // Printed when a row fails, since all rows share one assertion and its line number does not
    // tell them apart.
    const char* what;
    Reader read;
    std::string json;
    std::string error;  // substring of the expected error; empty: reads
  };
  // Binding each instance to the same function type lets rows for thirteen record types share one
  // array and one loop.
  const Reader dt = read_error<DataType>, con = read_error<Constraint>, prop = read_error<PropertyDefinition>,
               ver = read_error<GraphTypeVersion>, card = read_error<EdgeCardinality>, node = read_error<NodeTypeDefinition>,
               def = read_error<GraphTypeDefinition>, change = read_error<SchemaChange>, issue = read_error<CompatibilityIssue>,
               compat = read_error<CompatibilityResult>, enforce = read_error<SchemaEnforcementConfig>,
               intro = read_error<IntrospectionQuery>, intro_result = read_error<IntrospectionResult>;
  // Unlike prop_tail this ends with the object's closing brace, so a row appends it last and adds
  // nothing after it.
  const std::string gt_tail =
      R"("node_types":[],"edge_types":[],"created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07Z","created_by":"system","metadata":{}})";
  // An enum value is a bare name or an object with a single key, so {"String":null} reads just as
  // "String" does, while two keys fail. A record may be an object or an array of its fields in
  // order: [1,2,3,null,null] fills the five fields of a version, and [1,2] fails on its length. In
  // a property object an unknown key such as x is passed over, but a second name is an error.
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold.
  const Case cases[] = {
      {"unit variant", dt, R"("Integer")", ""},
      {"case matters", dt, R"("integer")", "unknown variant `integer`, expected one of `String`, `Integer`"},
      {"payload variant as bare name", dt, R"("Array")", "invalid type: unit variant, expected newtype variant"},
      {"array of integers", dt, R"({"Array":"Integer"})", ""},
      {"unit variant with null payload", dt, R"({"String":null})", ""},
      {"two keys", dt, R"({"String":null,"Integer":null})", "expected map with a single key"},
      {"map needs two types", dt, R"({"Map":["String"]})", "invalid length 1, expected tuple variant DataType::Map with 2 elements"},
      {"vector is unsigned", dt, R"({"Vector":-1})", "invalid value"},
      {"not an enum", dt, "5", "expected enum DataType"},
      {"foreign key needs on_delete", con, R"({"ForeignKey":{"references":"T"}})", "missing field `on_delete`"},
      {"foreign key as array", con, R"({"ForeignKey":["T","Cascade"]})", ""},
      {"check as short array", con, R"({"Check":[]})", "struct variant Constraint::Check with 1 element"},
      {"min value any number", con, R"({"MinValue":3})", ""},
      {"in holds any values", con, R"({"In":[1,"a",null,{"x":[]}]})", ""},
      {"property without constraints", prop, R"({"name":"a","data_type":"String",)" + prop_tail + "}", "missing field `constraints`"},
      {"first missing required key wins", prop, R"({"data_type":"String"})", "missing field `name`"},
      {"property with extra key", prop, R"({"name":"a","data_type":"String","x":1,"constraints":[],)" + prop_tail + "}", ""},
      {"property with name twice", prop, R"({"name":"a","name":"b","data_type":"String","constraints":[],)" + prop_tail + "}",
       "duplicate field `name`"},
      {"property as short array", prop, R"(["a","String"])", "struct PropertyDefinition with 10 elements"},
      {"version as array", ver, "[1,2,3,null,null]", ""},
      {"version array too short", ver, "[1,2]", "invalid length 2, expected struct GraphTypeVersion with 5 elements"},
      {"version beyond 32 bits", ver, R"({"major":4294967296,"minor":0,"patch":0})", "invalid value"},
      {"version needs patch", ver, R"({"major":1,"minor":0})", "missing field `patch`"},
      {"empty cardinality", card, "{}", ""},
      {"node type without is_abstract", node, R"({"label":"A","properties":[],"constraints":[]})", "missing field `is_abstract`"},
      {"version twice", def, R"({"name":"g","version":{"major":1,"minor":0,"patch":0},"version":{"major":1,"minor":0,"patch":0},)" + gt_tail,
       "duplicate field `version`"},
      {"definition with offset time", def, R"({"name":"g","version":[1,0,0,null,null],)" + gt_tail, ""},
      {"definition with bad time", def,
       R"({"name":"g","version":[1,0,0,null,null],"node_types":[],"edge_types":[],"created_at":"yesterday","updated_at":"2025-03-04T05:06:07Z","created_by":"s","metadata":{}})",
       "RFC 3339"},
      {"definition without metadata", def,
       R"({"name":"g","version":[1,0,0,null,null],"node_types":[],"edge_types":[],"created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07Z","created_by":"s"})",
       "missing field `metadata`"},
      {"change: add property", change, R"({"AddProperty":{"type_name":"Person","property":{"name":"a","data_type":"Text","constraints":[],)" + prop_tail + "}}}", ""},
      {"change: drop node type", change, R"({"DropNodeType":"Person"})", ""},
      {"change: alter property needs changes", change, R"({"AlterProperty":{"type_name":"P","name":"a"}})", "missing field `changes`"},
      {"change: unknown", change, R"({"Rename":"x"})", "unknown variant `Rename`"},
      {"issue", issue, R"({"severity":"Warning","message":"m","path":null})", ""},
      {"issue severity unknown", issue, R"({"severity":"Fatal","message":"m"})", "unknown variant `Fatal`"},
      {"compatibility result", compat, R"({"level":"Breaking","issues":[{"severity":"Error","message":"x"}]})", ""},
      {"compatibility without issues", compat, R"({"level":"Breaking"})", "missing field `issues`"},
      {"enforcement config", enforce, R"({"mode":"Strict","allow_unknown_properties":false})", ""},
      {"enforcement mode as number", enforce, R"({"mode":1,"allow_unknown_properties":false})", "expected enum SchemaEnforcementMode"},
      {"statistics of all types", intro, R"({"GetSchemaStatistics":{}})", ""},
      {"describe node type", intro, R"({"DescribeNodeType":{"graph_type":"g","label":"Person"}})", ""},
      {"describe edge type needs its name", intro, R"({"DescribeEdgeType":{"graph_type":"g"}})", "missing field `type_name`"},
      {"query as bare name", intro, R"("ListNodeTypes")", "expected struct variant"},
      {"introspection result", intro_result, R"({"query":{"GetVersionHistory":{"graph_type":"g"}},"data":[1]})", ""},
  };
  for (const Case& c : cases) {
    const std::string got = c.read(c.json);
    // A row that should read compares with "", so a failure prints the reader's message. A row
    // that should fail but reads is caught too: got is then empty, and find of a non-empty text in
    // it returns npos.
    if (c.error.empty())
      EXPECT_EQ(got, "") << c.what;
    else
      EXPECT_NE(got.find(c.error), std::string::npos) << c.what << ": " << got;
  }
}

// Checks the writer in two ways. The fragments pin the exact text, with key order and nulls, and
// the comparison after reading back shows that no field is lost. The second check alone would miss
// a key misspelled in the same way by both writer and reader.
TEST(GraphTypeRecords, WritesEveryFieldAndReadsBack) {
  GraphTypeDefinition d;
  d.name = "social";
  d.version = {1, 4, 2, "rc1", std::nullopt};
  // Filled by position, with the list of properties left empty. The push_back calls below copy, so
  // name must be complete before it goes into person, and person before it goes into d.
  NodeTypeDefinition person{"Person", {}, {Constraint{Constraint::Kind::Unique}}, std::nullopt, false, std::nullopt};
  // The map's key type comes first and its value type second, and they are written in that order
  // as {"Map":["String","Integer"]}.
  PropertyDefinition name = PropertyDefinition::declared("name", DataType::map(DataType::of(DataType::Kind::String), DataType::of(DataType::Kind::Integer)));
  name.required = true;
  name.default_value = Json::array({1, 2});
  // The second value is the type referred to, written as references. No node type called Other is
  // in d, so the successful read further down also shows that reading does not resolve such names.
  Constraint fk{Constraint::Kind::ForeignKey, "Other"};
  fk.on_delete = ForeignKeyAction::SetNull;
  // The three constraints differ in payload: an object with two fields, a single number, and a
  // list of mixed JSON values. Their order must survive writing and reading.
  name.constraints = {fk, Constraint{.kind = Constraint::Kind::MinLength, .length = 3}, Constraint{.kind = Constraint::Kind::In, .values = {Json("a"), Json(2)}}};
  person.properties.push_back(name);
  d.node_types.push_back(person);
  // The bounds stand in the order from_min, from_max, to_min, to_max, so the 5 is from_max and the
  // other three are written as null.
  EdgeTypeDefinition knows{"KNOWS", {"Person"}, {"Person"}, {}, {}, "who knows whom", EdgeCardinality{std::nullopt, 5u, std::nullopt, std::nullopt}};
  d.edge_types.push_back(knows);
  // The offset is folded into UTC: 09:08:09 at +02:00 is 07:08:09Z, which is what the text must
  // show. The result is dereferenced unchecked, so this literal has to parse.
  d.created_at = *zazazizid::catalog::parse_utc("2024-05-06T09:08:09+02:00");
  // The extra 120 ms make the two times differ and bring in a fraction: created_at is written with
  // none, updated_at with .120.
  d.updated_at = d.created_at + std::chrono::milliseconds(120);
  d.created_by = "system";
  d.metadata["owner"] = "me";

  const std::string text = d.to_json_text();
  EXPECT_NE(text.find(R"("created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09.120Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cardinality":{"from_min":null,"from_max":5,"to_min":null,"to_max":null})"), std::string::npos);
  // The description was never set and still appears as null, so an unset optional field is written
  // out and not dropped.
  EXPECT_NE(text.find(R"("data_type":{"Map":["String","Integer"]},"required":true,"unique":false,"default_value":[1,2],"description":null)"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"ForeignKey":{"references":"Other","on_delete":"SetNull"}},{"MinLength":3},{"In":["a",2]})"), std::string::npos);
  auto back = GraphTypeDefinition::from_json_text(text);
  // Asserted because the next line dereferences back, which would be invalid after a failed read.
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, d);
  // The row holds counts where the definition holds lists, and the version as one text, 1.4.2-rc1,
  // where the definition's own JSON holds its separate fields.
  EXPECT_EQ(d.summary_row("social").dump(),
            R"({"name":"social","version":"1.4.2-rc1","node_types":1,"edge_types":1,"created_at":"2024-05-06T07:08:09Z","created_by":"system"})");
}

// A repeated key in a map is not an error, unlike a repeated field of a record in the table above.
// The later value wins but takes the place of the earlier one: the keys g, h, g leave two entries,
// with g still first and created by "second".
TEST(GraphTypeRecords, CatalogStateKeepsTheLaterOfTwoNames) {
  // The texts it builds differ only in created_by, which tells the two entries for g apart. The
  // metadata repeats k as well, so the same rule is tried on a nested object.
  auto def = [](const char* by) {
    return std::string(R"({"name":"g","version":[1,0,0,null,null],"node_types":[],"edge_types":[],"created_at":"2025-03-04T05:06:07Z","updated_at":"2025-03-04T05:06:07Z","created_by":")") +
           by + R"(","metadata":{"k":1,"k":2}})";
  };
  auto st = GraphTypeCatalogState::from_json_text(R"({"graph_types":{"g":)" + def("first") + R"(,"h":)" + def("other") + R"(,"g":)" +
                                                  def("second") + "}}");
  ASSERT_TRUE(st) << st.error().to_string();
  // Asserted before the indexing below, which needs at least one entry.
  ASSERT_EQ(st->graph_types.size(), 2u);
  EXPECT_EQ(st->graph_types[0].first, "g");
  EXPECT_EQ(st->graph_types[0].second.created_by, "second");
  EXPECT_EQ(st->graph_types[0].second.metadata.dump(), R"({"k":2})");
  // The one field, graph_types, cannot be left out of the object form, and the array form must
  // hold exactly that one element. The message calls the record GraphTypeCatalog, not by its C++
  // name.
  EXPECT_FALSE(GraphTypeCatalogState::from_json_text("{}"));
  EXPECT_NE(GraphTypeCatalogState::from_json_text("[]").error().message.find("struct GraphTypeCatalog with 1 element"), std::string::npos);
}

TEST(GraphTypeRecords, VersionAndTimeTexts) {
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ((GraphTypeVersion{1, 0, 0, std::nullopt, std::nullopt}.to_string()), "1.0.0");
  EXPECT_EQ((GraphTypeVersion{1, 0, 0, std::nullopt, "7"}.to_string()), "1.0.0+7");
  EXPECT_EQ((GraphTypeVersion{1, 0, 0, "beta", "7"}.to_string()), "1.0.0-beta+7");
  // An empty pre-release is not the same as none: it still writes its hyphen, while nullopt writes
  // nothing.
  EXPECT_EQ((GraphTypeVersion{1, 0, 0, "", std::nullopt}.to_string()), "1.0.0-");
  // A whole second, so whatever fraction appears below comes only from the duration that is added.
  const auto base = *zazazizid::catalog::parse_utc("2025-03-04T05:06:07Z");
  using namespace std::chrono;
  EXPECT_EQ(zazazizid::catalog::utc_text(base), "2025-03-04T05:06:07Z");
  // The fraction grows in groups of three digits, as many as the value needs: 250 ms take three,
  // 123 µs six and 1 ns nine. Zeros inside a group stay, so .250 is not cut to .25.
  EXPECT_EQ(zazazizid::catalog::utc_text(base + milliseconds(250)), "2025-03-04T05:06:07.250Z");
  EXPECT_EQ(zazazizid::catalog::utc_text(base + microseconds(123)), "2025-03-04T05:06:07.000123Z");
  EXPECT_EQ(zazazizid::catalog::utc_text(base + nanoseconds(1)), "2025-03-04T05:06:07.000000001Z");
}

// Inner types are displayed inside the outer one's parentheses, and names are quoted and escaped,
// so the quote in b"c comes out with a backslash before it. The next test prints these forms when
// a row fails.
TEST(GraphTypeRecords, DisplayForms) {
  using K = DataType::Kind;
  EXPECT_EQ(DataType::of(K::Integer).display(), "Integer");
  EXPECT_EQ(DataType::array(DataType::of(K::Integer)).display(), "Array(Integer)");
  EXPECT_EQ(DataType::map(DataType::of(K::String), DataType::of(K::Integer)).display(), "Map(String, Integer)");
  EXPECT_EQ(DataType::vector(128).display(), "Vector(128)");
  EXPECT_EQ(DataType::enumeration({"a", "b\"c"}).display(), R"(Enum(["a", "b\"c"]))");
  EXPECT_EQ(DataType::reference_to("T").display(), R"(Reference("T"))");
}

TEST(GraphTypeRecords, AcceptsTable) {
  using K = DataType::Kind;
  const DataType I = DataType::of(K::Integer), B = DataType::of(K::BigInt), F = DataType::of(K::Float), D = DataType::of(K::Double);
  struct Case {
    // Kept as JSON text and parsed in the loop, so that 5 and 5.0 stay distinct and a failing row
    // can print exactly what was tried.
    const char* value;
    DataType type;
    bool ok;
  };
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, and of the three
  // types tried only BigInt takes it. The UUID text with a fifth hyphen has the right length of
  // 36, so it is the hyphen positions that refuse it. 2023-02-29 fails because 2023 is no leap
  // year. A duration needs a component after PT and its units in order, so P1D2Y fails. A vector
  // must have exactly the declared length: three numbers fit vector(3), two do not.
  const Case cases[] = {
      {"5", I, true}, {"5", B, true}, {"5", F, true}, {"5", D, true},
      {"5.0", I, false}, {"5.0", B, false}, {"5.0", D, true},
      {"18446744073709551615", I, false}, {"18446744073709551615", B, true}, {"18446744073709551615", F, false},
      {"-3", I, true}, {"-3", B, true}, {"-3", F, true},
      {"true", DataType::of(K::Boolean), true}, {"true", I, false},
      {R"("550e8400-e29b-41d4-a716-446655440000")", DataType::of(K::UUID), true},
      {R"("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee")", DataType::of(K::UUID), true},
      {R"("aaaaaaaa-bbbb-cccc-dddd-eeee-eeeeeee")", DataType::of(K::UUID), false},
      {R"("550e8400e29b41d4a716446655440000")", DataType::of(K::UUID), false},
      {"null", DataType::of(K::String), false}, {"null", DataType::of(K::Json), true}, {R"({"a":1})", DataType::of(K::Json), true},
      {R"(["x","y"])", DataType::array(I), true},
      {R"("2024-02-29")", DataType::of(K::Date), true}, {R"("2023-02-29")", DataType::of(K::Date), false},
      {R"("12:30:05.5")", DataType::of(K::Time), true}, {R"("25:00")", DataType::of(K::Time), false},
      {R"("2024-05-06T07:08:09Z")", DataType::of(K::DateTime), true},
      {R"("2024-05-06T07:08:09+02:00")", DataType::of(K::Timestamp), true}, {R"("2024-05-06")", DataType::of(K::Timestamp), false},
      {R"("P1Y2M3DT4H5M6.5S")", DataType::of(K::Duration), true}, {R"("PT")", DataType::of(K::Duration), false},
      {R"("P1D2Y")", DataType::of(K::Duration), false},
      {R"({"a":1,"b":2})", DataType::map(DataType::of(K::String), I), true}, {R"({"a":"x"})", DataType::map(DataType::of(K::String), I), false},
      {"[1,2]", DataType::list(I), true}, {R"([1,"x"])", DataType::set(I), false}, {"[]", DataType::list(I), true},
      {"[0.5,1,2]", DataType::vector(3), true}, {"[0.5,1]", DataType::vector(3), false},
      {R"("red")", DataType::enumeration({"red", "blue"}), true}, {R"("green")", DataType::enumeration({"red", "blue"}), false},
      {R"("abc")", DataType::of(K::Bytes), false}, {R"("T")", DataType::reference_to("T"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.accepts(Json::parse(c.value)), c.ok) << c.value << " as " << c.type.display();
}

TEST(GraphTypeRecords, FromTypeSpec) {
  namespace A = zazazizid::ast;
  using K = DataType::Kind;
  // These first rows compare only the kind; the last three compare the whole type, so they also
  // show that no length or precision from the spec is carried over.
  EXPECT_EQ(DataType::from_type_spec(A::TypeSpec::LocalDateTime{std::nullopt}).kind, K::DateTime);
  EXPECT_EQ(DataType::from_type_spec(A::TypeSpec::LocalTime{std::nullopt}).kind, K::Time);
  EXPECT_EQ(DataType::from_type_spec(A::TypeSpec::Float{7}).kind, K::Float);
  EXPECT_EQ(DataType::from_type_spec(A::TypeSpec::Timestamp{3, true}), DataType::of(K::String));
  // A vector spec gives a plain String, not the vector type that DataType::vector builds, and its
  // 128 is dropped.
  EXPECT_EQ(DataType::from_type_spec(A::TypeSpec::Vector{128}), DataType::of(K::String));
  EXPECT_EQ(DataType::from_type_spec(A::TypeSpec::String{20}), DataType::of(K::String));
}

TEST(CatalogTexts, KindsAndErrors) {
  EXPECT_EQ(zazazizid::catalog::query_type_from("get_aces_for_principal"), QueryType::GetAcesForPrincipal);
  // Text that is not recognized yields Get and no error. The match is exact: a capital letter, a
  // space for the underscore and an empty text all fall through.
  for (const char* t : {"Get_schema", "get schema", ""}) EXPECT_EQ(zazazizid::catalog::query_type_from(t), QueryType::Get) << t;
  EXPECT_EQ(zazazizid::catalog::entity_type_from("default_schema"), EntityType::DefaultSchema);
  // Schema is the fallback here, so a trailing space turns "graph " into Schema.
  for (const char* t : {"schemas", "SCHEMA", "graph "}) EXPECT_EQ(zazazizid::catalog::entity_type_from(t), EntityType::Schema) << t;
  // Converts each value to text and back. A value whose text is not recognized would come back as
  // the fallback and fail. The loop needs values that run from 0 without gaps, and an enumerator
  // added after ListVersions is not reached until the bound is moved.
  for (int i = 0; i <= static_cast<int>(QueryType::ListVersions); ++i)
    EXPECT_EQ(zazazizid::catalog::query_type_from(to_string(static_cast<QueryType>(i))), static_cast<QueryType>(i));
  // The same holds here, with Procedure as the bound to move.
  for (int i = 0; i <= static_cast<int>(EntityType::Procedure); ++i)
    EXPECT_EQ(zazazizid::catalog::entity_type_from(to_string(static_cast<EntityType>(i))), static_cast<EntityType>(i));

  const std::pair<CatalogError::Kind, const char*> catalog_prefixes[] = {
      {CatalogError::Kind::CatalogNotFound, "Catalog not found: "}, {CatalogError::Kind::OperationFailed, "Catalog operation failed: "},
      {CatalogError::Kind::DeserializationError, "Deserialization error: "}, {CatalogError::Kind::EntityAlreadyExists, "Entity already exists: "},
      {CatalogError::Kind::IoError, "IO error: "}, {CatalogError::Kind::DuplicateEntry, "Duplicate entry: "},
      {CatalogError::Kind::InvalidOperation, "Invalid operation: "}};
  // With an empty message the display must equal the prefix exactly, including the space after the
  // colon.
  for (const auto& [k, p] : catalog_prefixes) EXPECT_EQ(CatalogError(k, "").display(), p);
  // The debug form gives the kind's name and the quoted message, without the prefix that display
  // adds.
  EXPECT_EQ(CatalogError::duplicate_entry("Schema 'a' already exists").debug(), R"(DuplicateEntry("Schema 'a' already exists"))");

  EXPECT_EQ(ExecutionError::catalog("x").display(), "Catalog error: x");
  EXPECT_EQ(ExecutionError::expression("x").display(), "Expression evaluation error: x");
  EXPECT_EQ(ExecutionError::schema_validation("x").display(), "Schema validation error: x");
  // The amount requested comes first and the limit second; swapping the two numbers would still
  // compile.
  EXPECT_EQ(ExecutionError::memory_limit_exceeded(10, 5).display(), "Memory limit exceeded: requested 10 bytes, limit 5 bytes");
}

}  // namespace

}  // namespace catalog_test
