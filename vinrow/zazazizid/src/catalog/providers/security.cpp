/*
 * Stores users, roles and access control entries in state_, and answers operations that create,
 * change, drop, look up and authenticate them. execute dispatches to create, drop, update, query
 * or list, and each of these selects by entity or query type; execute_read_only admits query and
 * list alone. Passwords arrive as plain text in parameters and are kept as Argon2id verifiers,
 * which the JSON replies leave out. The constructor fills state_ with default roles and an admin
 * user, and load replaces that as a whole from the binary form written by encode. Access control
 * entries are stored and reported here, not evaluated.
 */
#include "zazazizid/catalog/providers/security.hpp"

#include <argon2.h>
#include <fmt/core.h>
#include <fmt/ranges.h>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "record_codec.hpp"
#include "zazazizid/catalog/common.hpp"
#include "zazazizid/storage/storage_manager.hpp"

namespace zazazizid::catalog {

namespace {

constexpr std::string_view kSecurityTarget = "vinrow::zazazizid::catalog::providers::security";
using namespace codec;

Json text_array(const std::set<std::string>& s) {
  Json a = Json::array();
  for (const auto& x : s) a.push_back(x);
  return a;
}

Json principal_json(const PrincipalId& id) {
  return Json{{"id", id.id}, {"name", id.name}, {"principal_type", id.principal_type == PrincipalType::Role ? "Role" : "User"}};
}

// Text elements of an array parameter; other elements are skipped.
std::vector<std::string> texts(const Json& params, std::string_view key) {
  std::vector<std::string> out;
  if (const Json* a = param_array(params, key))
    for (const Json& e : *a)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

void encode_set(Encoder& e, const std::set<std::string>& s) {
  e.count(s.size());
  for (const auto& x : s) e.text(x);
}

Decoded<std::set<std::string>> decode_set(Decoder& d) {
  std::set<std::string> out;
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(s, d.text());
    out.insert(std::move(s));
  }
  return out;
}

Decoded<PrincipalType> decode_principal_type(Decoder& d) {
  ZZ_TRY(t, d.u32());
  // Checked before the cast, because a number outside the enum would otherwise become a
  // PrincipalType that no branch expects. The valid indexes are 0 and 1.
  if (t > 1) return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 2", t)));
  return static_cast<PrincipalType>(t);
}

void encode_principal(Encoder& e, const PrincipalId& id) {
  encode_uuid(e, id.id);
  e.text(id.name);
  e.variant(static_cast<uint32_t>(id.principal_type));
}

Decoded<PrincipalId> decode_principal(Decoder& d) {
  ZZ_TRY(uuid, decode_uuid(d));
  ZZ_TRY(name, d.text());
  ZZ_TRY(type, decode_principal_type(d));
  return PrincipalId{std::move(uuid), std::move(name), type};
}

// Reads what encode writes after the user's map key, in the same order. Values go into locals and
// reach u once the last read has succeeded, apart from properties, which fill as they are read; a
// failure returns early and u is dropped.
Decoded<User> decode_user(Decoder& d) {
  User u;
  ZZ_TRY(id, decode_principal(d));
  ZZ_TRY(hash, decode_opt_text(d));
  ZZ_TRY(enabled, d.boolean());
  ZZ_TRY(roles, decode_set(d));
  ZZ_TRY(n, d.count());
  for (uint64_t i = 0; i < n; ++i) {
    ZZ_TRY(k, d.text());
    ZZ_TRY(v, d.text());
    u.properties.insert_or_assign(std::move(k), std::move(v));
  }
  ZZ_TRY(created, decode_time(d));
  ZZ_TRY(modified, decode_time(d));
  u.id = std::move(id);
  u.password_hash = std::move(hash);
  u.enabled = enabled;
  u.roles = std::move(roles);
  u.created_at = created;
  u.modified_at = modified;
  return u;
}

// parents and perms are two sets in a row with the same layout, so exchanging their reads would
// decode without an error and turn role names into permissions.
Decoded<Role> decode_role(Decoder& d) {
  Role r;
  ZZ_TRY(id, decode_principal(d));
  ZZ_TRY(desc, decode_opt_text(d));
  ZZ_TRY(parents, decode_set(d));
  ZZ_TRY(perms, decode_set(d));
  ZZ_TRY(created, decode_time(d));
  ZZ_TRY(modified, decode_time(d));
  r.id = std::move(id);
  r.description = std::move(desc);
  r.parent_roles = std::move(parents);
  r.permissions = std::move(perms);
  r.created_at = created;
  r.modified_at = modified;
  return r;
}

// The record starts with its own id, although SecurityCatalogState::decode has just read a UUID as
// the map key.
Decoded<Ace> decode_ace(Decoder& d) {
  Ace a;
  ZZ_TRY(id, decode_uuid(d));
  ZZ_TRY(principal, d.text());
  ZZ_TRY(type, decode_principal_type(d));
  ZZ_TRY(path, d.text());
  ZZ_TRY(rtype, d.text());
  ZZ_TRY(perms, decode_set(d));
  ZZ_TRY(granted, d.boolean());
  ZZ_TRY(created, decode_time(d));
  a.id = std::move(id);
  a.principal_name = std::move(principal);
  a.principal_type = type;
  a.resource_path = std::move(path);
  a.resource_type = std::move(rtype);
  a.permissions = std::move(perms);
  a.granted = granted;
  a.created_at = created;
  return a;
}

}  // namespace

// ---- verifiers ----------------------------------------------------------------------------------

std::string make_password_verifier(std::string_view password, std::optional<std::string_view> salt) {
  using C = VerifierCost;
  // A given salt makes the result repeatable for the same password; without one each call draws
  // salt_bytes new bytes, so equal passwords get different verifiers.
  const std::string fresh = salt ? std::string(*salt) : base::random_bytes(C::salt_bytes);
  // The length covers the entire encoded text: algorithm, costs, salt, digest and the closing NUL.
  // Because the text carries its own costs and salt, existing verifiers can still be checked after
  // VerifierCost changes.
  const size_t len = argon2_encodedlen(C::passes, C::memory_kib, C::lanes, static_cast<uint32_t>(fresh.size()), C::digest_bytes, Argon2_id);
  std::string out(len, '\0');
  const int rc = argon2id_hash_encoded(C::passes, C::memory_kib, C::lanes, password.data(), password.size(), fresh.data(), fresh.size(),
                                       C::digest_bytes, out.data(), out.size());
  if (rc != ARGON2_OK) throw std::runtime_error(fmt::format("Argon2id failed: {}", argon2_error_message(rc)));
  // Cuts the closing NUL and whatever follows it, so the stored string holds the text alone.
  out.resize(out.find('\0'));
  return out;
}

// A verifier of another kind is refused by its prefix. A malformed text and a wrong password both
// make argon2id_verify return something other than ARGON2_OK, so the caller sees plain false for
// either.
bool check_password_verifier(std::string_view verifier, std::string_view password) {
  if (!verifier.starts_with("$argon2id$")) return false;
  const std::string v(verifier);  // argon2 wants a terminated text
  return argon2id_verify(v.c_str(), password.data(), password.size()) == ARGON2_OK;
}

// ---- records ------------------------------------------------------------------------------------

User User::make(std::string name) {
  User u;
  u.id = PrincipalId{base::uuid_v4(), std::move(name), PrincipalType::User};
  u.created_at = u.modified_at = now_utc();
  return u;
}

// The verifier is computed first; if that throws, the old password and modified_at stay.
void User::set_password(std::string_view password) {
  password_hash = make_password_verifier(password);
  modified_at = now_utc();
}

// A user without a stored hash fails for every password, the empty one included.
bool User::verify_password(std::string_view password) const { return password_hash && check_password_verifier(*password_hash, password); }

// The JSON carries no password_hash. Lookups, listings and the reply to a drop all use this form,
// so a field added here becomes visible in each of them.
Json User::to_json() const {
  Json props = Json::object();
  for (const auto& [k, v] : properties) props[k] = v;
  Json j = Json::object();
  j["id"] = principal_json(id);
  j["enabled"] = enabled;
  j["roles"] = text_array(roles);
  j["properties"] = std::move(props);
  j["created_at"] = utc_text(created_at);
  j["modified_at"] = utc_text(modified_at);
  return j;
}

Role Role::make(std::string name) {
  Role r;
  r.id = PrincipalId{base::uuid_v4(), std::move(name), PrincipalType::Role};
  r.created_at = r.modified_at = now_utc();
  return r;
}

Json Role::to_json() const {
  Json j = Json::object();
  j["id"] = principal_json(id);
  j["description"] = description ? Json(*description) : Json(nullptr);
  j["parent_roles"] = text_array(parent_roles);
  j["permissions"] = text_array(permissions);
  j["created_at"] = utc_text(created_at);
  j["modified_at"] = utc_text(modified_at);
  return j;
}

Json Ace::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["principal_name"] = principal_name;
  j["principal_type"] = principal_type == PrincipalType::Role ? "Role" : "User";
  j["resource_path"] = resource_path;
  j["resource_type"] = resource_type;
  j["permissions"] = text_array(permissions);
  j["granted"] = granted;
  j["created_at"] = utc_text(created_at);
  return j;
}

