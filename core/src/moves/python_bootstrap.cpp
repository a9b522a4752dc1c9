#include "core/moves/python_callback.hpp"

namespace kivo::moves {

// Run as `python3 -I -S -B -c <this>`; see python_callback.hpp for what it does.
const std::string_view kPythonBootstrap = R"kivo(
import sys, os, _ast, _json, builtins, resource, ctypes, struct, math, warnings

_IN, _OUT = 3, 4
_buf = b""
_I64_MIN, _I64_MAX = -(1 << 63), (1 << 63) - 1
_MAX_DEPTH = [127]


def _send(text, _write=os.write):
    data = (text + "\n").encode("utf-8", "replace")
    while data:
        data = data[_write(_OUT, data):]


def _int_or_float(text):
    n = int(text)
    return n if _I64_MIN <= n <= _I64_MAX else float(text)


_scan_string = _json.scanstring
_NUMBER_CHARS = frozenset("+-0123456789.eE")


# The core writes compact JSON (no blanks outside strings); integers beyond 64 bits become floats.
def _parse(s, i):
    c = s[i]
    if c == '"':
        return _scan_string(s, i + 1)
    if c == "{":
        d = {}
        i += 1
        if s[i] == "}":
            return d, i + 1
        while True:
            k, i = _scan_string(s, i + 1)
            v, i = _parse(s, i + 1)
            d[k] = v
            if s[i] == ",":
                i += 1
                continue
            return d, i + 1
    if c == "[":
        items = []
        i += 1
        if s[i] == "]":
            return items, i + 1
        while True:
            v, i = _parse(s, i)
            items.append(v)
            if s[i] == ",":
                i += 1
                continue
            return items, i + 1
    if s.startswith("true", i):
        return True, i + 4
    if s.startswith("false", i):
        return False, i + 5
    if s.startswith("null", i):
        return None, i + 4
    j = i
    n = len(s)
    while j < n and s[j] in _NUMBER_CHARS:
        j += 1
    t = s[i:j]
    if "." in t or "e" in t or "E" in t:
        return float(t), j
    return _int_or_float(t), j


def _receive():
    global _buf
    while True:
        at = _buf.find(b"\n")
        if at >= 0:
            line, _buf = _buf[:at], _buf[at + 1:]
            return _parse(line.decode("utf-8", "replace"), 0)[0]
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


_quote = _json.encode_basestring


# Converts a value to JSON text, appending pieces to `out`.
def _to_json(v, depth, active, out):
    if v is None:
        out.append("null")
        return
    if v is True or v is False or isinstance(v, bool):
        out.append("true" if v else "false")
        return
    if isinstance(v, int):
        n = int(v)
        out.append(str(n) if _I64_MIN <= n <= _I64_MAX else '"%d"' % n)
        return
    if isinstance(v, float):
        f = float(v)
        out.append(float.__repr__(f) if math.isfinite(f) else "null")
        return
    if isinstance(v, str):
        out.append(_quote(str.__str__(v)))
        return
    if isinstance(v, os.PathLike):
        try:
            out.append(_quote(os.fspath(v)))
        except BaseException:
            out.append(_quote(_display(v)))
        return
    if isinstance(v, (bytes, bytearray)):
        out.append("[" + ",".join(map(str, v)) + "]")
        return
    fields = getattr(type(v), "__dataclass_fields__", None)
    is_dict = isinstance(v, dict)
    is_seq = isinstance(v, (list, tuple, set, frozenset))
    if not (is_dict or is_seq or (fields is not None and not isinstance(v, type))):
        out.append(_quote(_display(v)))
        return
    if id(v) in active:
        out.append('"{...}"' if is_dict else '"[...]"')
        return
    if depth >= _MAX_DEPTH[0]:
        raise _TooDeep()
    active.add(id(v))
    try:
        if is_seq:
            out.append("[")
            first = True
            for x in v:
                if not first:
                    out.append(",")
                first = False
                _to_json(x, depth + 1, active, out)
            out.append("]")
            return
        if is_dict:
            pairs = v.items()
        else:
            pairs = [(name, getattr(v, name)) for name, f in fields.items()
                     if getattr(getattr(f, "_field_type", None), "name", "_FIELD") == "_FIELD"]
        # Later keys with the same name replace the value in place.
        members = {}
        for k, x in pairs:
            key = k if type(k) is str else (str.__str__(k) if isinstance(k, str) else _display(k))
            part = []
            _to_json(x, depth + 1, active, part)
            members[key] = "".join(part)
        out.append("{" + ",".join(_quote(k) + ":" + x for k, x in members.items()) + "}")
    finally:
        active.discard(id(v))


def python_to_json(v):
    out = []
    _to_json(v, 0, set(), out)
    return "".join(out)


def _type_name(v):
    if isinstance(v, tuple) and hasattr(type(v), "_fields"):
        return "namedtuple"
    if getattr(type(v), "__dataclass_fields__", None) is not None and not isinstance(v, type):
        return "dataclass"
    return type(v).__name__


_script = ["<snippet>"]
_source = [""]


def _too_deep():
    return "Python value is nested deeper than %d levels" % _MAX_DEPTH[0]


def _error_text(e):
    if isinstance(e, RecursionError):
        return "maximum recursion depth exceeded"
    if e.args and str(e):
        return str(e)
    import linecache, traceback
    source = _source[0]
    linecache.cache[_script[0]] = (len(source), None, source.splitlines(True), _script[0])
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
        _send('{"call":%s,"args":[%s],"types":[%s]}' % (_quote(name), ",".join(values),
                                                          ",".join(_quote(_type_name(a)) for a in args)))
        reply = _receive()
        if "raise" in reply:
            raise RuntimeError(reply["raise"])
        return reply["return"]
    call.__name__ = call.__qualname__ = name
    return call


def _finish(key, text, _exit=os._exit):
    _send('{"%s":%s}' % (key, text))
    _exit(0)


def _fail(key, text):
    _finish(key, _quote(text))


# What the guards use is bound here, where the snippet cannot rebind it.
def _recursed(e, _isinstance=isinstance, _RecursionError=RecursionError):
    return _isinstance(e, _RecursionError)


def _guard(_exc_info=sys.exc_info):
    # Runs first in every except clause of the snippet: a recursion error ends the run there.
    if _recursed(_exc_info()[1]):
        _fail("error", "maximum recursion depth exceeded")


def _no_protocol(t, what):
    return TypeError("'%s' object does not support the %scontext manager protocol" % (t.__name__, what))


# Wraps every context manager of the snippet's with statements: one whose exit would swallow a
# recursion error (contextlib.suppress(RecursionError)) ends the run there instead.
class _GuardedContext:
    __slots__ = ("_cm", "_enter", "_exit")

