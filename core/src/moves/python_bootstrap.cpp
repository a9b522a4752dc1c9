#include "core/moves/python_callback.hpp"

namespace kivo::moves {

// Run as `python3 -I -S -B -c <this>`; see python_callback.hpp for what it does.
const std::string_view kPythonBootstrap = R"kivo(
import sys, os, json, ast, builtins, resource, ctypes, struct, traceback, linecache, math

_IN, _OUT = 3, 4
_buf = b""
_I64_MIN, _I64_MAX = -(1 << 63), (1 << 63) - 1
_MAX_DEPTH = [127]


def _send(message):
    data = (json.dumps(message, ensure_ascii=False, allow_nan=False, separators=(",", ":")) + "\n").encode("utf-8", "replace")
    while data:
        data = data[os.write(_OUT, data):]


def _int_or_float(text):
    n = int(text)
    return n if _I64_MIN <= n <= _I64_MAX else float(text)


def _receive():
    global _buf
    while True:
        at = _buf.find(b"\n")
        if at >= 0:
            line, _buf = _buf[:at], _buf[at + 1:]
            return json.loads(line, parse_int=_int_or_float)
        chunk = os.read(_IN, 1 << 16)
        if not chunk:
            os._exit(3)
        _buf += chunk


class _TooDeep(Exception):
    pass


def _display(v):
    try:
        return str(v)
    except BaseException:
        try:
            return object.__repr__(v)
        except BaseException:
            return "<unprintable>"


def _to_json(v, depth, active):
    if v is None or v is True or v is False:
        return v
    if isinstance(v, bool):
        return bool(v)
    if isinstance(v, int):
        n = int(v)
        return n if _I64_MIN <= n <= _I64_MAX else str(n)
    if isinstance(v, float):
        f = float(v)
        return f if math.isfinite(f) else None
    if isinstance(v, str):
        return str(v)
    if isinstance(v, os.PathLike):
        try:
            return os.fspath(v)
        except BaseException:
            return _display(v)
    if isinstance(v, (bytes, bytearray)):
        return list(v)
    fields = getattr(type(v), "__dataclass_fields__", None)
    is_dict = isinstance(v, dict)
    is_seq = isinstance(v, (list, tuple, set, frozenset))
    if not (is_dict or is_seq or (fields is not None and not isinstance(v, type))):
        return _display(v)
    if id(v) in active:
        return "{...}" if is_dict else "[...]"
    if depth >= _MAX_DEPTH[0]:
        raise _TooDeep()
    active.add(id(v))
    try:
        if is_seq:
            return [_to_json(x, depth + 1, active) for x in v]
        if is_dict:
            pairs = v.items()
        else:
            pairs = [(name, getattr(v, name)) for name, f in fields.items()
                     if getattr(getattr(f, "_field_type", None), "name", "_FIELD") == "_FIELD"]
        out = {}
        for k, x in pairs:
            key = k if type(k) is str else (str.__str__(k) if isinstance(k, str) else _display(k))
            out[key] = _to_json(x, depth + 1, active)
        return out
    finally:
        active.discard(id(v))


def python_to_json(v):
    return _to_json(v, 0, set())


def _type_name(v):
    if isinstance(v, tuple) and hasattr(type(v), "_fields"):
        return "namedtuple"
    if getattr(type(v), "__dataclass_fields__", None) is not None and not isinstance(v, type):
        return "dataclass"
    return type(v).__name__


_script = ["<snippet>"]


def _too_deep():
    return "Python value is nested deeper than %d levels" % _MAX_DEPTH[0]


def _error_text(e):
    if isinstance(e, RecursionError):
        return "maximum recursion depth exceeded"
    if e.args and str(e):
        return str(e)
    tb = e.__traceback__
    while tb is not None and tb.tb_frame.f_code.co_filename != _script[0]:
        tb = tb.tb_next
    return "".join(traceback.format_exception(type(e), e, tb)).rstrip("\n")


def _external(name):
    def call(*args, **kwargs):
        if kwargs:
            raise RuntimeError("Python external function '%s' does not support keyword arguments" % name)
        try:
            values = [python_to_json(a) for a in args]
        except _TooDeep:
            raise RuntimeError(_too_deep()) from None
        _send({"call": name, "args": values, "types": [_type_name(a) for a in args]})
        reply = _receive()
        if "raise" in reply:
            raise RuntimeError(reply["raise"])
        return reply["return"]
    call.__name__ = call.__qualname__ = name
    return call


def _finish(message):
    _send(message)
    os._exit(0)


def _guard():
    # Runs first in every except clause of the snippet: a recursion error ends the run there.
    e = sys.exc_info()[1]
    if isinstance(e, RecursionError):
        _finish({"error": "maximum recursion depth exceeded"})


class _Guarded(ast.NodeTransformer):
    def visit_ExceptHandler(self, node):
        self.generic_visit(node)
        call = ast.Expr(ast.Call(ast.Name("__kivo_guard__", ast.Load()), [], []))
        node.body.insert(0, ast.copy_location(call, node))
        return node


def _seccomp():
    # no_new_privs, then a filter refusing sockets, exec, process creation other than threads,
    # ptrace and io_uring for the rest of this process's life.
    machine = os.uname().machine
    if machine == "x86_64":
        arch, nr = 0xC000003E, {"socket": 41, "socketpair": 53, "fork": 57, "vfork": 58, "execve": 59,
                                "ptrace": 101, "execveat": 322, "io_uring_setup": 425}
        clone, clone3 = 56, 435
    elif machine == "aarch64":
        arch, nr = 0xC00000B7, {"socket": 198, "socketpair": 199, "execve": 221, "ptrace": 117,
                                "execveat": 281, "io_uring_setup": 425}
        clone, clone3 = 220, 435
    else:
        raise OSError("no system-call filter for machine " + machine)
    LD, JEQ, JGE, JSET, RET = 0x20, 0x15, 0x35, 0x45, 0x06
    ALLOW, ERRNO, KILL = 0x7FFF0000, 0x00050000, 0x80000000
    EPERM, ENOSYS, CLONE_THREAD = 1, 38, 0x00010000
    refused = sorted(nr.values())
    prog = [(LD, 0, 0, 4), (JEQ, 1, 0, arch), (RET, 0, 0, KILL), (LD, 0, 0, 0)]
    if machine == "x86_64":
        prog.append((JGE, 0, 1, 0x40000000))  # x32 numbers
        prog.append((RET, 0, 0, ERRNO | EPERM))
    for n in refused:
        prog.append((JEQ, 0, 1, n))
        prog.append((RET, 0, 0, ERRNO | EPERM))
    prog.append((JEQ, 0, 1, clone3))  # glibc falls back to clone for threads
    prog.append((RET, 0, 0, ERRNO | ENOSYS))
    prog.append((JEQ, 0, 3, clone))
    prog.append((LD, 0, 0, 16))  # low half of the flags
    prog.append((JSET, 1, 0, CLONE_THREAD))
    prog.append((RET, 0, 0, ERRNO | EPERM))
    prog.append((RET, 0, 0, ALLOW))
    raw = b"".join(struct.pack("=HBBI", *i) for i in prog)
    buf = ctypes.create_string_buffer(raw, len(raw))

