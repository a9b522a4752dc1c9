// The move operations and destructors of every sum type of the tree, compiled once here.
#include "zazazizid/ast/ast.hpp"

namespace zazazizid::ast {

// A sum left out here fails to link wherever it is moved or destroyed.
ZZ_SUM_SPECIAL_MEMBERS(LabelFactor)
ZZ_SUM_SPECIAL_MEMBERS(TypeSpec)
ZZ_SUM_SPECIAL_MEMBERS(Literal)
ZZ_SUM_SPECIAL_MEMBERS(Value)
ZZ_SUM_SPECIAL_MEMBERS(GraphExpression)
ZZ_SUM_SPECIAL_MEMBERS(PathQuantifier)
ZZ_SUM_SPECIAL_MEMBERS(PatternElement)
ZZ_SUM_SPECIAL_MEMBERS(CaseType)
ZZ_SUM_SPECIAL_MEMBERS(IsPredicateType)
ZZ_SUM_SPECIAL_MEMBERS(Expression)
ZZ_SUM_SPECIAL_MEMBERS(SetItem)
ZZ_SUM_SPECIAL_MEMBERS(RemoveItem)
ZZ_SUM_SPECIAL_MEMBERS(FinalMutation)
ZZ_SUM_SPECIAL_MEMBERS(Query)
ZZ_SUM_SPECIAL_MEMBERS(DataStatement)
ZZ_SUM_SPECIAL_MEMBERS(CatalogStatement)
ZZ_SUM_SPECIAL_MEMBERS(IndexTypeSpecifier)
ZZ_SUM_SPECIAL_MEMBERS(AlterIndexOperation)
ZZ_SUM_SPECIAL_MEMBERS(IndexStatement)
ZZ_SUM_SPECIAL_MEMBERS(SessionSetClause)
ZZ_SUM_SPECIAL_MEMBERS(SessionResetArgs)
ZZ_SUM_SPECIAL_MEMBERS(SessionStatement)
ZZ_SUM_SPECIAL_MEMBERS(TransactionStatement)
ZZ_SUM_SPECIAL_MEMBERS(SelectItems)
ZZ_SUM_SPECIAL_MEMBERS(Statement)

}  // namespace zazazizid::ast