    def __init__(self, cm):
        t = type(cm)
        try:
            self._enter, self._exit = t.__enter__, t.__exit__
        except AttributeError:
            raise _no_protocol(t, "") from None
        self._cm = cm

    def __enter__(self):
        return self._enter(self._cm)

    def __exit__(self, et, ev, tb):
        if _recursed(ev):
            _fail("error", "maximum recursion depth exceeded")
        return self._exit(self._cm, et, ev, tb)


class _GuardedAsyncContext:
    __slots__ = ("_cm", "_enter", "_exit")

    def __init__(self, cm):
        t = type(cm)
        try:
            self._enter, self._exit = t.__aenter__, t.__aexit__
        except AttributeError:
            raise _no_protocol(t, "asynchronous ") from None
        self._cm = cm

    def __aenter__(self):
        return self._enter(self._cm)

    def __aexit__(self, et, ev, tb):
        if _recursed(ev):
            _fail("error", "maximum recursion depth exceeded")
        return self._exit(self._cm, et, ev, tb)


# The guards are reached through constants of the compiled code, never through a name the snippet
# could rebind: the tree calls marker strings (random for each run), which _bind_guards replaces
# with the guards themselves once the code is compiled.
_MARKS = {}


def _mark(guard):
    text = "__kivo_%s__" % os.urandom(16).hex()
    _MARKS[text] = guard
    return text


def _bind_guards(code):
    consts = []
    for c in code.co_consts:
        if isinstance(c, type(code)):
            c = _bind_guards(c)
        elif type(c) is str and c in _MARKS:
            c = _MARKS[c]
        consts.append(c)
    return code.replace(co_consts=tuple(consts))


def _locate(node, like):
    for attr in ("lineno", "col_offset", "end_lineno", "end_col_offset"):
        setattr(node, attr, getattr(like, attr, None))
    for name in node._fields:
        child = getattr(node, name, None)
        for c in (child if isinstance(child, list) else [child]):
            if isinstance(c, _ast.AST) and not isinstance(c, (_ast.expr_context,)):
                _locate(c, like)
    return node


# Puts a call of the guard first in every except clause, and every context manager of a with
# statement in its guarded wrapper.
def _guard_handlers(node, marks=None):
    if marks is None:
        marks = (_mark(_guard), _mark(_GuardedContext), _mark(_GuardedAsyncContext))
    for name in node._fields:
        child = getattr(node, name, None)
        for c in (child if isinstance(child, list) else [child]):
            if isinstance(c, _ast.AST):
                _guard_handlers(c, marks)
    if isinstance(node, _ast.ExceptHandler):
        call = _ast.Expr(_ast.Call(_ast.Constant(marks[0]), [], []))
        node.body.insert(0, _locate(call, node))
    if isinstance(node, (_ast.With, _ast.AsyncWith)):
        wrapper = marks[1] if isinstance(node, _ast.With) else marks[2]
        for item in node.items:
            item.context_expr = _locate(_ast.Call(_ast.Constant(wrapper), [item.context_expr], []), item.context_expr)


# What a snippet may import: the child cannot read a file once it is confined, so these are loaded
# before. Any other import fails with a clear error.
_PRELOADED = ("abc", "array", "asyncio", "base64", "binascii", "bisect", "calendar", "cmath", "collections",
              "collections.abc", "contextlib", "copy", "dataclasses", "datetime", "decimal", "difflib", "enum",
              "fractions", "functools", "hashlib", "heapq", "hmac", "html", "io", "itertools", "json", "linecache",
              "math", "mmap", "numbers", "operator", "pathlib", "pprint", "random", "re", "secrets", "socket",
              "statistics", "string", "struct", "subprocess", "textwrap", "threading", "time", "traceback", "types",
              "typing", "unicodedata", "urllib.parse", "uuid", "zlib", "encodings.ascii", "encodings.latin_1",
              "encodings.cp1252", "encodings.utf_16", "encodings.utf_32", "encodings.unicode_escape",
              "encodings.raw_unicode_escape")


class _NoImports:
    # Takes the place of the path finder: nothing can be read from disk any more.
    @staticmethod
    def find_spec(name, path=None, target=None):
        raise ModuleNotFoundError("Python module '%s' cannot be imported in move callbacks" % name, name=name)


_libc = ctypes.CDLL(None, use_errno=True)
_libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_libc.syscall.restype = ctypes.c_long


def _check(result, what):
    if result < 0:
        n = ctypes.get_errno()
        raise OSError(n, "%s: %s" % (what, os.strerror(n)))
    return result


def _namespaces():
    # A new user namespace (no capability over anything outside) and PID namespace (no other process
    # can be named) where unprivileged ones are allowed; the confined process is the first of the new
    # PID namespace, and this one waits for it and ends as it ended.
    CLONE_NEWUSER, CLONE_NEWPID = 0x10000000, 0x20000000
    _libc.unshare.argtypes = [ctypes.c_int]
    if _libc.unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0:
        return False
    pid = os.fork()
    if pid == 0:
        _check(_libc.prctl(1, 9, 0, 0, 0), "PR_SET_PDEATHSIG")  # SIGKILL when the waiting process ends
        return True
    for fd in (0, 1, _IN, _OUT):
        os.close(fd)
    status = os.waitpid(pid, 0)[1]
    if os.WIFSIGNALED(status):
        import signal
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    os._exit(os.waitstatus_to_exitcode(status) & 0xFF)


def _landlock():
    # A ruleset that handles every file-system right this kernel knows and allows none, scoped
    # against signals and abstract sockets where the kernel can; without Landlock the system-call
    # filter alone refuses opening and changing files.
    create, restrict = 444, 446
    abi = _libc.syscall(create, None, ctypes.c_size_t(0), ctypes.c_uint32(1))
    if abi < 1:
        return False
    fs = (1 << 13) - 1
    if abi >= 2:
        fs |= 1 << 13  # refer
    if abi >= 3:
        fs |= 1 << 14  # truncate
    if abi >= 5:
        fs |= 1 << 15  # ioctl on devices
    net = 3 if abi >= 4 else 0
    scoped = 3 if abi >= 6 else 0
    attr = struct.pack("=QQQ", fs, net, scoped)
    size = 24 if abi >= 6 else 16 if abi >= 4 else 8
    buf = ctypes.create_string_buffer(attr[:size], size)
    fd = _check(_libc.syscall(create, buf, ctypes.c_size_t(size), ctypes.c_uint32(0)), "landlock_create_ruleset")
    try:
        _check(_libc.syscall(restrict, ctypes.c_int(fd), ctypes.c_uint32(0)), "landlock_restrict_self")
    finally:
        os.close(fd)
    return True


def _seccomp():
    # A filter for the rest of this process's life (it cannot be removed): sockets, exec, process
    # creation other than threads, io_uring, reaching other processes (ptrace, their memory, their
    # descriptors, signals to anyone but itself) and opening, creating, renaming, linking, truncating
    # or removing files are refused.
    machine = os.uname().machine
    if machine == "x86_64":
        arch = 0xC000003E
        nr = {"socket": 41, "socketpair": 53, "fork": 57, "vfork": 58, "execve": 59, "ptrace": 101,
              "execveat": 322, "io_uring_setup": 425, "process_vm_readv": 310, "process_vm_writev": 311,
              "pidfd_open": 434, "pidfd_getfd": 438, "pidfd_send_signal": 424, "kcmp": 312,
              "process_madvise": 440, "open": 2, "openat": 257, "openat2": 437, "creat": 85,
              "open_by_handle_at": 304, "name_to_handle_at": 303, "uselib": 134, "truncate": 76, "rename": 82,
              "renameat": 264, "renameat2": 316, "unlink": 87, "unlinkat": 263, "rmdir": 84, "link": 86,
              "linkat": 265, "symlink": 88, "symlinkat": 266, "mkdir": 83, "mkdirat": 258, "mknod": 133,
              "mknodat": 259, "chmod": 90, "fchmodat": 268, "fchmodat2": 452, "chown": 92, "lchown": 94,
              "fchownat": 260, "mount": 165, "umount2": 166}
        signals = {"kill": 62, "tkill": 200, "tgkill": 234, "rt_sigqueueinfo": 129, "rt_tgsigqueueinfo": 297}
        clone, clone3 = 56, 435
    elif machine == "aarch64":
        arch = 0xC00000B7
        nr = {"socket": 198, "socketpair": 199, "execve": 221, "ptrace": 117, "execveat": 281,
              "io_uring_setup": 425, "process_vm_readv": 270, "process_vm_writev": 271, "pidfd_open": 434,
              "pidfd_getfd": 438, "pidfd_send_signal": 424, "kcmp": 272, "process_madvise": 440, "openat": 56,
              "openat2": 437, "open_by_handle_at": 265, "name_to_handle_at": 264, "truncate": 45,
              "renameat": 38, "renameat2": 276, "unlinkat": 35, "linkat": 37, "symlinkat": 36, "mkdirat": 34,
              "mknodat": 33, "fchmodat": 53, "fchmodat2": 452, "fchownat": 54, "mount": 40, "umount2": 39}
        signals = {"kill": 129, "tkill": 130, "tgkill": 131, "rt_sigqueueinfo": 138, "rt_tgsigqueueinfo": 240}
        clone, clone3 = 220, 435
    else:
        raise OSError("no system-call filter for machine " + machine)
    LD, JEQ, JGE, JSET, RET = 0x20, 0x15, 0x35, 0x45, 0x06
    ALLOW, ERRNO, KILL = 0x7FFF0000, 0x00050000, 0x80000000
    EPERM, ENOSYS, CLONE_THREAD = 1, 38, 0x00010000
    prog = [(LD, 0, 0, 4), (JEQ, 1, 0, arch), (RET, 0, 0, KILL), (LD, 0, 0, 0)]
    if machine == "x86_64":
        prog.append((JGE, 0, 1, 0x40000000))  # x32 numbers
        prog.append((RET, 0, 0, ERRNO | EPERM))
    for n in sorted(nr.values()):
        prog.append((JEQ, 0, 1, n))
        prog.append((RET, 0, 0, ERRNO | EPERM))
    # A signal only to itself (its own process or thread id, the first argument).
    me = os.getpid()
    for n in sorted(signals.values()):
        prog.append((JEQ, 0, 4, n))
        prog.append((LD, 0, 0, 16))
        prog.append((JEQ, 0, 1, me))
        prog.append((RET, 0, 0, ALLOW))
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
    _check(_libc.prctl(22, 2, ctypes.addressof(fprog), 0, 0), "PR_SET_SECCOMP")


def _confine(limits):
    for name in _PRELOADED:
        try:
            __import__(name)
        except ImportError:
            pass
    _namespaces()
    # No limit on processes: the system-call filter refuses every new process, and RLIMIT_NPROC
    # counts all of the user's processes and threads, so that any value would refuse the
    # interpreter's own threads to a user who is not root.
    for which, amount in ((resource.RLIMIT_AS, limits["memory"]), (resource.RLIMIT_FSIZE, limits["file_size"]),
                          (resource.RLIMIT_CPU, limits["cpu"])):
        resource.setrlimit(which, (amount, amount))
    _check(_libc.prctl(38, 1, 0, 0, 0), "PR_SET_NO_NEW_PRIVS")
    _landlock()
    _seccomp()
    sys.meta_path[:] = [f for f in sys.meta_path if getattr(f, "__name__", "") in ("BuiltinImporter", "FrozenImporter")]
    sys.meta_path.append(_NoImports)


def _main():
    setup = _receive()
    script = setup["script"]
    _script[0] = script
    _MAX_DEPTH[0] = setup["depth_limit"]
    code = setup["code"]
    limits = setup["limits"]
    try:
        _confine(limits)
    except BaseException as e:
        _fail("sandbox", "Python sandbox could not be set up: %s" % e)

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
            _fail("os_call", event)
        if event in ("os.listdir", "os.scandir") and args and stdlib_path(args[0]):
            return
        if event.startswith(refused_prefixes):
            _fail("os_call", event)