// Writes three sections, users, roles, then entries, each led by its count and with no marker
// between them. A field added or moved in one record shifts all that follow, so decode_user,
// decode_role, decode_ace and bytes already stored must agree with the change.
std::string SecurityCatalogState::encode() const {
  std::string out;
  Encoder e(out);
  e.count(users.size());
  for (const auto& [name, u] : users) {
    e.text(name);
    encode_principal(e, u.id);
    encode_opt_text(e, u.password_hash);
    e.boolean(u.enabled);
    encode_set(e, u.roles);
    e.count(u.properties.size());
    for (const auto& [k, v] : u.properties) {
      e.text(k);
      e.text(v);
    }
    e.text(utc_text(u.created_at));
    e.text(utc_text(u.modified_at));
  }
  e.count(roles.size());
  for (const auto& [name, r] : roles) {
    e.text(name);
    encode_principal(e, r.id);
    encode_opt_text(e, r.description);
    encode_set(e, r.parent_roles);
    encode_set(e, r.permissions);
    e.text(utc_text(r.created_at));
    e.text(utc_text(r.modified_at));
  }
  e.count(aces.size());
  for (const auto& [id, a] : aces) {
    // The id is written as the key and again as part of the entry; decode reads both, and leaving
    // one out would misalign the reads after it.
    encode_uuid(e, id);
    encode_uuid(e, a.id);
    e.text(a.principal_name);
    e.variant(static_cast<uint32_t>(a.principal_type));
    e.text(a.resource_path);
    e.text(a.resource_type);
    encode_set(e, a.permissions);
    e.boolean(a.granted);
    e.text(utc_text(a.created_at));
  }
  return out;
}