    class Fprog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    fprog = Fprog(len(prog), ctypes.addressof(buf))
    libc = ctypes.CDLL(None, use_errno=True)
    prctl = libc.prctl
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    if prctl(38, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_NO_NEW_PRIVS: " + os.strerror(ctypes.get_errno()))
    if prctl(22, 2, ctypes.addressof(fprog), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_SECCOMP: " + os.strerror(ctypes.get_errno()))


def _main():
    setup = _receive()
    script = setup["script"]
    _script[0] = script
    _MAX_DEPTH[0] = setup["depth_limit"]
    code = setup["code"]
    limits = setup["limits"]
    try:
        for which, amount in ((resource.RLIMIT_AS, limits["memory"]), (resource.RLIMIT_FSIZE, limits["file_size"]),
                              (resource.RLIMIT_NPROC, 0), (resource.RLIMIT_CPU, limits["cpu"])):
            resource.setrlimit(which, (amount, amount))
        _seccomp()
    except BaseException as e:
        _finish({"sandbox": "Python sandbox could not be set up: %s" % e})

    readable = []
    for p in sys.path:
        try:
            readable.append(os.path.realpath(p))
        except BaseException:
            pass
    readable = tuple(r.rstrip("/") + "/" for r in readable if r) + tuple(r for r in readable if r.endswith(".zip"))

    def stdlib_path(path):
        if not isinstance(path, (str, bytes)):
            return False
        try:
            real = os.path.realpath(os.fsdecode(path))
        except BaseException:
            return False
        return real.startswith(readable) or real in readable or (real + "/") in readable

    refused_prefixes = ("os.", "socket.", "subprocess.", "shutil.", "ctypes.", "pty.", "fcntl.", "mmap.", "glob.",
                        "tempfile.", "webbrowser.", "urllib.", "http.", "ftplib.", "smtplib.", "poplib.", "imaplib.",
                        "nntplib.", "telnetlib.", "resource.", "syslog.", "sqlite3.", "signal.", "_posixsubprocess.",
                        "sys.addaudithook", "sys.setprofile", "sys.settrace", "cpython.PyInterpreterState_",
                        "cpython._PySys_ClearAuditHooks", "sys.remote_exec", "msvcrt.", "winreg.", "_winapi.")

    def hook(event, args):
        if event == "open":
            path, mode = args[0], args[1]
            if (mode is None or ("w" not in mode and "a" not in mode and "x" not in mode and "+" not in mode)) \
                    and stdlib_path(path) and (len(args) < 3 or not (args[2] or 0) & (os.O_WRONLY | os.O_RDWR)):
                return
            _finish({"os_call": event})
        if event in ("os.listdir", "os.scandir") and args and stdlib_path(args[0]):
            return
        if event.startswith(refused_prefixes):
            _finish({"os_call": event})

    g = {"__name__": "__main__", "__builtins__": builtins, "__kivo_guard__": _guard, "value": setup["inputs"]["value"]}
    for name in setup["external_functions"]:
        g[name] = _external(name)

    try:
        tree = ast.parse(code, filename=script, mode="exec")
    except SyntaxError:
        tree = None
    if tree is not None:
        tree = _Guarded().visit(tree)
        if tree.body and isinstance(tree.body[-1], ast.Expr):
            last = tree.body[-1]
            tree.body[-1] = ast.copy_location(ast.Assign([ast.Name("__kivo_result__", ast.Store())], last.value), last)
        ast.fix_missing_locations(tree)
    linecache.cache[script] = (len(code), None, code.splitlines(True), script)
    try:
        compiled = compile(tree if tree is not None else code, script, "exec", flags=ast.PyCF_ALLOW_TOP_LEVEL_AWAIT,
                           dont_inherit=True)
    except BaseException as e:
        _finish({"error": _error_text(e)})

    depth = 0
    f = sys._getframe()
    while f is not None:
        depth, f = depth + 1, f.f_back
    if limits["audit_hook"]:
        sys.addaudithook(hook)
    sys.setrecursionlimit(limits["recursion"] + depth + 1)
    g["__kivo_result__"] = None
    try:
        if compiled.co_flags & 0x80:  # a top-level await: it runs only while it never waits
            coroutine = eval(compiled, g)
            try:
                coroutine.send(None)
            except StopIteration:
                pass
            except RuntimeError as e:
                if str(e) != "no running event loop":
                    raise
                _finish({"async": True})
            else:
                _finish({"async": True})
        else:
            exec(compiled, g)
        result = g.get("__kivo_result__")
        try:
            _finish({"done": python_to_json(result)})
        except _TooDeep:
            _finish({"error": _too_deep()})
    except BaseException as e:
        _finish({"error": _error_text(e)})


_main()
)kivo";

}  // namespace kivo::moves