    g = {"__name__": "__main__", "__builtins__": builtins, "value": setup["inputs"]["value"]}
    for name in setup["external_functions"]:
        g[name] = _external(name)

    flags = _ast.PyCF_ALLOW_TOP_LEVEL_AWAIT
    _source[0] = code
    try:
        tree = compile(code, script, "exec", flags | _ast.PyCF_ONLY_AST, dont_inherit=True)
        _guard_handlers(tree)
        if tree.body and isinstance(tree.body[-1], _ast.Expr):
            last = tree.body[-1]
            assign = _ast.Assign([_ast.Name("__kivo_result__", _ast.Store())], last.value)
            _locate(assign.targets[0], last)
            for attr in ("lineno", "col_offset", "end_lineno", "end_col_offset"):
                setattr(assign, attr, getattr(last, attr))
            tree.body[-1] = assign
        with warnings.catch_warnings():
            # The compiler remarks on the calls of constants that stand for the guards.
            warnings.simplefilter("ignore", SyntaxWarning)
            compiled = _bind_guards(compile(tree, script, "exec", flags, dont_inherit=True))
    except BaseException as e:
        _fail("error", _error_text(e))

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
                _finish("async", "true")
            else:
                _finish("async", "true")
        else:
            exec(compiled, g)
        result = g.get("__kivo_result__")
        try:
            text = python_to_json(result)
        except _TooDeep:
            _fail("error", _too_deep())
        _finish("done", text)
    except BaseException as e:
        _fail("error", _error_text(e))


_main()
)kivo";

}  // namespace kivo::moves
