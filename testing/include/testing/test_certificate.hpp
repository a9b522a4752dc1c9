#pragma once
// A self-signed certificate for 127.0.0.1 (subjectAltName IP:127.0.0.1), made for a test with the
// openssl program: its PEM file and its key's, in `dir`. Throws when the program fails.
#include <filesystem>
#include <string>

namespace testing_support {

struct TestCertificate {
  std::filesystem::path cert, key;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::string& name);

}  // namespace testing_support