// Fills a local state, so a failed read returns an error and no half-filled catalog. Where a key
// repeats, the later record replaces the earlier.
Decoded<SecurityCatalogState> SecurityCatalogState::decode(std::string_view bytes) {
  Decoder d(bytes);
  SecurityCatalogState st;
  ZZ_TRY(nu, d.count());
  for (uint64_t i = 0; i < nu; ++i) {
    ZZ_TRY(name, d.text());
    ZZ_TRY(u, decode_user(d));
    st.users.insert_or_assign(std::move(name), std::move(u));
  }
  ZZ_TRY(nr, d.count());
  for (uint64_t i = 0; i < nr; ++i) {
    ZZ_TRY(name, d.text());
    ZZ_TRY(r, decode_role(d));
    st.roles.insert_or_assign(std::move(name), std::move(r));
  }
  ZZ_TRY(na, d.count());
  for (uint64_t i = 0; i < na; ++i) {
    ZZ_TRY(id, decode_uuid(d));
    ZZ_TRY(a, decode_ace(d));
    st.aces.insert_or_assign(std::move(id), std::move(a));
  }
  return st;
}

// The map keys equal the names given to make. Lookups go by key while replies show id.name, so the
// two must match.
SecurityCatalogState SecurityCatalogState::defaults() {
  SecurityCatalogState st;
  Role user = Role::make("user");
  user.description = "Default user role for basic system access";
  Role admin = Role::make("admin");
  admin.description = "Default administrator role with full system access";
  st.roles.emplace("user", std::move(user));
  st.roles.emplace("admin", std::move(admin));
  // No password is set here, and verify_password refuses a user while password_hash is empty. An
  // update with a "password" text stores one.
  User root = User::make("admin");
  root.roles = {"user", "admin"};
  st.users.emplace("admin", std::move(root));
  return st;
}

// ---- provider -----------------------------------------------------------------------------------

SecurityCatalog::SecurityCatalog() : state_(SecurityCatalogState::defaults()) {
  base::log::info(kSecurityTarget, "Security catalog initialized with default admin user and roles (user, admin)");
}

// Without storage the defaults from the constructor stay in force.
CatalogResult<void> SecurityCatalog::init(std::shared_ptr<storage::StorageManager> storage) {
  storage_ = std::move(storage);
  if (!storage_) return {};
  if (restore_provider(*this, *storage_, "security", kSecurityTarget, "security"))
    base::log::info(kSecurityTarget, "Security catalog loaded from storage with {} users, {} roles", state_.users.size(), state_.roles.size());
  return {};
}

