#pragma once
// The vocabulary of the graph query language: every keyword, operator, punctuation mark, literal
// and name is one token kind. Ten kinds carry a value; a token has no source position.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zazazizid::lexer {

// Declaration order is the kinds' numbering (0 to 201). `Eof` is written EOF in debug texts.
#define ZAZAZIZID_TOKEN_KINDS(X)                                                                  \
  X(Match) X(Where) X(Return) X(Select) X(From) X(With) X(Create) X(Insert) X(Delete) X(Set)      \
  X(Remove) X(Merge) X(Unwind) X(Call) X(Load) X(Store) X(Distinct) X(Order) X(By) X(Asc)         \
  X(Ascending) X(Desc) X(Descending) X(Nulls) X(First) X(Last) X(Limit) X(Group) X(Having) X(All) \
  X(Any) X(Some) X(Offset) X(Skip) X(On) X(Detach) X(NoDetach) X(Yield) X(As) X(And) X(Or) X(Not) \
  X(Xor) X(In) X(Union) X(Intersect) X(Except) X(Contains) X(Starts) X(Ends) X(Exists) X(Like)    \
  X(Matches) X(Case) X(Cast) X(When) X(Then) X(Else) X(End) X(Within) X(Leading) X(Trailing)      \
  X(Both) X(Schema) X(Data) X(Graph) X(Home) X(If) X(Drop) X(Register) X(Unregister) X(Truncate)  \
  X(Clear) X(Cascade) X(Restrict) X(Type) X(File) X(Url) X(Inline) X(Validate) X(Against) X(Show) \
  X(Describe) X(Alter) X(Version) X(Description) X(Copy) X(Of) X(Replace) X(Property) X(Vertex)   \
  X(Node) X(Edge) X(Types) X(Source) X(Destination) X(Is) X(Session) X(Reset) X(Close) X(Value)   \
  X(Binding) X(Table) X(Parameters) X(Characteristics) X(Time) X(Zone) X(Current) X(Parameter)    \
  X(User) X(Role) X(Password) X(Roles) X(Grant) X(Revoke) X(To) X(Unknown) X(Normalized)          \
  X(Directed) X(Typed) X(Let) X(For) X(Filter) X(Declare) X(Next) X(At) X(Procedure) X(Start)     \
  X(Commit) X(Rollback) X(Work) X(Begin) X(Isolation) X(Level) X(Read) X(Uncommitted)             \
  X(Committed) X(Repeatable) X(Serializable) X(Only) X(Write) X(Walk) X(Trail) X(Simple) X(Path)  \
  X(Acyclic) X(BooleanType) X(StringType) X(IntegerType) X(FloatType) X(RealType) X(DoubleType)   \
  X(BigIntType) X(SmallIntType) X(DecimalType)                                                    \
  X(Plus) X(Minus) X(Star) X(Slash) X(Percent) X(Caret) X(Equal) X(NotEqual) X(LessThan)          \
  X(LessEqual) X(GreaterThan) X(GreaterEqual) X(Regex) X(FuzzyEqual) X(Concat) X(LeftParen)       \
  X(RightParen) X(LeftBracket) X(RightBracket) X(LeftBrace) X(RightBrace) X(Comma) X(Semicolon)   \
  X(Colon) X(Dot) X(Arrow) X(ArrowLeft) X(ArrowBoth) X(Dash) X(AtSign) X(Dollar) X(Ampersand)     \
  X(Pipe) X(Question)                                                                             \
  X(String) X(BacktickString) X(Integer) X(Float) X(Boolean) X(Null) X(Vector) X(Identifier)      \
  X(Variable) X(PropertyAccess) X(Whitespace) X(Comment) X(Eof)

enum class TokenKind : std::uint8_t {
#define ZAZAZIZID_TOKEN_ENUM(name) name,
  ZAZAZIZID_TOKEN_KINDS(ZAZAZIZID_TOKEN_ENUM)
#undef ZAZAZIZID_TOKEN_ENUM
};

inline constexpr std::size_t kTokenKindCount = static_cast<std::size_t>(TokenKind::Eof) + 1;

// The kind's name as debug texts write it ("Match", "NoDetach", "EOF").
std::string_view token_kind_name(TokenKind kind);

// One token. The value is set for String, BacktickString, Identifier, Variable, PropertyAccess and
// Comment (text), Integer (int64), Float (double), Boolean (bool) and Vector (list of double).
struct Token {
  using Payload = std::variant<std::monostate, std::string, std::int64_t, double, bool, std::vector<double>>;

  TokenKind kind = TokenKind::Eof;
  Payload value;

  Token() = default;
  Token(TokenKind k) : kind(k) {}  // NOLINT: a kind without value reads naturally as a token
  Token(TokenKind k, Payload v) : kind(k), value(std::move(v)) {}

  static Token string(std::string s) { return {TokenKind::String, std::move(s)}; }
  static Token backtick(std::string s) { return {TokenKind::BacktickString, std::move(s)}; }
  static Token identifier(std::string s) { return {TokenKind::Identifier, std::move(s)}; }
  static Token variable(std::string s) { return {TokenKind::Variable, std::move(s)}; }
  static Token property_access(std::string s) { return {TokenKind::PropertyAccess, std::move(s)}; }
  static Token comment(std::string s) { return {TokenKind::Comment, std::move(s)}; }
  static Token integer(std::int64_t v) { return {TokenKind::Integer, v}; }
  static Token float_(double v) { return {TokenKind::Float, v}; }
  static Token boolean(bool v) { return {TokenKind::Boolean, v}; }
  static Token vector(std::vector<double> v) { return {TokenKind::Vector, std::move(v)}; }

  bool is(TokenKind k) const { return kind == k; }
  // Accessors for the value; each returns an empty/zero value when the token carries another kind.
  const std::string& text() const;
  std::int64_t integer_value() const;
  double float_value() const;
  bool boolean_value() const;
  const std::vector<double>& vector_value() const;

  friend bool operator==(const Token&, const Token&) = default;
};

// Debug form: Match, Identifier("n"), Integer(-3), Float(2.0), Boolean(true), Vector([1.0, 2.0]).
std::string debug_string(const Token& token);
void append_debug(std::string& out, const Token& token);

}  // namespace zazazizid::lexer
