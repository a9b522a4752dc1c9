// Graph patterns, basic queries and their clauses, set operations and the linear query forms.
#include <gtest/gtest.h>

#include "parser_support.hpp"

namespace syntax_test {

namespace {

using parser_test::Case;

// An edge's direction is read from both of its ends: -[e]-> is Outgoing, <-[r]- is Incoming, -[]-
// is Undirected and <-[...]-> is Both, while an arrow without brackets is rejected. A quantifier
// stands between the closing bracket and the arrow: {1,3} becomes Range with min 1 and max 3, {2}
// Exact(2), {2,} AtLeast(2), {,5} AtMost(5) and ? Optional. The bounds are not compared, so {5,2}
// is kept as a Range with min 5 and max 2. Negative bounds fail, as does 4294967296, which is one
// more than a 32-bit unsigned integer can hold; those errors name the number itself.
const Case kPatterns[] = {
    {R"q(MATCH (a)-[e]->(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="e" direction=Outgoing}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)-[]-(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{direction=Undirected}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)<-[:KNOWS|LIKES]->(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{labels=["KNOWS", "LIKES"] direction=Both}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)<-[r]-(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="r" direction=Incoming}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)->(b) RETURN a)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (a)-[e:]->(b) RETURN a)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (n:Person&Employee {id: 1}) RETURN n)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="n" labels=["Person", "Employee"] properties=PropertyMap{properties=[Property{key="id" value=Literal(Integer(1))}]}}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]}}))q"},
    {R"q(MATCH (n:Person:Admin) RETURN n)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="n" labels=["Person", "Admin"]}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]}}))q"},
    // Alternatives and the wildcard are kept whole; names joined by : or & stay a list, and & does
    // not join alternatives.
    {R"q(MATCH (n:A|B) RETURN n)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="n" label_alternatives=LabelExpression{terms=[LabelTerm{factors=[Identifier("A")]}, LabelTerm{factors=[Identifier("B")]}]}}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]}}))q"},
    {R"q(MATCH (n:(A|B:C) {id: 1}) RETURN n)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="n" properties=PropertyMap{properties=[Property{key="id" value=Literal(Integer(1))}]} label_alternatives=LabelExpression{terms=[LabelTerm{factors=[Parenthesized(LabelExpression{terms=[LabelTerm{factors=[Identifier("A")]}, LabelTerm{factors=[Identifier("B"), Identifier("C")]}]})]}]}}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]}}))q"},
    {R"q(MATCH (n:%) RETURN n)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="n" label_alternatives=LabelExpression{terms=[LabelTerm{factors=[Wildcard]}]}}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]}}))q"},
    {R"q(MATCH (n:A|) RETURN n)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (n:A|B&C) RETURN n)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH p = TRAIL (a)-[e]{1,3}->(b) RETURN p)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{assignment="p" path_type=Trail elements=[Node{identifier="a"}, Edge{identifier="e" direction=Outgoing quantifier=Range{min=1 max=3}}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="p"}}]}}))q"},
    {R"q(MATCH (a)-[e]{2}->(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="e" direction=Outgoing quantifier=Exact(2)}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)-[e]{2,}->(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="e" direction=Outgoing quantifier=AtLeast(2)}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)-[e]{,5}->(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="e" direction=Outgoing quantifier=AtMost(5)}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)-[e]?->(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="e" direction=Outgoing quantifier=Optional}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)-[e]{5,2}->(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="e" direction=Outgoing quantifier=Range{min=5 max=2}}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)-[e]{-1}->(b) RETURN a)q",
     R"q(error: Unexpected token: Integer(-1))q"},
    {R"q(MATCH (a)-[e]{1,-2}->(b) RETURN a)q",
     R"q(error: Unexpected token: Integer(-2))q"},
    {R"q(MATCH (a)-[e]{4294967296}->(b) RETURN a)q",
     R"q(error: Unexpected token: Integer(4294967296))q"},
    {R"q(MATCH ACYCLIC PATH (a) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{path_type=AcyclicPath elements=[Node{identifier="a"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH ACYCLIC (a) RETURN a)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH SIMPLE PATH (a) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{path_type=SimplePath elements=[Node{identifier="a"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH WALK (a) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{path_type=Walk elements=[Node{identifier="a"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (n {}) RETURN n)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="n" properties=PropertyMap{}}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]}}))q"},
    {R"q(MATCH (n {a: 1,}) RETURN n)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (a)(b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a), (b) RETURN a)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}]}, PathPattern{elements=[Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="a"}}]}}))q"},
    {R"q(MATCH (a)-[e:KNOWS {since: 2020}]->(b) RETURN e)q",
     R"q(Query(Basic{match_clause=MatchClause{patterns=[PathPattern{elements=[Node{identifier="a"}, Edge{identifier="e" labels=["KNOWS"] properties=PropertyMap{properties=[Property{key="since" value=Literal(Integer(2020))}]} direction=Outgoing}, Node{identifier="b"}]}]} return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="e"}}]}}))q"},
};

// The rows also fix smaller pattern rules. ACYCLIC is accepted only when PATH follows it, whereas
// TRAIL and WALK are accepted without it. Nodes written side by side, as in (a)(b), stay in one
// PathPattern with two elements, but a comma, as in (a), (b), starts a second PathPattern. Empty
// braces produce a PropertyMap with nothing in it, which differs from a node that has no
// properties field at all. A trailing comma in a property map or a trailing | in a label makes the
// whole query fail, and the message then names the opening Match.
TEST(ParserPatterns, Table) {
  // EXPECT_EQ does not stop the test, so one mismatch still lets the later rows run. Every row
  // shares this one source line, so the streamed query text is what tells a reader which row
  // failed. The comparison covers the whole dump, including spacing and field order: an edge
  // prints identifier, labels, properties, direction and then quantifier, and a node prints
  // properties before label_alternatives. Adding a field to a node type or changing the order of
  // its fields in the dump therefore means updating each row that prints it.
  for (const auto& c : kPatterns) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// Clauses must follow the order WHERE, RETURN, GROUP BY, HAVING, ORDER BY, LIMIT, with OFFSET
// after the count. HAVING does not need GROUP BY, so RETURN n HAVING count(n) > 1 parses without a
// group_clause. LIMIT 0 is a real limit and is kept as count=0, not treated as absent. A count or
// offset below zero is rejected, and the message names the number: LIMIT -5 reports Integer(-5).
// Sort direction and null placement are separate, so DESC NULLS LAST gives direction=Descending
// together with nulls_ordering=Last.
const Case kBasicQuery[] = {
    {R"q(MATCH (n) RETURN n)q",
     R"q(Query(Basic(n)))q"},
    {R"q(MATCH (n) RETURN DISTINCT n.name AS name ORDER BY name DESC NULLS LAST LIMIT 10 OFFSET 5)q",
     R"q(Query(Basic{match_clause=Match(n) return_clause=ReturnClause{distinct=Distinct items=[ReturnItem{expression=PropertyAccess{object="n" property="name"} alias="name"}]} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="name"} direction=Descending nulls_ordering=Last}]} limit_clause=LimitClause{count=10 offset=5}}))q"},
    {R"q(MATCH (n) RETURN n LIMIT 10 SKIP 5)q",
     R"q(error: Unexpected token: Skip)q"},
    {R"q(MATCH (n) RETURN n ORDER BY n.age LIMIT x)q",
     R"q(error: Unexpected token: Limit)q"},
    {R"q(MATCH (n) RETURN n HAVING count(n) > 1)q",
     R"q(Query(Basic{match_clause=Match(n) return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]} having_clause=HavingClause{condition=Binary{left=FunctionCall{name="COUNT" arguments=[Variable{name="n"}]} operator=GreaterThan right=Literal(Integer(1))}}}))q"},
    {R"q(MATCH (n) RETURN n LIMIT 5 ORDER BY n.age)q",
     R"q(error: Unexpected token: Order)q"},
    {R"q(MATCH (n) RETURN n,)q",
     R"q(error: Unexpected token: Comma)q"},
    {R"q(MATCH (n) RETURN n ORDER BY n.age NULLS)q",
     R"q(error: Unexpected token: Nulls)q"},
    {R"q(MATCH (n) RETURN n AS)q",
     R"q(error: Unexpected token: As)q"},
    {R"q(MATCH (n) WHERE n.age > 3)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (n) RETURN n GROUP n)q",
     R"q(error: Unexpected token: Group)q"},
    {R"q(MATCH (n) WHERE n.age > 3 RETURN n.city, count(n) GROUP BY n.city HAVING count(n) > 2 ORDER BY n.city ASC NULLS FIRST)q",
     R"q(Query(Basic{match_clause=Match(n) where_clause=WhereClause{condition=Binary{left=PropertyAccess{object="n" property="age"} operator=GreaterThan right=Literal(Integer(3))}} return_clause=ReturnClause{items=[ReturnItem{expression=PropertyAccess{object="n" property="city"}}, ReturnItem{expression=FunctionCall{name="COUNT" arguments=[Variable{name="n"}]}}]} group_clause=GroupClause{expressions=[PropertyAccess{object="n" property="city"}]} having_clause=HavingClause{condition=Binary{left=FunctionCall{name="COUNT" arguments=[Variable{name="n"}]} operator=GreaterThan right=Literal(Integer(2))}} order_clause=OrderClause{items=[OrderItem{expression=PropertyAccess{object="n" property="city"} direction=Ascending nulls_ordering=First}]}}))q"},
    {R"q(MATCH (n) RETURN n LIMIT -5)q",
     R"q(error: Unexpected token: Integer(-5))q"},
    {R"q(MATCH (n) RETURN n LIMIT 5 OFFSET -1)q",
     R"q(error: Unexpected token: Integer(-1))q"},
    {R"q(MATCH (n) RETURN n LIMIT 0)q",
     R"q(Query(Basic{match_clause=Match(n) return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]} limit_clause=LimitClause{count=0}}))q"},
};

// The token in an expected error depends on how much of the text forms a complete query. When a
// query is complete before the bad part, the message names the first token left over: RETURN n,
// reports Comma, LIMIT 5 ORDER BY n.age reports Order, and LIMIT x reports Limit because the
// clause as a whole is not taken. When no complete query can be formed, as in MATCH (n) WHERE
// n.age > 3 with no RETURN, the message names the first token of the text, Match. New error rows
// need the same distinction.
TEST(ParserBasicQuery, Table) {
  // Expected trees use a short form for the simplest shapes. MATCH (n) RETURN n with nothing else
  // prints as Basic(n), and a match of one bare node prints as Match(n). As soon as RETURN is
  // followed by another clause, the query prints in full with match_clause=Match(n), as the LIMIT
  // 0 row shows. Absent optional fields are left out of the text instead of being printed as
  // empty, so a missing order_clause in a row asserts that no such clause was parsed.
  for (const auto& c : kBasicQuery) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// UNION groups from the left, so a UNION b UNION ALL c is (a UNION b) UNION ALL c. INTERSECT binds
// more tightly than UNION on either side: a UNION b INTERSECT c puts the INTERSECT node on the
// right, and a INTERSECT b UNION c puts it on the left. Without parentheses, a trailing ORDER BY
// or LIMIT belongs to the last operand and not to the set operation, so in a UNION b ORDER BY b
// LIMIT 3 both clauses are printed inside the right-hand Basic.
const Case kSetOperations[] = {
    {R"q(MATCH (a) RETURN a UNION MATCH (b) RETURN b UNION ALL MATCH (c) RETURN c)q",
     R"q(Query(SetOperation{left=SetOperation{left=Basic(a) operation=Union right=Basic(b)} operation=UnionAll right=Basic(c)}))q"},
    {R"q(MATCH (a) RETURN a UNION MATCH (b) RETURN b INTERSECT MATCH (c) RETURN c)q",
     R"q(Query(SetOperation{left=Basic(a) operation=Union right=SetOperation{left=Basic(b) operation=Intersect right=Basic(c)}}))q"},
    {R"q(MATCH (a) RETURN a INTERSECT MATCH (b) RETURN b UNION MATCH (c) RETURN c)q",
     R"q(Query(SetOperation{left=SetOperation{left=Basic(a) operation=Intersect right=Basic(b)} operation=Union right=Basic(c)}))q"},
    {R"q(MATCH (a) RETURN a EXCEPT ALL MATCH (b) RETURN b)q",
     R"q(Query(SetOperation{left=Basic(a) operation=ExceptAll right=Basic(b)}))q"},
    {R"q(MATCH (a) RETURN a INTERSECT ALL MATCH (b) RETURN b)q",
     R"q(Query(SetOperation{left=Basic(a) operation=IntersectAll right=Basic(b)}))q"},
    {R"q(MATCH (a) RETURN a EXCEPT MATCH (b) RETURN b)q",
     R"q(Query(SetOperation{left=Basic(a) operation=Except right=Basic(b)}))q"},
    {R"q(MATCH (a) RETURN a UNION DISTINCT MATCH (b) RETURN b)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (a) RETURN a UNION ;)q",
     R"q(error: Unexpected token: Match)q"},
    {R"q(MATCH (a) RETURN a UNION)q",
     R"q(error: Incomplete UNION operation. Expected a query after UNION. Syntax: query1 UNION [ALL] query2)q"},
    {R"q(MATCH (a) RETURN a EXCEPT)q",
     R"q(error: Incomplete EXCEPT operation. Expected a query after EXCEPT. Syntax: query1 EXCEPT [ALL] query2)q"},
    {R"q(MATCH (a) RETURN a INTERSECT)q",
     R"q(error: Incomplete INTERSECT operation. Expected a query after INTERSECT. Syntax: query1 INTERSECT [ALL] query2)q"},
    {R"q((MATCH (a) RETURN a UNION MATCH (b) RETURN b) ORDER BY x LIMIT 5)q",
     R"q(Query(SetOperation{left=Basic(a) operation=Union right=Basic(b) limit_clause=LimitClause{count=5} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="x"} direction=Ascending}]}}))q"},
    {R"q((MATCH (a) RETURN a))q",
     R"q(Query(Basic(a)))q"},
    {R"q((MATCH (n) RETURN n) ORDER BY n.age)q",
     R"q(Query(Basic{match_clause=Match(n) return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]} order_clause=OrderClause{items=[OrderItem{expression=PropertyAccess{object="n" property="age"} direction=Ascending}]}}))q"},
    {R"q((MATCH (n) RETURN n ORDER BY n.name) ORDER BY n.age)q",
     R"q(Query(Limited{query=Basic{match_clause=Match(n) return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]} order_clause=OrderClause{items=[OrderItem{expression=PropertyAccess{object="n" property="name"} direction=Ascending}]}} order_clause=OrderClause{items=[OrderItem{expression=PropertyAccess{object="n" property="age"} direction=Ascending}]}}))q"},
    {R"q((MATCH (n) RETURN n LIMIT 3) ORDER BY n.age)q",
     R"q(Query(Limited{query=Basic{match_clause=Match(n) return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]} limit_clause=LimitClause{count=3}} order_clause=OrderClause{items=[OrderItem{expression=PropertyAccess{object="n" property="age"} direction=Ascending}]}}))q"},
    {R"q((MATCH (n) RETURN n ORDER BY n.name) LIMIT 3)q",
     R"q(Query(Basic{match_clause=Match(n) return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]} order_clause=OrderClause{items=[OrderItem{expression=PropertyAccess{object="n" property="name"} direction=Ascending}]} limit_clause=LimitClause{count=3}}))q"},
    {R"q(((MATCH (a) RETURN a UNION MATCH (b) RETURN b) ORDER BY x) LIMIT 1)q",
     R"q(Query(SetOperation{left=Basic(a) operation=Union right=Basic(b) limit_clause=LimitClause{count=1} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="x"} direction=Ascending}]}}))q"},
    {R"q(((MATCH (a) RETURN a UNION MATCH (b) RETURN b) LIMIT 2) LIMIT 1)q",
     R"q(Query(Limited{query=SetOperation{left=Basic(a) operation=Union right=Basic(b) limit_clause=LimitClause{count=2}} limit_clause=LimitClause{count=1}}))q"},
    {R"q(MATCH (a) RETURN a UNION MATCH (b) RETURN b ORDER BY b LIMIT 3)q",
     R"q(Query(SetOperation{left=Basic(a) operation=Union right=Basic{match_clause=Match(b) return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="b"}}]} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="b"} direction=Ascending}]} limit_clause=LimitClause{count=3}}}))q"},
    {R"q(MATCH (a) RETURN a UNION MATCH (b) RETURN b LIMIT 3 ORDER BY b)q",
     R"q(error: Unexpected token: Order)q"},
    {R"q(UNWIND [1, 2] AS x ORDER BY x)q",
     R"q(Query(Limited{query=Unwind{expression=Literal(Vector([1.0, 2.0])) variable="x"} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="x"} direction=Ascending}]}}))q"},
};

// Clauses after a closing parenthesis are merged into the inner query only where the meaning stays
// the same. An inner ORDER BY with an outer LIMIT is merged, since sorting comes before cutting
// anyway. An inner LIMIT 3 with an outer ORDER BY is wrapped in Limited, because merging would
// sort all rows and then cut, instead of sorting the three rows already kept. A second ORDER BY or
// a second LIMIT is wrapped too, so neither clause overwrites the other. UNWIND with ORDER BY is
// wrapped even without parentheses.
TEST(ParserSetOperations, Table) {
  // A set operator at the very end of the input gets its own message with the syntax spelled out,
  // while UNION followed by a semicolon or by DISTINCT falls back to the general message naming
  // Match. Parentheses leave no node of their own, so (MATCH (a) RETURN a) prints as plain
  // Basic(a). Field order differs between the shapes: SetOperation prints limit_clause before
  // order_clause, but Basic and Limited queries that print an order_clause do not follow from
  // that, so new rows should copy the order from a row of the same shape.
  for (const auto& c : kSetOperations) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

// A bracketed list of whole numbers becomes a Vector literal of floating-point values, so [1, 2]
// is expected as Vector([1.0, 2.0]) and not as a list of Integer literals. In FOR i: x IN list,
// the name after the colon is the variable and the one before it is the alias. FILTER takes its
// condition with or without WHERE and both spellings give the same tree, so the tree cannot tell
// which was written. UNWIND needs AS and FOR needs IN; without them the message names the
// statement's first keyword.
const Case kLinearQueries[] = {
    {R"q(LET a = 1, b = a + 1)q",
     R"q(Query(Let{variable_definitions=[VariableDefinition{variable_name="a" expression=Literal(Integer(1))}, VariableDefinition{variable_name="b" expression=Binary{left=Variable{name="a"} operator=Plus right=Literal(Integer(1))}}]}))q"},
    {R"q(LET a = 1,)q",
     R"q(error: Unexpected token: Comma)q"},
    {R"q(FOR x IN [1, 2, 3])q",
     R"q(Query(For{variable="x" expression=Literal(Vector([1.0, 2.0, 3.0]))}))q"},
    {R"q(FOR i: x IN list)q",
     R"q(Query(For{variable="x" alias="i" expression=Variable{name="list"}}))q"},
    {R"q(FOR x [1, 2])q",
     R"q(error: Unexpected token: For)q"},
    {R"q(FILTER n.age > 30)q",
     R"q(Query(Filter{where_clause=WhereClause{condition=Binary{left=PropertyAccess{object="n" property="age"} operator=GreaterThan right=Literal(Integer(30))}}}))q"},
    {R"q(FILTER WHERE n.age > 30)q",
     R"q(Query(Filter{where_clause=WhereClause{condition=Binary{left=PropertyAccess{object="n" property="age"} operator=GreaterThan right=Literal(Integer(30))}}}))q"},
    {R"q(UNWIND [1, 2] AS x)q",
     R"q(Query(Unwind{expression=Literal(Vector([1.0, 2.0])) variable="x"}))q"},
    {R"q(UNWIND [1, 2] x)q",
     R"q(error: Unexpected token: Unwind)q"},
    {R"q(UNWIND [1, 2] AS x SET n.v = x)q",
     R"q(error: Unexpected token: Set)q"},
    {R"q(MATCH (a) UNWIND a.tags AS t SET t.seen = true)q",
     R"q(Query(MutationPipeline{segments=[QuerySegment{match_clause=Match(a) unwind_clause=UnwindClause{expression=PropertyAccess{object="a" property="tags"} variable="t"}}] final_mutation=Set([PropertyAssignment{property=PropertyAccess{object="t" property="seen"} value=Literal(Boolean(true))}])}))q"},
    {R"q(MATCH (a) UNWIND a.tags AS t WHERE t = 'x' REMOVE a:Tagged)q",
     R"q(Query(MutationPipeline{segments=[QuerySegment{match_clause=Match(a) unwind_clause=UnwindClause{expression=PropertyAccess{object="a" property="tags"} variable="t"} post_unwind_where=WhereClause{condition=Binary{left=Variable{name="t"} operator=Equal right=Literal(String("x"))}}}] final_mutation=Remove([Label{variable="a" labels=LabelExpression{terms=[LabelTerm{factors=[Identifier("Tagged")]}]}}])}))q"},
    {R"q(MATCH (a) UNWIND a.l AS x MATCH (b) DELETE b)q",
     R"q(Query(MutationPipeline{segments=[QuerySegment{match_clause=Match(a) unwind_clause=UnwindClause{expression=PropertyAccess{object="a" property="l"} variable="x"}}, QuerySegment{match_clause=Match(b)}] final_mutation=Delete{expressions=[Variable{name="b"}]}}))q"},
    {R"q(MATCH (a) UNWIND a.l AS x MATCH (b) DETACH DELETE b)q",
     R"q(Query(MutationPipeline{segments=[QuerySegment{match_clause=Match(a) unwind_clause=UnwindClause{expression=PropertyAccess{object="a" property="l"} variable="x"}}, QuerySegment{match_clause=Match(b)}] final_mutation=Delete{expressions=[Variable{name="b"}] detach=true}}))q"},
    {R"q(MATCH (n) WITH n RETURN n)q",
     R"q(Query(WithQuery{segments=[QuerySegment{match_clause=Match(n) with_clause=WithClause{items=[WithItem{expression=Variable{name="n"}}]}}] final_return=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]}}))q"},
    {R"q(MATCH (n) WITH n RETURN n ORDER BY n LIMIT 2)q",
     R"q(Query(WithQuery{segments=[QuerySegment{match_clause=Match(n) with_clause=WithClause{items=[WithItem{expression=Variable{name="n"}}]}}] final_return=ReturnClause{items=[ReturnItem{expression=Variable{name="n"}}]} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="n"} direction=Ascending}]} limit_clause=LimitClause{count=2}}))q"},
    {R"q(MATCH (n) WHERE n.age > 30 WITH n SET n.flag = true)q",
     R"q(Query(MutationPipeline{segments=[QuerySegment{match_clause=Match(n) where_clause=WhereClause{condition=Binary{left=PropertyAccess{object="n" property="age"} operator=GreaterThan right=Literal(Integer(30))}} with_clause=WithClause{items=[WithItem{expression=Variable{name="n"}}]}}] final_mutation=Set([PropertyAssignment{property=PropertyAccess{object="n" property="flag"} value=Literal(Boolean(true))}])}))q"},
    {R"q(RETURN 1 + 1)q",
     R"q(Query(Return{return_clause=ReturnClause{items=[ReturnItem{expression=Binary{left=Literal(Integer(1)) operator=Plus right=Literal(Integer(1))}}]}}))q"},
    {R"q(RETURN x GROUP BY x HAVING x > 1 ORDER BY x LIMIT 1)q",
     R"q(Query(Return{return_clause=ReturnClause{items=[ReturnItem{expression=Variable{name="x"}}]} group_clause=GroupClause{expressions=[Variable{name="x"}]} having_clause=HavingClause{condition=Binary{left=Variable{name="x"} operator=GreaterThan right=Literal(Integer(1))}} order_clause=OrderClause{items=[OrderItem{expression=Variable{name="x"} direction=Ascending}]} limit_clause=LimitClause{count=1}}))q"},
    {R"q(MATCH (n) WITH n INSERT (m))q",
     R"q(DataStatement(MatchInsert{match_clause=Match(n) with_clause=WithClause{items=[WithItem{expression=Variable{name="n"}}]} insert_graph_patterns=[PathPattern{elements=[Node{identifier="m"}]}]}))q"},
};

// A MATCH with UNWIND that ends in a change becomes a MutationPipeline: the reading parts become
// segments in source order, and the last clause becomes final_mutation. A WHERE after UNWIND is
// stored as post_unwind_where, apart from the where_clause that belongs to MATCH. A second MATCH
// opens a new segment, as in MATCH (a) UNWIND a.l AS x MATCH (b) DELETE b, which has two. The same
// segments with a final RETURN form a WithQuery, whose ORDER BY and LIMIT sit beside final_return
// and not inside a segment.
TEST(ParserLinearQueries, Table) {
  // Similar texts land under different roots here, so a changed root is a real failure even when
  // the clauses inside look the same. MATCH (n) WHERE n.age > 30 WITH n SET ... is a Query holding
  // a MutationPipeline, while MATCH (n) WITH n INSERT (m) is a DataStatement holding a
  // MatchInsert. A standalone UNWIND accepts no SET after it and reports Set, although the same
  // SET is accepted once a MATCH comes first.
  for (const auto& c : kLinearQueries) EXPECT_EQ(parser_test::tree(c.text), c.expected) << c.text;
}

}  // namespace

}  // namespace syntax_test