CatalogResult<void> SecurityCatalog::load(std::string_view bytes) {
  auto st = SecurityCatalogState::decode(bytes);
  if (!st) return std::unexpected(CatalogError::deserialization(st.error().message));
  // Replaces the defaults too: users or roles missing from the stored state are gone afterwards.
  // Unlike in the schema catalog, a decoded state with no records is accepted.
  state_ = std::move(*st);
  return {};
}

CatalogSchema SecurityCatalog::schema() const { return {"security", "1.0.0", {"user", "role", "ace"}, supported_operations()}; }

std::vector<std::string> SecurityCatalog::supported_operations() const {
  return {"create_user", "create_role", "create_ace", "drop_user", "drop_role", "get_user", "get_role", "list_users",
          "list_roles", "list_aces", "update_user", "update_role", "authenticate", "get_aces_for_resource", "get_aces_for_principal"};
}

// The entity type is not looked at here; create, drop, update and list answer UnsupportedResponse
// for the ones they do not handle.
CatalogResult<CatalogResponse> SecurityCatalog::execute(CatalogOperation op) {
  if (auto* c = std::get_if<CreateOp>(&op)) return create(*c);
  if (auto* d = std::get_if<DropOp>(&op)) return drop(*d);
  if (auto* u = std::get_if<UpdateOp>(&op)) return update(*u);
  if (auto* q = std::get_if<QueryOp>(&op)) return query(*q, false);
  return list(std::get<ListOp>(op));
}

CatalogResult<CatalogResponse> SecurityCatalog::execute_read_only(CatalogOperation op) const {
  if (auto* q = std::get_if<QueryOp>(&op)) return query(*q, true);
  if (auto* l = std::get_if<ListOp>(&op)) return list(*l);
  return std::unexpected(CatalogError::not_supported("Write operations not allowed in read-only mode"));
}

CatalogResult<CatalogResponse> SecurityCatalog::create(const CreateOp& op) {
  switch (op.entity_type) {
    case EntityType::User: {
      User u = User::make(op.name);
      // Every new user gets "user", and update refuses to take it away again. Roles from the
      // parameters are added to it.
      u.roles.insert("user");
      if (auto e = param_bool(op.params, "enabled")) u.enabled = *e;
      // Tested before the password is hashed, so a duplicate name does not cost an Argon2id run.
      if (state_.users.contains(op.name)) return std::unexpected(CatalogError::duplicate_entry(fmt::format("User '{}' already exists", op.name)));
      if (auto p = param_text(op.params, "password")) u.set_password(*p);
      for (auto& r : texts(op.params, "roles")) u.roles.insert(std::move(r));
      // Properties are text only: {"team": "ops", "level": 3} keeps just "team".
      if (const Json* props = param_object(op.params, "properties"))
        for (const auto& [k, v] : props->items())
          if (v.is_string()) u.properties.insert_or_assign(k, v.get<std::string>());
      state_.users.emplace(op.name, std::move(u));
      return success(Json{{"message", fmt::format("User '{}' created", op.name)}});
    }
    case EntityType::Role: {
      Role r = Role::make(op.name);
      r.description = param_text(op.params, "description");
      for (auto& p : texts(op.params, "parent_roles")) r.parent_roles.insert(std::move(p));
      for (auto& p : texts(op.params, "permissions")) r.permissions.insert(std::move(p));
      if (state_.roles.contains(op.name)) return std::unexpected(CatalogError::duplicate_entry(fmt::format("Role '{}' already exists", op.name)));
      state_.roles.emplace(op.name, std::move(r));
      return success(Json{{"message", fmt::format("Role '{}' created", op.name)}});
    }
    case EntityType::Ace: {
      // Entries have no name of their own: op.name is not used, and the key is a fresh UUID.
      // Several entries for one principal and path can therefore exist side by side, even with
      // opposite granted values.
      Ace a;
      auto principal = param_text(op.params, "principal_name");
      if (!principal) return std::unexpected(CatalogError::invalid_parameters("Missing 'principal_name'"));
      a.principal_name = std::move(*principal);
      if (auto t = param_text(op.params, "principal_type")) {
        std::string lower = *t;
        // Lowercasing lets "ROLE" and "Role" match. The cast to unsigned char is needed because
        // std::tolower is undefined for negative values other than EOF, which a plain char may
        // hold. Other texts leave the type that Ace starts with.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "role") a.principal_type = PrincipalType::Role;
      }
      auto path = param_text(op.params, "resource_path");
      if (!path) return std::unexpected(CatalogError::invalid_parameters("Missing 'resource_path'"));
      a.resource_path = std::move(*path);
      // Optional parameters fall back, the resource type to "catalog" and granted to true, so an
      // entry denies only when "granted" is given as false.
      a.resource_type = param_text(op.params, "resource_type").value_or("catalog");
      for (auto& p : texts(op.params, "permissions")) a.permissions.insert(std::move(p));
      a.granted = param_bool(op.params, "granted").value_or(true);
      a.id = base::uuid_v4();
      a.created_at = now_utc();
      state_.aces.emplace(a.id, std::move(a));
      return success(Json{{"message", "Access control entry created"}});
    }
    default:
      return UnsupportedResponse{};
  }
}

