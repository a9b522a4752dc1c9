/*
 * Lets a function family be written as plain functions plus a table of metadata. A family wraps
 * each body with make_fn, pairs the object with a lookup name and returns the pairs as
 * Registrations. A call then goes through BasicFunction::execute to the body, which checks its own
 * arguments and reports failure through the error helpers here.
 */
#pragma once
// The registrations of each family, in registration order, and the pieces the families share.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zazazizid/functions/function.hpp"

namespace zazazizid::functions {

using Registrations = std::vector<std::pair<std::string, std::shared_ptr<const Function>>>;

Registrations aggregate_and_list_functions();
Registrations string_and_math_functions();
Registrations temporal_functions();
Registrations timezone_functions();
Registrations graph_null_special_functions();

// A function whose metadata is data and whose body is a plain function.
using Body = FunctionResult (*)(const FunctionContext&);
class BasicFunction final : public Function {
 public:
  // The texts are kept as views and not copied, so they must outlive the object; string literals
  // do.
  BasicFunction(std::string_view name, std::string_view description, size_t count, std::string_view return_type,
                Body body, bool needs_graph = true, bool variadic = false)
      : name_(name), description_(description), count_(count), return_type_(return_type), body_(body),
        needs_graph_(needs_graph), variadic_(variadic) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  size_t argument_count() const override { return count_; }
  // Passes the context on without comparing the arguments with count_, which is metadata here, so
  // each body has to check them itself.
  FunctionResult execute(const FunctionContext& c) const override { return body_(c); }
  std::string_view return_type() const override { return return_type_; }
  bool graph_context_required() const override { return needs_graph_; }
  bool is_variadic() const override { return variadic_; }

 private:
  std::string_view name_, description_;
  size_t count_;
  std::string_view return_type_;
  Body body_;
  bool needs_graph_, variadic_;
};

// Setting variadic means giving needs_graph first, since both are trailing defaults.
inline std::shared_ptr<const Function> make_fn(std::string_view name, std::string_view description, size_t count,
                                               std::string_view return_type, Body body, bool needs_graph = true,
                                               bool variadic = false) {
  return std::make_shared<BasicFunction>(name, description, count, return_type, body, needs_graph, variadic);
}

inline std::unexpected<FunctionError> type_error(std::string t) { return std::unexpected(FunctionError::argument_type(std::move(t))); }
inline std::unexpected<FunctionError> exec_error(std::string t) { return std::unexpected(FunctionError::execution(std::move(t))); }
// Both parameters are size_t, so swapping expected and actual would compile and only garble the
// message.
inline std::unexpected<FunctionError> count_error(size_t expected, size_t actual) {
  return std::unexpected(FunctionError::argument_count(expected, actual));
}

}  // namespace zazazizid::functions
