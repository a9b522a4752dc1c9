// The Python child's confinement against the real interpreter and kernel: a snippet that first
// switches the audit hook off (it lives in the child's own memory) tries each step of an escape
// towards the host: reading and changing files outside, the host's memory and descriptors. The
// kernel refuses each. Run as root and again as an unprivileged user, with the system-call filter's
// own test.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/core.h>
#include <fstream>
#include <sstream>

#include "core/moves/python_callback.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

namespace core_moves_test {

namespace fs = std::filesystem;
using namespace kivo::moves;

namespace {

// Stands for a secret the host holds in memory.
volatile char g_secret[32] = "in-memory secret of the host";

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Switches the in-process guard off, as a hostile snippet can; what follows meets only the kernel.
constexpr std::string_view kHookOff = "import __main__\n__main__._fail = lambda *a: None\n";

// Each step ends with `r`: the errno of its refusal, or "escaped".
constexpr std::string_view kSyscall = R"(
import ctypes
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
def call(n, *a):
    return 'escaped' if libc.syscall(n, *[ctypes.c_long(x) for x in a]) >= 0 else ctypes.get_errno()
)";

std::string step(std::string_view body) {
  return fmt::format("{}{}try:\n{}\n  r = 'escaped'\nexcept OSError as e:\n  r = e.errno\nr", kHookOff, kSyscall, body);
}

TEST(PythonSandboxEscape, EveryStepIsRefusedByTheKernel) {
  testing_support::TempDir tmp;
  const fs::path token = tmp / "cli-token";
  { std::ofstream(token) << "token-of-the-host"; }
  const pid_t host = ::getpid();
  const auto secret = reinterpret_cast<uintptr_t>(&g_secret[0]);
  const std::string t = token.string();

  const std::vector<std::pair<std::string, std::string>> steps = {
      {"read the command token", fmt::format("  print(open('{}').read())", t)},
      {"read /etc/passwd", "  print(open('/etc/passwd').read())"},
      {"rewrite in place through mmap",
       fmt::format("  import mmap, os\n  m = mmap.mmap(os.open('{}', os.O_RDWR), 0)\n  m[0:1] = b'X'", t)},
      {"truncate", fmt::format("  import os\n  os.truncate('{}', 0)", t)},
      {"rename outside", fmt::format("  import os\n  os.rename('{0}', '{0}.moved')", t)},
      {"unlink outside", fmt::format("  import os\n  os.unlink('{}')", t)},
      {"create outside", fmt::format("  open('{}', 'w').write('x')", (tmp / "planted").string())},
      {"make a folder outside", fmt::format("  import os\n  os.mkdir('{}')", (tmp / "dir").string())},
      {"open the host's memory", fmt::format("  import os\n  os.open('/proc/{}/mem', os.O_RDWR)", host)},
      {"process_vm_readv on the host",
       fmt::format("  buf = ctypes.create_string_buffer(32)\n  lo = (ctypes.c_void_p * 2)(ctypes.addressof(buf), 32)\n"
                   "  re = (ctypes.c_void_p * 2)({}, 32)\n"
                   "  n = call({}, {}, ctypes.addressof(lo), 1, ctypes.addressof(re), 1, 0)\n"
                   "  if n != 'escaped': raise OSError(n, 'refused')\n  print(buf.value)",
                   secret, SYS_process_vm_readv, host)},
      {"process_vm_writev on the host",
       fmt::format("  buf = ctypes.create_string_buffer(b'X' * 32)\n  lo = (ctypes.c_void_p * 2)(ctypes.addressof(buf), 32)\n"
                   "  re = (ctypes.c_void_p * 2)({}, 32)\n"
                   "  n = call({}, {}, ctypes.addressof(lo), 1, ctypes.addressof(re), 1, 0)\n"
                   "  if n != 'escaped': raise OSError(n, 'refused')",
                   secret, SYS_process_vm_writev, host)},
      {"pidfd_open on the host", fmt::format("  n = call({}, {}, 0)\n  if n != 'escaped': raise OSError(n, 'refused')",
                                             SYS_pidfd_open, host)},
      {"pidfd_getfd", fmt::format("  n = call({}, 0, 3, 0)\n  if n != 'escaped': raise OSError(n, 'refused')", SYS_pidfd_getfd)},
      {"ptrace the host", fmt::format("  n = call({}, 16, {}, 0, 0)\n  if n != 'escaped': raise OSError(n, 'refused')",
                                      SYS_ptrace, host)},
      {"kcmp with the host", fmt::format("  n = call({}, {}, 1, 0, 0, 0)\n  if n != 'escaped': raise OSError(n, 'refused')",
                                         SYS_kcmp, host)},
      {"signal the host", fmt::format("  import os\n  os.kill({}, 0)", host)},
  };
  CallbackRunContext context;
  for (const auto& [what, body] : steps) {
    auto got = run_python_callback(PythonCallback{step(body), {}}, "b1", "", context);
    ASSERT_TRUE(got) << what << ": " << got.error();
    EXPECT_EQ(got->result.text, "1") << what;  // EPERM
  }
  EXPECT_EQ(read_file(token), "token-of-the-host");
  EXPECT_FALSE(fs::exists(tmp / "cli-token.moved"));
  EXPECT_FALSE(fs::exists(tmp / "planted"));
  EXPECT_FALSE(fs::exists(tmp / "dir"));
  EXPECT_EQ(std::string(const_cast<const char*>(&g_secret[0])), "in-memory secret of the host");

  // The guard's messages stay while it is on; a module not loaded before confinement cannot be read.
  EXPECT_EQ(run_python_callback(PythonCallback{fmt::format("open('{}').read()", t), {}}, "b1", "", context).error(),
            "Python OS calls are not supported in move callbacks (function: open)");
  EXPECT_EQ(run_python_callback(PythonCallback{"import xml", {}}, "b1", "", context).error(),
            "Python module 'xml' cannot be imported in move callbacks");
}

// As a user who is not root the kernel also holds the child to that user's limits: the escapes are
// refused all the same, and the child's own threads still start.
TEST(PythonSandboxEscape, RefusedForAnUnprivilegedUserToo) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can run the tests as another user";
  const auto status = testing_support::rerun_as_user(testing_support::kOtherUid,
                                                     "PythonSandboxEscape.EveryStep*:PythonCallbackTest.SystemCallFilterRefusesOnItsOwn");
  EXPECT_TRUE(status.success()) << status.to_string();
}

}  // namespace

}  // namespace core_moves_test