CatalogResult<CatalogResponse> SecurityCatalog::drop(const DropOp& op) {
  if (op.entity_type == EntityType::User) {
    auto it = state_.users.find(op.name);
    if (it == state_.users.end()) return std::unexpected(CatalogError::not_found(fmt::format("User '{}' not found", op.name)));
    // Rendered before erase, which invalidates the iterator and destroys the user it points to.
    Json removed = it->second.to_json();
    state_.users.erase(it);
    return success(std::move(removed));
  }
  if (op.entity_type == EntityType::Role) {
    // Without cascade a role still held by users is refused, and the error names them: dropping
    // "ops" while u1 and u2 hold it lists both. This test comes before the lookup of the role
    // itself.
    if (!op.cascade) {
      std::vector<std::string> holders;
      for (const auto& [k, u] : state_.users)
        if (u.roles.contains(op.name)) holders.push_back(u.id.name);
      if (!holders.empty())
        return std::unexpected(CatalogError::invalid_operation(fmt::format("Cannot drop role '{}': assigned to users: {}", op.name, holders)));
    }
    auto it = state_.roles.find(op.name);
    if (it == state_.roles.end()) return std::unexpected(CatalogError::not_found(fmt::format("Role '{}' not found", op.name)));
    Json removed = it->second.to_json();
    state_.roles.erase(it);
    return success(std::move(removed));
  }
  return UnsupportedResponse{};
}

CatalogResult<CatalogResponse> SecurityCatalog::update(const UpdateOp& op) {
  if (op.entity_type == EntityType::User) {
    auto it = state_.users.find(op.name);
    if (it == state_.users.end()) return std::unexpected(CatalogError::not_found(fmt::format("User '{}' not found", op.name)));
    User& u = it->second;
    if (auto e = param_bool(op.updates, "enabled")) u.enabled = *e;
    if (auto p = param_text(op.updates, "password")) u.set_password(*p);
    // Additions run before removals, so a role listed in both is removed, if the checks below
    // allow it.
    for (auto& r : texts(op.updates, "add_roles")) {
      u.roles.insert(std::move(r));
      u.modified_at = now_utc();
    }
    for (const auto& r : texts(op.updates, "remove_roles")) {
      // Two assignments are protected: "admin" on the user "admin", and "user" on everybody. Other
      // users can lose "admin".
      if (op.name == "admin" && r == "admin") return std::unexpected(CatalogError::invalid_operation("Cannot revoke 'admin' role from 'admin' user"));
      if (r == "user") return std::unexpected(CatalogError::invalid_operation("Cannot revoke system role 'user'"));
      u.roles.erase(r);
      u.modified_at = now_utc();
    }
    u.modified_at = now_utc();
    return success(Json{{"message", fmt::format("User '{}' updated", op.name)}});
  }
  if (op.entity_type == EntityType::Role) {
    auto it = state_.roles.find(op.name);
    if (it == state_.roles.end()) return std::unexpected(CatalogError::not_found(fmt::format("Role '{}' not found", op.name)));
    Role& r = it->second;
    if (auto d = param_text(op.updates, "description")) r.description = std::move(d);
    for (auto& p : texts(op.updates, "add_permissions")) r.permissions.insert(std::move(p));
    for (const auto& p : texts(op.updates, "remove_permissions")) r.permissions.erase(p);
    r.modified_at = now_utc();
    return success(Json{{"message", fmt::format("Role '{}' updated", op.name)}});
  }
  return UnsupportedResponse{};
}

