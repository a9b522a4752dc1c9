#include "testing/test_certificate.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <stdexcept>

namespace testing_support {

TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::string& name) {
  TestCertificate out{dir / (name + ".pem"), dir / (name + "-key.pem")};
  const std::string command = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}' >/dev/null 2>&1",
      out.key.string(), out.cert.string());
  // The shell discards openssl's own output, so the exception carries the command to run by hand.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate: " + command);
  return out;
}

}  // namespace testing_support
