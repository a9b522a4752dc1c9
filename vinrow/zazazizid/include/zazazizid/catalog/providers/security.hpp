#pragma once
// The "security" catalog: users (with Argon2id password verifiers), roles with free-text
// permissions, and access control entries. It records and answers lookups; it decides nothing.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/storage/encoding.hpp"
#include "zazazizid/storage/value.hpp"

namespace zazazizid::catalog {

// Argon2id cost of new verifiers: 19 MiB, 2 passes, 1 lane, 16 salt bytes, 32-byte digest.
struct VerifierCost {
  static constexpr uint32_t memory_kib = 19 * 1024;
  static constexpr uint32_t passes = 2;
  static constexpr uint32_t lanes = 1;
  static constexpr size_t salt_bytes = 16;
  static constexpr size_t digest_bytes = 32;
};
// A PHC string ("$argon2id$v=19$m=...,t=...,p=...$salt$digest"); a fresh random salt unless given.
std::string make_password_verifier(std::string_view password, std::optional<std::string_view> salt = std::nullopt);
// Recomputes with the stored algorithm, cost and salt and compares in constant time.
bool check_password_verifier(std::string_view verifier, std::string_view password);

enum class PrincipalType : uint32_t { User = 0, Role = 1 };

struct PrincipalId {
  std::string id;  // UUID text
  std::string name;
  PrincipalType principal_type = PrincipalType::User;
  friend bool operator==(const PrincipalId&, const PrincipalId&) = default;
};

struct User {
  PrincipalId id;
  std::optional<std::string> password_hash;
  bool enabled = true;
  std::set<std::string> roles;
  std::map<std::string, std::string> properties;
  Instant created_at;
  Instant modified_at;

  static User make(std::string name);
  void set_password(std::string_view password);
  bool verify_password(std::string_view password) const;
  // Never carries the verifier.
  Json to_json() const;
  friend bool operator==(const User&, const User&) = default;
};

struct Role {
  PrincipalId id;
  std::optional<std::string> description;
  std::set<std::string> parent_roles;
  std::set<std::string> permissions;
  Instant created_at;
  Instant modified_at;

  static Role make(std::string name);
  Json to_json() const;
  friend bool operator==(const Role&, const Role&) = default;
};

struct Ace {
  std::string id;
  std::string principal_name;
  PrincipalType principal_type = PrincipalType::User;
  std::string resource_path;
  std::string resource_type = "catalog";
  std::set<std::string> permissions;
  bool granted = true;
  Instant created_at;

  Json to_json() const;
  friend bool operator==(const Ace&, const Ace&) = default;
};

struct SecurityCatalogState {
  std::map<std::string, User> users;
  std::map<std::string, Role> roles;
  std::map<std::string, Ace> aces;

  std::string encode() const;
  static storage::Decoded<SecurityCatalogState> decode(std::string_view bytes);
  // Roles "user" and "admin", and user "admin" holding both, without a password.
  static SecurityCatalogState defaults();
};

class SecurityCatalog final : public CatalogProvider {
 public:
  SecurityCatalog();
  static std::unique_ptr<CatalogProvider> make() { return std::make_unique<SecurityCatalog>(); }

  CatalogResult<void> init(std::shared_ptr<storage::StorageManager> storage) override;
  CatalogResult<CatalogResponse> execute(CatalogOperation op) override;
  CatalogResult<CatalogResponse> execute_read_only(CatalogOperation op) const override;
  CatalogResult<std::string> save() const override { return state_.encode(); }
  CatalogResult<void> load(std::string_view bytes) override;
  CatalogSchema schema() const override;
  std::vector<std::string> supported_operations() const override;

  const SecurityCatalogState& state() const { return state_; }

 private:
  CatalogResult<CatalogResponse> create(const CreateOp& op);
  CatalogResult<CatalogResponse> drop(const DropOp& op);
  CatalogResult<CatalogResponse> update(const UpdateOp& op);
  CatalogResult<CatalogResponse> query(const QueryOp& op, bool read_only) const;
  CatalogResult<CatalogResponse> list(const ListOp& op) const;

  SecurityCatalogState state_;
  std::shared_ptr<storage::StorageManager> storage_;
};

}  // namespace zazazizid::catalog