CatalogResult<CatalogResponse> SecurityCatalog::query(const QueryOp& op, bool read_only) const {
  // Renders every record of a map. The flag changes the envelope only: a ListResponse in read-only
  // mode, otherwise a QueryResponse holding one JSON array.
  auto listing = [&](const auto& map) -> CatalogResponse {
    std::vector<Json> items;
    for (const auto& [k, r] : map) items.push_back(r.to_json());
    if (read_only) return ListResponse{std::move(items)};
    return QueryResponse{Json(std::move(items))};
  };
  // Shared search for the two entry queries: pick selects the field that is compared with the
  // parameter called key. The match is exact, so "/a" does not find an entry on "/a/b", and
  // finding none gives an empty array, not an error.
  auto aces = [&](std::string_view key, auto&& pick) -> CatalogResult<CatalogResponse> {
    auto wanted = param_text(op.params, key);
    if (!wanted) return std::unexpected(CatalogError::invalid_parameters(fmt::format("Missing '{}' parameter", key)));
    Json out = Json::array();
    for (const auto& [k, a] : state_.aces)
      if (pick(a) == *wanted) out.push_back(a.to_json());
    return QueryResponse{std::move(out)};
  };
  switch (op.query_type) {
    case QueryType::GetUser:
    case QueryType::GetRole: {
      auto name = param_text(op.params, "name");
      if (!name) return std::unexpected(CatalogError::invalid_parameters("Missing 'name' parameter"));
      if (op.query_type == QueryType::GetUser) {
        auto it = state_.users.find(*name);
        if (it == state_.users.end()) return std::unexpected(CatalogError::not_found(fmt::format("User '{}' not found", *name)));
        return QueryResponse{it->second.to_json()};
      }
      auto it = state_.roles.find(*name);
      if (it == state_.roles.end()) return std::unexpected(CatalogError::not_found(fmt::format("Role '{}' not found", *name)));
      return QueryResponse{it->second.to_json()};
    }
    case QueryType::ListUsers:
      return listing(state_.users);
    case QueryType::ListRoles:
      return listing(state_.roles);
    case QueryType::Authenticate: {
      auto username = param_text(op.params, "username");
      if (!username) return std::unexpected(CatalogError::invalid_parameters("Missing 'username'"));
      auto password = param_text(op.params, "password");
      if (!password) return std::unexpected(CatalogError::invalid_parameters("Missing 'password'"));
      auto it = state_.users.find(*username);
      // Unknown name, disabled account and wrong password share one answer, so the reply does not
      // tell which applied. The order matters: the iterator may be dereferenced only after the end
      // test, and a disabled user is turned away without hashing.
      if (it == state_.users.end() || !it->second.enabled || !it->second.verify_password(*password))
        return QueryResponse{Json{{"authenticated", false}}};
      Json out = Json::object();
      out["authenticated"] = true;
      out["username"] = *username;
      out["user_id"] = it->second.id.id;
      // Lists the roles assigned directly to the user; parent_roles are not followed.
      out["roles"] = text_array(it->second.roles);
      return QueryResponse{std::move(out)};
    }
    case QueryType::GetAcesForResource:
      return aces("resource_path", [](const Ace& a) -> const std::string& { return a.resource_path; });
    // Compares the name alone, so entries of a user and a role with the same name both appear;
    // principal_type in each item tells them apart.
    case QueryType::GetAcesForPrincipal:
      return aces("principal_name", [](const Ace& a) -> const std::string& { return a.principal_name; });
    default:
      // Through execute an unhandled query type gives UnsupportedResponse, while read-only callers
      // get an error naming the type.
      if (read_only)
        return std::unexpected(CatalogError::not_supported(fmt::format("Query type {} not supported in read-only mode", variant_name(op.query_type))));
      return UnsupportedResponse{};
  }
}

// An entity type outside these three gives UnsupportedResponse, so an empty item list means that
// nothing of the requested type is stored.
CatalogResult<CatalogResponse> SecurityCatalog::list(const ListOp& op) const {
  ListResponse out;
  if (op.entity_type == EntityType::User) {
    for (const auto& [k, u] : state_.users) out.items.push_back(u.to_json());
  } else if (op.entity_type == EntityType::Role) {
    for (const auto& [k, r] : state_.roles) out.items.push_back(r.to_json());
  } else if (op.entity_type == EntityType::Ace) {
    for (const auto& [k, a] : state_.aces) out.items.push_back(a.to_json());
  } else {
    return UnsupportedResponse{};
  }
  return out;
}

}  // namespace zazazizid::catalog
