// The statement families: data, catalog (with graph types and procedures), CALL, index, session,
// transaction, DECLARE, AT and SELECT.
#include <charconv>

#include "parser/grammar.hpp"

namespace zazazizid::parser::detail {

using ast::Expression;

namespace {

// Reads a non-empty comma list. The first item decides whether there is a list at all, and
// comma_separated takes over from it. When the first item fails, the result is nullopt and pos_ is
// not touched here, so rewinding past anything read before the list, such as a keyword or a
// parenthesis, is the caller's job.
template <class T, class F>
std::optional<std::vector<T>> list_of(Grammar& g, F item) {
  auto first = item();
  if (!first) return std::nullopt;
  return comma_separated<T>(g, std::move(*first), item);
}

}  // namespace

// ---- data statements ----

std::optional<ast::SetItem> Grammar::set_item() {
  // Tries the longest-headed form first: a property access with `=`, then name with labels, then
  // name with `=`. Each failed attempt rewinds before the next, so `n.age = 5` gives a
  // PropertyAssignment, `n:Person` a LabelAssignment and `n = m` a VariableAssignment.
  const std::size_t start = pos_;
  if (auto pa = property_access_token()) {
    if (accept(K::Equal)) {
      if (auto v = expression()) return ast::SetItem(ast::SetItem::PropertyAssignment{.property = std::move(*pa), .value = std::move(*v)});
    }
    // A property access without a following `=` and value is not a set item, so the token is given
    // back and the name forms start from the same place.
    pos_ = start;
  }
  if (auto name = identifier()) {
    // Both name forms continue from here. The label form copies the name, while the two `=` forms
    // move it only once their right side has parsed.
    const std::size_t after = pos_;
    if (accept(K::Colon) || accept(K::Is)) {
      if (auto labels = label_expression())
        return ast::SetItem(ast::SetItem::LabelAssignment{.variable = *name, .labels = std::move(*labels)});
    }
    pos_ = after;
    if (accept(K::Equal)) {
      // The map is tried before a general expression, so a right side that reads as a property map
      // becomes a PropertiesAssignment even if expression() could read it too. The name is still
      // intact for the next attempt, because it is moved only inside the successful branch.
      if (auto map = property_map())
        return ast::SetItem(ast::SetItem::PropertiesAssignment{.variable = std::move(*name), .properties = std::move(*map)});
      if (auto v = expression()) return ast::SetItem(ast::SetItem::VariableAssignment{.variable = std::move(*name), .value = std::move(*v)});
    }
  }
  pos_ = start;
  return std::nullopt;
}

std::optional<std::vector<ast::SetItem>> Grammar::set_item_list() {
  return list_of<ast::SetItem>(*this, [this] { return set_item(); });
}

// Accepts a property access, a name with labels, or a bare name, in that order. Unlike set_item, a
// bare name is enough, so once a name has been read this cannot fail.
std::optional<ast::RemoveItem> Grammar::remove_item() {
  if (auto pa = property_access_token()) return ast::RemoveItem(std::move(*pa));
  const std::size_t start = pos_;
  if (auto name = identifier()) {
    const std::size_t after = pos_;
    if (accept(K::Colon) || accept(K::Is)) {
      if (auto labels = label_expression())
        return ast::RemoveItem(ast::RemoveItem::Label{.variable = *name, .labels = std::move(*labels)});
    }
    // When a colon or IS is not followed by labels, that word is given back and the name alone
    // becomes a Variable item. The unread colon then stops whatever the caller expects next.
    pos_ = after;
    return ast::RemoveItem(ast::RemoveItem::Variable{std::move(*name)});
  }
  pos_ = start;
  return std::nullopt;
}

std::optional<std::vector<ast::RemoveItem>> Grammar::remove_item_list() {
  return list_of<ast::RemoveItem>(*this, [this] { return remove_item(); });
}

// Each entry is a path pattern or, failing that, a single node, which is wrapped as a path with
// one element. Users of the resulting statements therefore deal with PathPattern alone.
std::optional<std::vector<ast::PathPattern>> Grammar::insert_pattern_list() {
  return list_of<ast::PathPattern>(*this, [this]() -> std::optional<ast::PathPattern> {
    if (auto p = path_pattern()) return p;
    if (auto n = node_pattern()) {
      ast::PathPattern p;
      p.elements.emplace_back(std::move(*n));
      return p;
    }
    return std::nullopt;
  });
}

// Consumes tokens only on success: SET without a valid first item puts pos_ back. Both
// data_statement and at_location_statement lean on this, since neither rewinds after a failed
// call.
std::optional<ast::SetStatement> Grammar::set_statement() {
  ZP_LOG("set_statement called with tokens: {}", tokens_text(10));
  const std::size_t start = pos_;
  if (accept(K::Set)) {
    if (auto items = set_item_list()) {
      ZP_LOG("SET parsing succeeded");
      return ast::SetStatement{.items = std::move(*items)};
    }
  }
  pos_ = start;
  ZP_LOG("set_statement parsing failed: {}", "no SET statement");
  return std::nullopt;
}

// The four MATCH forms share their prefix (MATCH [WITH] [WHERE]), which depends on the position
// alone; it is parsed once and the four endings are tried in their fixed order.
std::optional<ast::DataStatement> Grammar::data_statement() {
  ZP_LOG("data_statement called with tokens: {}", tokens_text(3));
  const std::size_t start = pos_;
  // MATCH commits to the combined forms: INSERT, SET, REMOVE and DELETE are tried in turn after
  // the shared lead. If none of them completes, the whole MATCH is given back and the later checks
  // run from the original position.
  if (at(K::Match)) {
    ZP_LOG("match_insert_statement called with tokens: {}", tokens_text(5));
    auto m = match_clause();
    if (m) {
      auto with = with_clause();
      auto where = where_clause();
      // The point just after MATCH, WITH and WHERE. Every failed ending returns here rather than
      // to the start, so the lead is not parsed again. The parsed m, with and where stay usable
      // between attempts because they are moved only in the return of an ending that has parsed
      // completely.
      const std::size_t lead_end = pos_;
      if (accept(K::Insert)) {
        if (auto pats = insert_pattern_list()) {
          ZP_LOG("match_insert_statement successfully parsed MATCH INSERT");
          return ast::DataStatement(ast::MatchInsertStatement{.match_clause = std::move(*m), .with_clause = std::move(with),
                                                              .where_clause = std::move(where),
                                                              .insert_graph_patterns = std::move(*pats)});
        }
      }
      pos_ = lead_end;
      ZP_LOG("match_insert_statement failed: {}", "no INSERT");
      ZP_LOG("PARSER: match_set_statement called with first 5 tokens: {}", tokens_text(5));
      if (accept(K::Set)) {
        if (auto items = set_item_list()) {
          ZP_LOG("PARSER: Successfully parsed MatchSetStatement with WITH clause: {}", with.has_value());
          ZP_LOG("PARSER: match_set_statement succeeded, remaining tokens: {}", toks_.size() - pos_);
          return ast::DataStatement(ast::MatchSetStatement{.match_clause = std::move(*m), .with_clause = std::move(with),
                                                           .where_clause = std::move(where), .items = std::move(*items)});
        }
      }
      pos_ = lead_end;
      ZP_LOG("PARSER: match_set_statement failed: {}", "no SET");
      if (accept(K::Remove)) {
        if (auto items = remove_item_list())
          return ast::DataStatement(ast::MatchRemoveStatement{.match_clause = std::move(*m), .with_clause = std::move(with),
                                                              .where_clause = std::move(where), .items = std::move(*items)});
      }
      pos_ = lead_end;
      // The detach word is consumed before it is known that DELETE follows. NODETACH is read for
      // its syntax alone and leaves the flag false, the same as writing neither word.
      const bool detach = accept(K::Detach);
      if (!detach) accept(K::NoDetach);
      if (accept(K::Delete)) {
        if (auto exprs = delete_expressions())
          return ast::DataStatement(ast::MatchDeleteStatement{.match_clause = std::move(*m), .with_clause = std::move(with),
                                                              .where_clause = std::move(where),
                                                              .expressions = std::move(*exprs), .detach = detach});
      }
    }
    pos_ = start;
  }
  // CREATE is accepted as another spelling of INSERT when patterns follow. When they do not, the
  // word is given back, which lets procedure_statement go on to catalog_statement for the other
  // statements that begin with CREATE.
  if (at(K::Insert) || at(K::Create)) {
    ++pos_;
    if (auto pats = insert_pattern_list()) return ast::DataStatement(ast::InsertStatement{.graph_patterns = std::move(*pats)});
    pos_ = start;
  }
  // No rewind is needed here because set_statement restores pos_ itself when it fails.
  if (at(K::Set)) {
    if (auto s = set_statement()) return ast::DataStatement(std::move(*s));
  }
  if (at(K::Remove)) {
    ZP_LOG("remove_statement called with tokens: {}", tokens_text(10));
    ++pos_;
    if (auto items = remove_item_list()) return ast::DataStatement(ast::RemoveStatement{.items = std::move(*items)});
    ZP_LOG("remove_statement parsing failed");
    pos_ = start;
  }
  {
    // Only DETACH DELETE takes a node's edges with it: a plain DELETE, as NODETACH DELETE, refuses
    // a node that still has edges.
    const bool detach = accept(K::Detach);
    if (!detach) accept(K::NoDetach);
    if (accept(K::Delete)) {
      if (auto exprs = delete_expressions())
        return ast::DataStatement(ast::DeleteStatement{.expressions = std::move(*exprs), .detach = detach});
    }
    // Gives back a DETACH or NODETACH that had no complete DELETE after it, so a failed
    // data_statement leaves the position where it found it.
    pos_ = start;
  }
  ZP_LOG("data_statement parsing failed");
  return std::nullopt;
}

// ---- graph types ----

namespace {

// Reads `(name type, ...)` with at least one declaration. The commas are optional, so `(a STRING b
// STRING)` yields two properties. An empty pair of parentheses or a missing closing one gives
// nullopt with pos_ restored, which lets callers treat the list as optional.
std::optional<ast::PropertyTypeList> property_type_list(Grammar& g) {
  const std::size_t start = g.pos();
  if (!g.accept(K::LeftParen)) return std::nullopt;
  ast::PropertyTypeList out;
  // Appends to out only when both the name and its type have parsed, and otherwise rewinds. A
  // failed call therefore leaves neither a half-built property nor consumed tokens behind.
  auto decl = [&]() -> bool {
    const std::size_t b = g.pos();
    auto name = g.identifier();
    if (name) {
      if (auto ts = g.type_spec()) {
        out.properties.push_back(ast::PropertyTypeDecl{.name = std::move(*name), .type_spec = std::move(*ts)});
        return true;
      }
    }
    g.set_pos(b);
    return false;
  };
  if (!decl()) {
    g.set_pos(start);
    return std::nullopt;
  }
  for (;;) {
    const std::size_t before = g.pos();
    g.accept(K::Comma);
    if (!decl()) {
      // Also gives back the comma just read. In `(a STRING, )` the position returns to that comma,
      // the check for the closing parenthesis then fails, and the whole list is rejected.
      g.set_pos(before);
      break;
    }
  }
  if (!g.accept(K::RightParen)) {
    g.set_pos(start);
    return std::nullopt;
  }
  return out;
}

// Reads the part that vertex and edge types share: an optional name, optional labels after IS or a
// colon, and an optional property list. It fills the spec in place and has no failure result, so a
// spec may stay entirely at its defaults.
template <class Spec>
void type_head(Grammar& g, Spec& type_spec) {
  if (auto id = g.identifier()) type_spec.identifier = std::move(*id);
  const std::size_t before = g.pos();
  if (g.accept(K::Is) || g.accept(K::Colon)) {
    if (auto labels = g.label_expression()) type_spec.labels = std::move(*labels);
    else g.set_pos(before);
  }
  if (auto props = property_type_list(g)) type_spec.properties = std::move(*props);
}

}  // namespace

// Reads a parenthesised body with an optional vertex section followed by an optional edge section,
// in that order. Both may be absent, so `()` gives an empty spec. Without the closing parenthesis
// everything is given back, which matters to CREATE GRAPH, where the spec is optional.
std::optional<ast::GraphTypeSpec> Grammar::graph_type_spec() {
  const std::size_t start = pos_;
  if (!accept(K::LeftParen)) return std::nullopt;
  ast::GraphTypeSpec out;
  {
    const std::size_t before = pos_;
    if ((accept(K::Vertex) || accept(K::Node)) && (accept(K::Type) || accept(K::Types))) {
      // The dereference relies on the item function returning a spec even if it read nothing, so
      // list_of cannot fail on its first item. The edge section below depends on the same rule; an
      // item function that can return nullopt would need a check here.
      out.vertex_types = *list_of<ast::VertexTypeSpec>(*this, [this]() -> std::optional<ast::VertexTypeSpec> {
        ast::VertexTypeSpec v;
        type_head(*this, v);
        return v;
      });
    } else {
      // Reached as well when VERTEX or NODE was read but TYPE did not follow, so the first word
      // has to be given back.
      pos_ = before;
    }
  }
  {
    const std::size_t before = pos_;
    if (accept(K::Edge) && (accept(K::Type) || accept(K::Types))) {
      out.edge_types = *list_of<ast::EdgeTypeSpec>(*this, [this]() -> std::optional<ast::EdgeTypeSpec> {
        ast::EdgeTypeSpec e;
        type_head(*this, e);
        // SOURCE and DESTINATION are independent and optional, but SOURCE must come first when
        // both are written. A keyword without a name after it is put back, and the edge type is
        // kept without that endpoint.
        const std::size_t b = pos_;
        if (accept(K::Source)) {
          if (auto s = identifier()) e.source_vertex = std::move(*s);
          else pos_ = b;
        }
        const std::size_t d = pos_;
        if (accept(K::Destination)) {
          if (auto s = identifier()) e.destination_vertex = std::move(*s);
          else pos_ = d;
        }
        return e;
      });
    } else {
      pos_ = before;
    }
  }
  if (!accept(K::RightParen)) {
    pos_ = start;
    return std::nullopt;
  }
  return out;
}

// ---- catalog statements ----

namespace {

// True for the empty string too, since the search then finds no character and returns npos.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

bool if_not_exists(Grammar& g) { return g.accept_seq({K::If, K::Not, K::Exists}); }
bool if_exists(Grammar& g) { return g.accept_seq({K::If, K::Exists}); }
bool or_replace(Grammar& g) { return g.accept_seq({K::Or, K::Replace}); }

// Returns true for CASCADE alone. RESTRICT is consumed so that it does not stay unread, and gives
// false just like writing nothing.
bool cascade_or_restrict(Grammar& g) {
  if (g.accept(K::Cascade)) return true;
  g.accept(K::Restrict);
  return false;
}

}  // namespace

// Tries the numbered statement families from top to bottom and returns the first that parses.
// Families share leading words, so each one that consumed something and failed must rewind before
// the next begins. The heads tested with accept_seq have no rewind of their own on a mismatch and
// count on it consuming nothing then.
std::optional<ast::CatalogStatement> Grammar::catalog_statement() {
  const std::size_t start = pos_;
  auto reset = [&] { pos_ = start; };
  using CS = ast::CatalogStatement;

  // 1. CREATE SCHEMA
  if (accept_seq({K::Create, K::Schema})) {
    const bool ine = if_not_exists(*this);
    if (auto path = catalog_path()) {
      // The check covers each segment of the path, not just the last one, and runs before the path
      // is moved into the statement.
      for (const auto& s : path->segments)
        if (blank(s)) return std::nullopt;  // a blank schema name ends the family
      return CS(ast::CreateSchemaStatement{.schema_path = std::move(*path), .if_not_exists = ine});
    }
    reset();
  }
  // 2. DROP SCHEMA
  if (accept_seq({K::Drop, K::Schema})) {
    const bool ie = if_exists(*this);
    if (auto path = catalog_path()) {
      const bool cascade = cascade_or_restrict(*this);
      return CS(ast::DropSchemaStatement{.schema_path = std::move(*path), .if_exists = ie, .cascade = cascade});
    }
    reset();
  }
  // 3. CREATE [OR REPLACE] [PROPERTY] GRAPH TYPE
  if (accept(K::Create)) {
    // OR REPLACE, PROPERTY and IF NOT EXISTS are all optional, and their order is fixed: OR
    // REPLACE, then PROPERTY GRAPH TYPE, then IF NOT EXISTS. The same order holds for CREATE GRAPH
    // further down.
    const bool orr = or_replace(*this);
    accept(K::Property);
    if (accept_seq({K::Graph, K::Type})) {
      const bool ine = if_not_exists(*this);
      if (auto path = catalog_path()) {
        std::optional<ast::CatalogPath> copy_of;
        const std::size_t before = pos_;
        // COPY OF does not replace the type body: graph_type_spec must still succeed after it. If
        // no path follows COPY OF, both words are given back, and the body then has to begin at
        // COPY, which it cannot since it needs a left parenthesis.
        if (accept_seq({K::Copy, K::Of})) {
          copy_of = catalog_path();
          if (!copy_of) pos_ = before;
        }
        if (auto type_spec = graph_type_spec())
          return CS(ast::CreateGraphTypeStatement{.graph_type_path = std::move(*path), .copy_of = std::move(copy_of),
                                                  .graph_type_spec = std::move(*type_spec), .if_not_exists = ine,
                                                  .or_replace = orr});
      }
    }
    reset();
  }
  // 4. DROP [PROPERTY] GRAPH TYPE
  if (accept(K::Drop)) {
    accept(K::Property);
    if (accept_seq({K::Graph, K::Type})) {
      const bool ie = if_exists(*this);
      if (auto path = catalog_path()) {
        const bool cascade = cascade_or_restrict(*this);
        return CS(ast::DropGraphTypeStatement{.graph_type_path = std::move(*path), .if_exists = ie, .cascade = cascade});
      }
    }
    reset();
  }
  // 5. ALTER GRAPH TYPE name
  if (accept_seq({K::Alter, K::Graph, K::Type})) {
    // Just the name is read, so any words after it remain for the caller.
    if (auto name = identifier()) return CS(ast::AlterGraphTypeStatement{.name = std::move(*name)});
    reset();
  }
  // 6. CREATE [OR REPLACE] [PROPERTY] GRAPH, unless the words continue with TYPE
  {
    // p is the offset at which GRAPH is expected, counted from CREATE at 0. In `CREATE GRAPH TYPE`
    // p stays 1 and TYPE is found at 2. In `CREATE OR REPLACE PROPERTY GRAPH TYPE` p becomes 3,
    // then 4, and TYPE is found at 5.
    std::size_t p = 1;
    if (at(K::Or, 1)) p = 3;
    if (at(K::Property, p)) ++p;
    // Without this check a malformed CREATE GRAPH TYPE, already refused by family 3, would get a
    // second chance here with TYPE standing where the graph's path belongs.
    const bool guard = at(K::Type, p + 1);
    if (!guard && accept(K::Create)) {
      const bool orr = or_replace(*this);
      accept(K::Property);
      if (accept(K::Graph)) {
        const bool ine = if_not_exists(*this);
        if (auto path = catalog_path()) {
          // From here on the statement is accepted. The type body and the AS query are extras, and
          // failing to parse either does not undo the graph itself.
          ast::CreateGraphStatement g{.graph_path = std::move(*path), .if_not_exists = ine, .or_replace = orr};
          if (auto type_spec = graph_type_spec()) g.graph_type_spec = std::move(*type_spec);
          const std::size_t before = pos_;
          if (accept(K::As)) {
            if (auto q = parse_set_operation()) g.as_query = ast::Box<ast::Query>(std::move(*q));
            else pos_ = before;
          }
          return CS(std::move(g));
        }
      }
      reset();
    }
  }
  // 7. DROP [PROPERTY] GRAPH, unless the words continue with TYPE
  {
    // The same look-ahead as for CREATE GRAPH, without the OR REPLACE step: TYPE is looked for at
    // offset 2, or at 3 when PROPERTY is written.
    std::size_t p = 1;
    if (at(K::Property, 1)) ++p;
    const bool guard = at(K::Type, p + 1);
    if (!guard && accept(K::Drop)) {
      accept(K::Property);
      if (accept(K::Graph)) {
        const bool ie = if_exists(*this);
        if (auto path = catalog_path()) {
          const bool cascade = accept(K::Cascade);
          return CS(ast::DropGraphStatement{.graph_path = std::move(*path), .if_exists = ie, .cascade = cascade});
        }
      }
      reset();
    }
  }
  // 8. TRUNCATE GRAPH path
  if (accept_seq({K::Truncate, K::Graph})) {
    if (auto path = catalog_path()) return CS(ast::TruncateGraphStatement{.graph_path = std::move(*path)});
    reset();
  }
  // 9. CLEAR GRAPH [path]
  if (accept_seq({K::Clear, K::Graph})) return CS(ast::ClearGraphStatement{.graph_path = catalog_path()});
  // 10. CREATE USER 'name' PASSWORD 'secret' [ROLES ('a', ...)]
  if (accept_seq({K::Create, K::User})) {
    auto user = string_literal();
    if (user && accept(K::Password)) {
      if (auto password = string_literal()) {
        ast::CreateUserStatement u{.username = std::move(*user), .password = std::move(*password)};
        const std::size_t before = pos_;
        // The roles part counts as a whole or not at all. `ROLES ('a', 'b')` stores both names,
        // while `ROLES ()` or a missing closing parenthesis leaves roles at its default and puts
        // ROLES back unread. The user statement is returned in either case.
        bool roles_ok = false;
        if (accept_seq({K::Roles, K::LeftParen})) {
          if (auto roles = list_of<std::string>(*this, [this] { return string_literal(); })) {
            if (accept(K::RightParen)) {
              u.roles = std::move(*roles);
              roles_ok = true;
            }
          }
        }
        if (!roles_ok) pos_ = before;
        return CS(std::move(u));
      }
    }
    reset();
  }
  // 11. DROP USER [IF EXISTS] 'name'
  if (accept_seq({K::Drop, K::User})) {
    const bool ie = if_exists(*this);
    if (auto name = string_literal()) return CS(ast::DropUserStatement{.username = std::move(*name), .if_exists = ie});
    reset();
  }
  // 12. CREATE ROLE 'name'
  if (accept_seq({K::Create, K::Role})) {
    if (auto name = string_literal()) return CS(ast::CreateRoleStatement{.role_name = std::move(*name)});
    reset();
  }
  // 13. DROP ROLE [IF EXISTS] 'name'
  if (accept_seq({K::Drop, K::Role})) {
    const bool ie = if_exists(*this);
    if (auto name = string_literal()) return CS(ast::DropRoleStatement{.role_name = std::move(*name), .if_exists = ie});
    reset();
  }
  // 14, 15. GRANT ROLE 'r' TO 'u', REVOKE ROLE 'r' FROM 'u'
  if (accept_seq({K::Grant, K::Role})) {
    // The role and user names are string literals, not identifiers. The role is tested before TO
    // is consumed, and a failure at any step gives back the whole statement so that REVOKE and the
    // later families start clean.
    auto role = string_literal();
    if (role && accept(K::To)) {
      if (auto user = string_literal()) return CS(ast::GrantRoleStatement{.role_name = std::move(*role), .username = std::move(*user)});
    }
    reset();
  }
  if (accept_seq({K::Revoke, K::Role})) {
    auto role = string_literal();
    if (role && accept(K::From)) {
      if (auto user = string_literal()) return CS(ast::RevokeRoleStatement{.role_name = std::move(*role), .username = std::move(*user)});
    }
    reset();
  }
  // 16. CREATE [OR REPLACE] PROCEDURE [IF NOT EXISTS] name (params) body
  if (accept(K::Create)) {
    const bool orr = or_replace(*this);
    if (accept(K::Procedure)) {
      const bool ine = if_not_exists(*this);
      auto name = identifier_or_quoted();
      // The parentheses are required even without parameters. So is the body, which must satisfy
      // procedure_body_statement; otherwise the whole CREATE is given back.
      if (name && accept(K::LeftParen)) {
        std::vector<ast::ProcedureParameter> params;
        auto param = [this]() -> std::optional<ast::ProcedureParameter> {
          const std::size_t b = pos_;
          auto pname = identifier_or_quoted();
          // The type is mandatory. When the name is missing, type_spec is not called at all and
          // the empty ts covers both failures with one check.
          auto ts = pname ? type_spec() : std::nullopt;
          if (!ts) {
            pos_ = b;
            return std::nullopt;
          }
          ast::ProcedureParameter out{.name = std::move(*pname), .type_spec = std::move(*ts)};
          const std::size_t d = pos_;
          if (accept(K::Equal)) {
            // A default without a valid expression has its `=` given back and the parameter is
            // kept. The parameter loop then stops at that `=`, and the missing closing parenthesis
            // rejects the statement.
            if (auto v = expression()) out.default_value = std::move(*v);
            else pos_ = d;
          }
          return out;
        };
        // The first parameter is read outside the loop so that a leading comma is not accepted.
        // Inside the loop `(a STRING b STRING)` gives two parameters, while the comma in `(a
        // STRING, )` is put back and makes the closing parenthesis check fail.
        if (auto p = param()) {
          params.push_back(std::move(*p));
          for (;;) {  // the comma between parameters is optional
            const std::size_t b = pos_;
            accept(K::Comma);
            auto next = param();
            if (!next) {
              pos_ = b;
              break;
            }
            params.push_back(std::move(*next));
          }
        }
        if (accept(K::RightParen)) {
          if (auto body = procedure_body_statement())
            return CS(ast::CreateProcedureStatement{.procedure_name = std::move(*name), .parameters = std::move(params),
                                                    .procedure_body = std::move(*body), .or_replace = orr,
                                                    .if_not_exists = ine});
        }
      }
    }
    reset();
  }
  // 17. DROP PROCEDURE [IF EXISTS] name
  if (accept_seq({K::Drop, K::Procedure})) {
    const bool ie = if_exists(*this);
    if (auto name = identifier_or_quoted()) return CS(ast::DropProcedureStatement{.procedure_name = std::move(*name), .if_exists = ie});
    reset();
  }
  return std::nullopt;
}

// ---- procedure bodies ----

std::optional<ast::Statement> Grammar::procedure_statement(bool allow_catalog) {
  // The order settles which reading wins: query, then data, then catalog. Catalog statements are
  // possible only where the caller allows them, which procedure_body_statement does for its first
  // statement and not for those after NEXT.
  if (auto q = parse_set_operation()) return ast::Statement(std::move(*q));
  if (auto d = data_statement()) return ast::Statement(std::move(*d));
  if (allow_catalog) {
    if (auto c = catalog_statement()) return ast::Statement(std::move(*c));
  }
  return std::nullopt;
}

// Reads `[type] name [= value]`, with the type before the name, the reverse of
// variable_declaration. If type_spec reads nothing, the type defaults to Vector. A type without a
// name after it is given back in full.
std::optional<ast::VariableDeclaration> Grammar::variable_definition() {
  const std::size_t start = pos_;
  auto ts = type_spec();
  auto name = identifier();
  if (!name) {
    pos_ = start;
    return std::nullopt;
  }
  ast::VariableDeclaration v{.variable_name = std::move(*name),
                             .type_spec = ts ? std::move(*ts) : ast::TypeSpec(ast::TypeSpec::Vector{})};
  const std::size_t before = pos_;
  if (accept(K::Equal)) {
    if (auto e = expression()) v.initial_value = std::move(*e);
    else pos_ = before;
  }
  return v;
}

// Tries two forms. With leading variable definitions a single statement is enough; without them
// there must be at least one NEXT step. Failure of both restores pos_, so the caller can discard
// the attempt.
std::optional<ast::ProcedureBodyStatement> Grammar::procedure_body_statement() {
  const std::size_t start = pos_;
  // Reads `NEXT [YIELD ...] statement`. If the statement is missing, NEXT and any YIELD items are
  // given back together, so the caller sees the body end just before NEXT.
  auto chained = [this]() -> std::optional<ast::ChainedStatement> {
    const std::size_t b = pos_;
    if (!accept(K::Next)) return std::nullopt;
    ast::ChainedStatement c;
    if (auto y = yield_clause()) c.yield_clause = std::move(*y);
    if (auto s = procedure_statement(false)) {
      c.statement = ast::Box<ast::Statement>(std::move(*s));
      return c;
    }
    pos_ = b;
    return std::nullopt;
  };
  // Form 1: variable definitions, a statement, chained statements.
  std::vector<ast::VariableDeclaration> defs;
  while (auto d = variable_definition()) defs.push_back(std::move(*d));
  // Definitions are collected greedily, so they may have taken names that belong to a statement.
  // If no statement follows them, the collected definitions are dropped and form 2 reads
  // everything again from the start.
  if (!defs.empty()) {
    if (auto first = procedure_statement(true)) {
      ast::ProcedureBodyStatement body;
      // All definitions go into one DeclareStatement, in the order written. They are moved only
      // after the first statement has parsed.
      body.variable_definitions.push_back(ast::DeclareStatement{.variable_declarations = std::move(defs)});
      body.initial_statement = ast::Box<ast::Statement>(std::move(*first));
      while (auto c = chained()) body.chained_statements.push_back(std::move(*c));
      return body;
    }
  }
  // Form 2: a statement and at least one chained statement.
  pos_ = start;
  auto first = procedure_statement(true);
  if (!first) return std::nullopt;
  ast::ProcedureBodyStatement body;
  body.initial_statement = ast::Box<ast::Statement>(std::move(*first));
  while (auto c = chained()) body.chained_statements.push_back(std::move(*c));
  // One statement with neither definitions nor NEXT is refused here. The statement has already
  // been read by then, so pos_ must go back over it.
  if (body.chained_statements.empty()) {
    pos_ = start;
    return std::nullopt;
  }
  return body;
}

// ---- CALL ----

std::optional<ast::YieldClause> Grammar::yield_clause() {
  // Needs at least one item after YIELD, and otherwise gives YIELD back. That lets call_statement
  // and the NEXT steps treat the clause as optional.
  const std::size_t start = pos_;
  if (!accept(K::Yield)) return std::nullopt;
  auto item = [this]() -> std::optional<ast::YieldItem> {
    auto name = identifier();
    if (!name) return std::nullopt;
    ast::YieldItem it{.column_name = std::move(*name)};
    const std::size_t b = pos_;
    if (accept(K::As)) {
      // AS without a name is put back, leaving the column without an alias rather than failing the
      // item.
      if (auto alias = identifier()) it.alias = std::move(*alias);
      else pos_ = b;
    }
    return it;
  };
  auto items = list_of<ast::YieldItem>(*this, item);
  if (!items) {
    pos_ = start;
    return std::nullopt;
  }
  return ast::YieldClause{.items = std::move(*items)};
}

// A qualified name can arrive as Identifier, Dot, Identifier, which is joined again into one
// string, or as a single PropertyAccess token, whose text is used as it is. The three-token test
// must come first, because the single-token test would accept the first part alone and leave the
// dot unread.
std::optional<std::string> Grammar::procedure_name() {
  if (at(K::Identifier) && at(K::Dot, 1) && at(K::Identifier, 2)) {
    std::string name = tok().text() + "." + tok(2).text();
    pos_ += 3;
    return name;
  }
  if (at(K::Identifier) || at(K::PropertyAccess)) {
    ++pos_;
    return toks_[pos_ - 1].text();
  }
  return std::nullopt;
}

// The name and both parentheses are required, while the arguments are optional, so `CALL p()`
// keeps arguments at its default. YIELD is read before WHERE, so a WHERE written first leaves the
// YIELD after it unread.
std::optional<ast::CallStatement> Grammar::call_statement() {
  const std::size_t start = pos_;
  if (!accept(K::Call)) return std::nullopt;
  auto name = procedure_name();
  if (!name || !accept(K::LeftParen)) {
    pos_ = start;
    return std::nullopt;
  }
  ast::CallStatement c{.procedure_name = std::move(*name)};
  if (auto args = expression_list()) c.arguments = std::move(*args);
  if (!accept(K::RightParen)) {
    pos_ = start;
    return std::nullopt;
  }
  c.yield_clause = yield_clause();
  c.where_clause = where_clause();
  return c;
}

// ---- index statements ----

std::optional<std::string> Grammar::parse_index_name() {
  // Index names are wider than identifiers: strings, numbers and a fixed set of keywords are
  // accepted too. Keywords are stored in lower case whatever their spelling, so `NODE` gives
  // "node". The default branch returns before pos_ moves, so a refusal consumes nothing.
  const Token& t = tok();
  std::string name;
  switch (t.kind) {
    case K::Identifier:
    case K::String: name = t.text(); break;
    case K::Integer: name = std::to_string(t.integer_value()); break;
    case K::Float: {
      const double v = t.float_value();
      char buf[64];
      // This to_chars overload writes the shortest text that reads back as the same double, so
      // `1.50` becomes "1.5". Such text is far shorter than 64 characters, which is why the error
      // code is not looked at.
      const auto r = std::to_chars(buf, buf + sizeof buf, v);
      name.assign(buf, r.ptr);
      break;
    }
    case K::Schema: name = "schema"; break;
    case K::Data: name = "data"; break;
    case K::Graph: name = "graph"; break;
    case K::Type: name = "type"; break;
    case K::Property: name = "property"; break;
    case K::Node: name = "node"; break;
    case K::Edge: name = "edge"; break;
    case K::Value: name = "value"; break;
    case K::Table: name = "table"; break;
    case K::User: name = "user"; break;
    case K::Role: name = "role"; break;
    case K::Path: name = "path"; break;
    default: return std::nullopt;
  }
  const bool integer = t.kind == K::Integer;
  ++pos_;
  // Rejoins names that were split at dashes: Node, Dash and the Identifier `age` become
  // "node-age". The dash is consumed only together with an Identifier after it, so a trailing
  // dash, or one before a keyword, ends the name and stays unread.
  while (at(K::Dash) && at(K::Identifier, 1)) {
    name += "-";
    name += tok(1).text();
    pos_ += 2;
  }
  // A name that starts with digits reaches this point as an Integer followed by an Identifier
  // beginning with an underscore. For example, 2024 and `_logs` become "2024_logs". Other
  // identifiers after the number are left alone, since they may be the next word of the statement.
  if (integer) {
    while (at(K::Identifier) && tok().text().starts_with('_')) {
      name += tok().text();
      ++pos_;
    }
  }
  return name;
}

// Reads exactly one literal token and leaves pos_ alone on anything else. Integers and floats both
// become a Number holding a double, which represents integers exactly up to 2^53; larger ones may
// be rounded.
std::optional<ast::Value> Grammar::parse_value() {
  const Token& t = tok();
  std::optional<ast::Value> v;
  switch (t.kind) {
    case K::String: v = ast::Value::String{t.text()}; break;
    case K::Integer: v = ast::Value::Number{static_cast<double>(t.integer_value())}; break;
    case K::Float: v = ast::Value::Number{t.float_value()}; break;
    case K::Boolean: v = ast::Value::Boolean{t.boolean_value()}; break;
    case K::Null: v = ast::Value::Null{}; break;
    default: return std::nullopt;
  }
  ++pos_;
  return v;
}

// Tries CREATE, DROP, ALTER, OPTIMIZE and REINDEX in turn. INDEX and several other words are
// matched with accept_word instead of a token kind. A head such as CREATE may be consumed before
// INDEX is found missing, so pos_ is put back after each attempt whether or not its first word
// matched.
std::optional<ast::IndexStatement> Grammar::index_statement() {
  const std::size_t start = pos_;
  using IS = ast::IndexStatement;
  // CREATE INDEX
  if (accept(K::Create) && accept_word("index")) {
    const bool ine = if_not_exists(*this);
    auto name = parse_index_name();
    if (name && accept(K::On)) {
      if (auto table = identifier()) {
        ast::CreateIndexStatement c{.name = std::move(*name), .table = std::move(*table),
                                    .index_type = ast::IndexTypeSpecifier::Graph{ast::GraphIndexTypeSpecifier::AdjacencyList},
                                    .if_not_exists = ine};
        {
          const std::size_t b = pos_;
          std::optional<std::vector<std::string>> cols;
          // The column list is all or nothing. `(a, b)` sets both columns, while a bad first name
          // or a missing closing parenthesis clears cols, gives the parenthesis back and leaves
          // c.columns untouched.
          if (accept(K::LeftParen)) {
            cols = list_of<std::string>(*this, [this] { return identifier(); });
            if (!cols || !accept(K::RightParen)) cols.reset();
          }
          if (cols) c.columns = std::move(*cols);
          else pos_ = b;
        }
        {
          const std::size_t b = pos_;
          bool ok = false;
          if (accept_word("using")) {
            for (std::string_view m : {"ivf", "flat", "inverted", "bm25", "ngram", "adjacency_list", "path_index",
                                       "reachability", "pattern_index"}) {
              if (accept_word(m)) {
                ok = true;
                break;
              }
            }
          }
          if (!ok) pos_ = b;
        }
        {
          const std::size_t b = pos_;
          bool ok = false;
          if (accept_seq({K::With, K::LeftParen})) {
            // One `key = literal` option. Values go through parse_value, so expressions are not
            // accepted here.
            auto pair = [this]() -> std::optional<std::pair<std::string, ast::Value>> {
              const std::size_t pb = pos_;
              auto key = identifier();
              if (key && accept(K::Equal)) {
                if (auto v = parse_value()) return std::pair{std::move(*key), std::move(*v)};
              }
              pos_ = pb;
              return std::nullopt;
            };
            if (auto pairs = list_of<std::pair<std::string, ast::Value>>(*this, pair)) {
              if (accept(K::RightParen)) {
                // A key given twice keeps its last value: `WITH (m = 8, m = 16)` stores 16. The
                // options are copied in only after the closing parenthesis has been seen, so a
                // broken list stores none of them.
                for (auto& [k, v] : *pairs) c.options.parameters.insert_or_assign(k, std::move(v));
                ok = true;
              }
            }
          }
          if (!ok) pos_ = b;
        }
        return IS(std::move(c));
      }
    }
  }
  pos_ = start;
  // DROP INDEX
  if (accept(K::Drop) && accept_word("index")) {
    const bool ie = if_exists(*this);
    if (auto name = parse_index_name()) return IS(ast::DropIndexStatement{.name = std::move(*name), .if_exists = ie});
  }
  pos_ = start;
  // ALTER INDEX name op
  if (accept(K::Alter) && accept_word("index")) {
    if (auto name = identifier()) {
      if (accept_word("rebuild"))
        return IS(ast::AlterIndexStatement{.name = std::move(*name), .operation = ast::AlterIndexOperation::Rebuild{}});
      if (accept_word("optimize"))
        return IS(ast::AlterIndexStatement{.name = std::move(*name), .operation = ast::AlterIndexOperation::Optimize{}});
      // SET OPTION needs a key, `=` and a literal. If any of these is missing, control falls
      // through to the rewind below and the ALTER is refused as a whole.
      if (accept(K::Set) && accept_word("option")) {
        auto key = identifier();
        if (key && accept(K::Equal)) {
          if (auto v = parse_value())
            return IS(ast::AlterIndexStatement{.name = std::move(*name),
                                               .operation = ast::AlterIndexOperation::SetOption{std::move(*key), std::move(*v)}});
        }
      }
    }
  }
  pos_ = start;
  if (accept_word("optimize") && accept_word("index")) {
    if (auto name = identifier()) return IS(ast::OptimizeIndexStatement{.name = std::move(*name)});
  }
  pos_ = start;
  if (accept_word("reindex")) {
    if (auto name = identifier()) return IS(ast::ReindexStatement{.name = std::move(*name)});
  }
  pos_ = start;
  return std::nullopt;
}

// ---- session statements ----

// $name arrives from the lexer as one Variable token; a dollar sign with a space before the name
// arrives as Dollar and a name.
std::optional<std::string> Grammar::parameter_name() {
  if (at(K::Variable)) {
    ++pos_;
    return toks_[pos_ - 1].text();
  }
  const std::size_t start = pos_;
  if (accept(K::Dollar)) {
    // A Dollar without a name after it is given back, so the caller can test optional parameters
    // without losing the token.
    if (auto name = identifier()) return name;
  }
  pos_ = start;
  return std::nullopt;
}

// Handles SESSION SET, RESET and CLOSE. SET must match one of its clauses, whereas RESET is
// accepted with no target at all. If no form fits, pos_ is back at the start when nullopt is
// returned.
std::optional<ast::SessionStatement> Grammar::session_statement() {
  const std::size_t start = pos_;
  using SC = ast::SessionSetClause;
  if (accept_seq({K::Session, K::Set})) {
    const std::size_t after = pos_;
    // An immediately called function, so that each clause can return as soon as it fits. Every
    // attempt starts again from just after SET, which also gives back optional words such as
    // PROPERTY or BINDING when the keyword after them is missing.
    auto clause = [&]() -> std::optional<SC> {
      if (accept(K::Schema)) {
        if (auto p = catalog_path()) return SC(SC::Schema{std::move(*p)});
      }
      pos_ = after;
      accept(K::Property);
      if (accept(K::Graph)) {
        if (auto g = graph_expression()) return SC(SC::Graph{std::move(*g)});
      }
      pos_ = after;
      if (accept_seq({K::Time, K::Zone})) {
        if (auto z = string_literal()) return SC(SC::TimeZone{std::move(*z)});
      }
      pos_ = after;
      // The second reading of GRAPH. The attempt above takes a graph expression right after the
      // word; this one expects a parameter, as in `GRAPH $g = other`, with an optional IF NOT
      // EXISTS before it.
      accept(K::Property);
      if (accept(K::Graph)) {
        const bool ine = if_not_exists(*this);
        auto p = parameter_name();
        if (p && accept(K::Equal)) {
          if (auto g = graph_expression()) return SC(SC::GraphParameter{std::move(*p), std::move(*g), ine});
        }
      }
      pos_ = after;
      accept(K::Binding);
      if (accept(K::Table)) {
        const bool ine = if_not_exists(*this);
        auto p = parameter_name();
        if (p && accept(K::Equal)) {
          // The value of a binding table parameter is a whole query, while the graph and value
          // parameters take a graph expression and an ordinary expression.
          if (auto q = parse_set_operation()) return SC(SC::BindingTableParameter{std::move(*p), std::move(*q), ine});
        }
      }
      pos_ = after;
      if (accept(K::Value)) {
        const bool ine = if_not_exists(*this);
        auto p = parameter_name();
        if (p && accept(K::Equal)) {
          if (auto e = expression()) return SC(SC::ValueParameter{std::move(*p), std::move(*e), ine});
        }
      }
      pos_ = after;
      return std::nullopt;
    }();
    if (clause) return ast::SessionStatement(ast::SessionSetStatement{.clause = std::move(*clause)});
  }
  pos_ = start;
  if (accept_seq({K::Session, K::Reset})) {
    using RA = ast::SessionResetArgs;
    const std::size_t after = pos_;
    std::optional<RA> args;
    accept(K::All);
    if (accept(K::Parameters)) args = RA(RA::All{ast::SessionResetTarget::Parameters});
    // The lexer has no keyword for CHARACTERISTICS; the word arrives as a name.
    else if (accept(K::Characteristics) || accept_word("characteristics"))
      args = RA(RA::All{ast::SessionResetTarget::Characteristics});
    if (!args) {
      // ALL may have been consumed above without PARAMETERS or CHARACTERISTICS after it, so the
      // remaining targets are tried from just after RESET.
      pos_ = after;
      if (accept(K::Schema)) {
        args = RA(RA::Schema{});
      } else {
        accept(K::Property);
        if (accept(K::Graph)) {
          args = RA(RA::Graph{});
        } else {
          // Gives back a PROPERTY that was not followed by GRAPH before the time zone and
          // parameter targets are tried.
          pos_ = after;
          if (accept_seq({K::Time, K::Zone})) {
            args = RA(RA::TimeZone{});
          } else {
            accept(K::Parameter);
            // The word PARAMETER is optional, so `SESSION RESET $p` also names a parameter. If no
            // target fits, args stays empty and the reset statement is still returned, with pos_
            // just after RESET.
            if (auto p = parameter_name()) args = RA(RA::Parameter{std::move(*p)});
            else pos_ = after;
          }
        }
      }
    }
    return ast::SessionStatement(ast::SessionResetStatement{.args = std::move(args)});
  }
  pos_ = start;
  if (accept_seq({K::Session, K::Close})) return ast::SessionStatement(ast::SessionCloseStatement{});
  return std::nullopt;
}

// ---- transaction statements ----

std::optional<ast::TransactionCharacteristics> Grammar::transaction_characteristics() {
  // Reads an optional isolation level and then an optional access mode, in that order. `ISOLATION
  // LEVEL SERIALIZABLE READ ONLY` sets both. A value is returned even when nothing matched, and
  // SET TRANSACTION relies on that when it dereferences the result.
  ast::TransactionCharacteristics c;
  if (at(K::Isolation) && at(K::Level, 1)) {
    const std::size_t before = pos_;
    pos_ += 2;
    // Several alternatives here and below begin with READ, so they depend on accept_seq leaving
    // READ unread when the second word differs. An unknown level puts ISOLATION LEVEL back as
    // well.
    if (accept_seq({K::Read, K::Uncommitted})) c.isolation_level = ast::IsolationLevel::ReadUncommitted;
    else if (accept_seq({K::Read, K::Committed})) c.isolation_level = ast::IsolationLevel::ReadCommitted;
    else if (accept_seq({K::Repeatable, K::Read})) c.isolation_level = ast::IsolationLevel::RepeatableRead;
    else if (accept(K::Serializable)) c.isolation_level = ast::IsolationLevel::Serializable;
    else pos_ = before;
  }
  if (accept_seq({K::Read, K::Only})) c.access_mode = ast::AccessMode::ReadOnly;
  else if (accept_seq({K::Read, K::Write})) c.access_mode = ast::AccessMode::ReadWrite;
  return c;
}

// BEGIN, COMMIT and ROLLBACK also take the word TRANSACTION after them, as START does, since a
// statement may not leave words unread.
std::optional<ast::TransactionStatement> Grammar::transaction_statement() {
  const std::size_t start = pos_;
  using TS = ast::TransactionStatement;
  // START must be followed by TRANSACTION. After BEGIN the word is optional: the comma expression
  // tries to read it, ignores the outcome and yields true. A START without its word gives false
  // and is put back by the rewind below.
  const bool started = accept(K::Start) ? accept_word("transaction") : (accept(K::Begin) && (accept_word("transaction"), true));
  if (started) return TS(ast::StartTransactionStatement{.characteristics = transaction_characteristics()});
  pos_ = start;
  if (accept(K::Commit)) {
    // The flag records WORK alone. TRANSACTION is read only when WORK is absent, so the two cannot
    // be combined, and it leaves no trace in the statement. ROLLBACK follows the same rule.
    const bool work = accept(K::Work);
    if (!work) accept_word("transaction");
    return TS(ast::CommitStatement{.work = work});
  }
  if (accept(K::Rollback)) {
    const bool work = accept(K::Work);
    if (!work) accept_word("transaction");
    return TS(ast::RollbackStatement{.work = work});
  }
  if (accept(K::Set) && accept_word("transaction"))
    return TS(ast::SetTransactionCharacteristicsStatement{.characteristics = *transaction_characteristics()});
  // Gives SET back when TRANSACTION does not follow, since other statements begin with SET too.
  pos_ = start;
  return std::nullopt;
}

// ---- DECLARE and AT ----

std::optional<ast::VariableDeclaration> Grammar::variable_declaration() {
  // Reads `name type [= value]`. The type is mandatory here, unlike in variable_definition, and
  // type_spec is not called when the name is missing.
  const std::size_t start = pos_;
  auto name = identifier();
  auto ts = name ? type_spec() : std::nullopt;
  if (!ts) {
    pos_ = start;
    return std::nullopt;
  }
  ast::VariableDeclaration v{.variable_name = std::move(*name), .type_spec = std::move(*ts)};
  const std::size_t before = pos_;
  if (accept(K::Equal)) {
    if (auto e = expression()) v.initial_value = std::move(*e);
    else pos_ = before;
  }
  return v;
}

// DECLARE needs at least one valid declaration; otherwise the keyword is given back.
std::optional<ast::DeclareStatement> Grammar::declare_statement() {
  const std::size_t start = pos_;
  if (!accept(K::Declare)) return std::nullopt;
  auto decls = list_of<ast::VariableDeclaration>(*this, [this] { return variable_declaration(); });
  if (!decls) {
    pos_ = start;
    return std::nullopt;
  }
  return ast::DeclareStatement{.variable_declarations = std::move(*decls)};
}

// Reads AT, a path and then as many statements as follow, of four kinds: DECLARE, a basic query,
// SELECT and SET. At least one is required, or AT and the path are given back.
std::optional<ast::AtLocationStatement> Grammar::at_location_statement() {
  const std::size_t start = pos_;
  if (!accept(K::At)) return std::nullopt;
  auto path = catalog_path();
  if (!path) {
    pos_ = start;
    return std::nullopt;
  }
  ast::AtLocationStatement out{.location_path = std::move(*path)};
  for (;;) {
    std::optional<ast::Statement> s;
    if (auto d = declare_statement()) s = ast::Statement(std::move(*d));
    else if (auto b = basic_query()) s = ast::Statement(ast::Query(std::move(*b)));
    else if (auto sel = select_statement()) s = ast::Statement(std::move(*sel));
    else if (auto set = set_statement()) s = ast::Statement(ast::DataStatement(std::move(*set)));
    // The first thing that is none of the four kinds ends the list without an error and stays
    // unread for the caller.
    if (!s) break;
    out.statements.push_back(std::move(*s));
    // The semicolon is optional, both between statements and after the last one, where it is
    // consumed as part of this statement.
    accept(K::Semicolon);
  }
  if (out.statements.empty()) {
    pos_ = start;
    return std::nullopt;
  }
  return out;
}

// ---- SELECT and graph expressions ----

std::optional<ast::GraphExpression> Grammar::graph_primary() {
  // A parenthesised expression is tried first and returns its inner expression directly, so the
  // parentheses show only in the shape of the tree. If the inner part or the closing parenthesis
  // is missing, the path is tried from the opening one.
  const std::size_t start = pos_;
  if (accept(K::LeftParen)) {
    if (auto inner = union_expr()) {
      if (accept(K::RightParen)) return inner;
    }
    pos_ = start;
  }
  auto path = catalog_path();
  if (!path) return std::nullopt;
  ZP_LOG("graph_expression parsed catalog path: {}", ast::to_string(*path));
  return ast::GraphExpression(std::move(*path));
}

// Builds UNION from left to right: `a UNION b UNION ALL c` becomes a Union of (a UNION b) and c,
// with all set on the outer node alone. It recurses through graph_primary for parentheses, while a
// long row of UNIONs is handled by the loop; nesting depth is tracked for both.
std::optional<ast::GraphExpression> Grammar::union_expr() {
  Nest nest(*this);
  const std::size_t start = pos_;
  // Sets aside the depth recorded so far so that the operands are measured on their own. Each
  // return puts it back, and the successful one also reports this chain's deepest point, so an
  // enclosing expression gets its figures uncorrupted.
  const std::uint32_t saved = take_depth();
  auto first = graph_primary();
  if (!first) {
    max_depth_ = saved;
    return std::nullopt;
  }
  Chain chain(take_depth());
  ast::GraphExpression acc = std::move(*first);
  while (accept(K::Union)) {
    const bool all = accept(K::All);
    auto right = graph_primary();
    // A UNION without a right operand fails the whole expression, not just its tail: `a UNION`
    // gives nullopt with pos_ before a.
    if (!right) {
      pos_ = start;
      max_depth_ = saved;
      return std::nullopt;
    }
    // Each operand's depth is added before its node is built. On refusal the tree is first taken
    // apart along its left links, the side that grows by one level with every UNION, and then the
    // nesting failure is raised.
    if (!chain.add(take_depth())) {
      dismantle_chain(acc, [](ast::GraphExpression& g) {
        auto* u = g.get_if<ast::GraphExpression::Union>();
        return u ? &u->left : nullptr;
      });
      fail_nesting();
    }
    acc = ast::GraphExpression::Union{.left = std::move(acc), .right = std::move(*right), .all = all};
  }
  max_depth_ = saved;
  note_depth(chain.deepest());
  return acc;
}

// The entry point for the session and SELECT statements. It adds logging around union_expr and
// returns its result unchanged.
std::optional<ast::GraphExpression> Grammar::graph_expression() {
  ZP_LOG("graph_expression called with tokens: {}", tokens_text(3));
  auto g = union_expr();
  if (!g) ZP_LOG("graph_expression parsing failed: {}", "no graph expression");
  return g;
}

// Only a missing item list makes SELECT fail once the keyword is read. FROM and the clauses after
// it are optional, but they are read in one fixed order, so a clause written out of turn stays
// unread.
std::optional<ast::SelectStatement> Grammar::select_statement() {
  const std::size_t start = pos_;
  if (!accept(K::Select)) return std::nullopt;
  ast::SelectStatement s;
  // With neither word the qualifier keeps its default, which lets later stages tell a written ALL
  // from nothing.
  if (accept(K::Distinct)) s.distinct = ast::DistinctQualifier::Distinct;
  else if (accept(K::All)) s.distinct = ast::DistinctQualifier::All;
  if (accept(K::Star)) {
    s.return_items = ast::SelectItems::Wildcard{};
  } else if (auto items = list_of<ast::ReturnItem>(*this, [this] { return return_item(); })) {
    s.return_items = ast::SelectItems::Explicit{.items = std::move(*items)};
  } else {
    pos_ = start;
    return std::nullopt;
  }
  {
    const std::size_t before = pos_;
    if (accept(K::From)) {
      // An entry written as MATCH alone reads the session's current graph.
      auto entry = [this]() -> std::optional<ast::FromGraphExpression> {
        // MATCH has to be tested before the graph expression so that an entry without a graph name
        // is recognised. In the other form the graph comes first and its MATCH is optional.
        if (auto m = match_clause())
          return ast::FromGraphExpression{.graph_expression = ast::GraphExpression::CurrentGraph{}, .match_statement = std::move(*m)};
        auto g = graph_expression();
        if (!g) return std::nullopt;
        return ast::FromGraphExpression{.graph_expression = std::move(*g), .match_statement = match_clause()};
      };
      if (auto entries = list_of<ast::FromGraphExpression>(*this, entry))
        s.from_clause = ast::FromClause{.graph_expressions = std::move(*entries)};
      else pos_ = before;
    }
  }
  s.where_clause = where_clause();
  s.group_clause = group_clause();
  s.having_clause = having_clause();
  s.order_clause = order_clause();
  s.limit_clause = limit_clause();
  return s;
}

}  // namespace zazazizid::parser::detail
