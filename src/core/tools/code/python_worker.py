# The persistent Python worker. It runs inside the sandbox and reads one JSON
# request per line from fd 3, answering one JSON line per request on fd 4:
#   request  {"id", "code", "globals": {name: value}, "packages": [names],
#             "isolated": {"moduleName", "cpuSeconds"} (optional)}
#   answer   {"id", "success", "output", "returnValue", "error",
#             "runtimeFailure", "timedOut", "residentBytes"}
# Its one argument is the JSON of its resource limits, applied before anything.
# The first line it writes is {"ready": true}, once the capture prelude is in
# place. Globals and imported modules persist between runs; an isolated run
# goes to a forked child with a fresh namespace and a CPU limit of its own,
# so nothing it defines or patches reaches later runs. After every run the
# scratch folder (the working directory) is emptied. A run's output is kept
# up to OUTPUT_LIMIT characters and the end of what was cut, with a note of
# how much was written, so a run that prints without end never makes a huge
# answer and a test's last line is still seen.
import ast
import builtins
import ctypes
import gc
import importlib
import json
import os
import resource
import shutil
import signal
import sys
import time
import traceback


def _apply_limits(limits):
    # Hard limits too, so the code run here cannot raise them again.
    for name, key in (("RLIMIT_CPU", "cpuSeconds"), ("RLIMIT_AS", "addressSpaceBytes"),
                      ("RLIMIT_NPROC", "processes"), ("RLIMIT_FSIZE", "fileSizeBytes")):
        value = int(limits[key])
        resource.setrlimit(getattr(resource, name), (value, value))


_apply_limits(json.loads(sys.argv[1]))

_PROTOCOL_IN = os.fdopen(3, "r", encoding="utf-8", newline="\n")
_PROTOCOL_OUT = os.fdopen(4, "w", encoding="utf-8", newline="\n")
_MAIN_PID = os.getpid()
# Taken before any run can patch the module.
_dumps = json.dumps
_loads = json.loads
_SCRATCH = os.getcwd()
OUTPUT_LIMIT = 20000
# The end of a stream past the limit is kept too: a test's last line tells whether it passed.
TAIL_LIMIT = 2000


class OutputCapture:
    """Keeps the first OUTPUT_LIMIT characters written and the last TAIL_LIMIT of the rest, and counts the rest."""

    def __init__(self):
        self.clear()

    def write(self, text):
        text = str(text)
        kept = text[:max(OUTPUT_LIMIT - self._kept, 0)]
        if kept:
            self._parts.append(kept)
            self._kept += len(kept)
        if len(kept) < len(text):
            self.tail = (self.tail + text[len(kept):])[-TAIL_LIMIT:]
        self.dropped += len(text) - len(kept)
        return len(text)

    def flush(self):
        pass

    def getvalue(self):
        return "".join(self._parts)

    def clear(self):
        self._parts = []
        self._kept = 0
        self.dropped = 0
        self.tail = ""

    def isatty(self):
        return False


_stdout_capture = OutputCapture()
_stderr_capture = OutputCapture()
sys.stdout = _stdout_capture
sys.stderr = _stderr_capture

_namespace = {"__name__": "__main__", "__builtins__": builtins}


def _plain(value, depth=0):
    """A JSON-ready copy of a run's value; its text form where none exists."""
    if depth > 64:
        return repr(value)
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, int):
        return value if abs(value) < 2 ** 63 else str(value)
    if isinstance(value, float):
        return value if value == value and value not in (float("inf"), float("-inf")) else None
    if isinstance(value, dict):
        return {str(key): _plain(item, depth + 1) for key, item in value.items()}
    if isinstance(value, (list, tuple, set, frozenset)):
        return [_plain(item, depth + 1) for item in value]
    module = type(value).__module__ or ""
    try:
        if module.startswith("pandas") and hasattr(value, "to_dict"):
            if hasattr(value, "columns"):
                return _plain(value.to_dict(orient="records"), depth + 1)
            return _plain(value.to_dict(), depth + 1)
        if hasattr(value, "tolist"):
            return _plain(value.tolist(), depth + 1)
    except Exception:
        pass
    try:
        return str(value)
    except Exception:
        return repr(value)


def _captured_output():
    """stdout then stderr, trimmed; when longer than OUTPUT_LIMIT characters, their first OUTPUT_LIMIT, a note
    of all written, and the last characters of each stream that was cut."""
    written = _stdout_capture.getvalue() + _stderr_capture.getvalue()
    dropped = _stdout_capture.dropped + _stderr_capture.dropped
    text = written.strip()
    if not dropped and len(text) <= OUTPUT_LIMIT:
        return text
    total = len(written) + dropped
    tail = (_stdout_capture.tail + _stderr_capture.tail).strip()
    if not tail:
        return text[:OUTPUT_LIMIT] + "\n\n[Output cut to its first " + str(OUTPUT_LIMIT) + " of " + str(total) + " characters.]"
    return (text[:OUTPUT_LIMIT] + "\n\n[Output cut to its first " + str(OUTPUT_LIMIT) + " and last " + str(len(tail)) +
            " of " + str(total) + " characters.]\n\n" + tail)


def _error_text(error):
    return "".join(traceback.format_exception_only(type(error), error)).strip()


def _run(code, namespace):
    """Runs every statement; the last one's value when it is an expression."""
    tree = ast.parse(code, filename="<exec>", mode="exec")
    last = None
    if tree.body and isinstance(tree.body[-1], ast.Expr):
        last = ast.Expression(tree.body.pop().value)
    exec(compile(tree, "<exec>", "exec"), namespace)
    if last is None:
        return None
    return eval(compile(last, "<exec>", "eval"), namespace)


def _others():
    """Live processes of this pid namespace other than its init and this worker."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in (1, _MAIN_PID):
            continue
        try:
            with open("/proc/" + name + "/stat", encoding="ascii", errors="replace") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state not in ("Z", "X"):
            found.append(int(name))
    return found


def _reap_strays():
    # Processes the run left behind. Only inside the sandbox's own pid namespace,
    # where pid 1 is its init, may every other process be killed.
    try:
        with open("/proc/1/comm", encoding="ascii") as comm:
            if comm.read().strip() != "bwrap":
                return
    except OSError:
        return
    for _ in range(500):
        if not _others():
            break
        try:
            os.kill(-1, signal.SIGKILL)
        except OSError:
            pass
        try:
            while os.waitpid(-1, os.WNOHANG)[0] != 0:
                pass
        except ChildProcessError:
            pass
        time.sleep(0.005)


def _execute(request, namespace):
    answer = {"id": request.get("id"), "success": False, "output": "", "returnValue": None, "error": ""}
    try:
        for name in request.get("packages") or []:
            importlib.import_module(str(name))
        for name, value in (request.get("globals") or {}).items():
            namespace[str(name)] = value
        sys.stdout, sys.stderr = _stdout_capture, _stderr_capture  # an earlier run may have replaced them
        _stdout_capture.clear()
        _stderr_capture.clear()
        value = _run(str(request.get("code", "")), namespace)
        answer.update(success=True, output=_captured_output(), returnValue=_plain(value))
    except BaseException as error:  # SystemExit and KeyboardInterrupt are the run's failures too
        answer.update(success=False, output="", returnValue=None, error=_error_text(error) or type(error).__name__)
    return answer


def _handle(request):
    isolation = request.get("isolated")
    if isinstance(isolation, dict):
        return _handle_isolated(request, isolation)
    try:
        return _execute(request, _namespace)
    finally:
        if os.getpid() != _MAIN_PID:
            os._exit(0)  # a child the run forked never answers


def _child_limits(cpu_seconds):
    # The child's CPU time starts from zero; its limits can only be lowered.
    # The soft limit signals, the hard one a second later kills.
    if cpu_seconds <= 0:
        return
    _, hard = resource.getrlimit(resource.RLIMIT_CPU)
    if hard != resource.RLIM_INFINITY:
        cpu_seconds = min(cpu_seconds, hard - 1)
    resource.setrlimit(resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds + 1))


def _out_of_cpu(status, usage, cpu_seconds):
    signalled = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
    return cpu_seconds > 0 and (signalled == signal.SIGXCPU or usage.ru_utime + usage.ru_stime >= cpu_seconds)


def _describe_death(status, usage, cpu_seconds):
    signalled = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
    if _out_of_cpu(status, usage, cpu_seconds):
        return "it reached its CPU limit of " + str(cpu_seconds) + " s"
    if signalled:
        return "it was killed by signal " + str(signalled)
    return "it exited with code " + str(os.waitstatus_to_exitcode(status))


def _handle_isolated(request, isolation):
    cpu_seconds = int(isolation.get("cpuSeconds") or 0)
    # The answer goes through a memory file, so a child never blocks on a full pipe.
    answer_fd = os.memfd_create("answer")
    try:
        pid = os.fork()
        if pid == 0:
            child = os.getpid()
            try:
                os.close(3)
                os.close(4)
                _child_limits(cpu_seconds)
                namespace = {"__name__": str(isolation.get("moduleName") or "__isolated__"), "__builtins__": builtins}
                answer = _execute(request, namespace)
                if os.getpid() == child:
                    os.write(answer_fd, _encode(answer).encode("utf-8"))
            finally:
                os._exit(0)
        _, status, usage = os.wait4(pid, 0)
        os.lseek(answer_fd, 0, os.SEEK_SET)
        with os.fdopen(os.dup(answer_fd), "rb") as answer_file:
            data = answer_file.read()
    finally:
        os.close(answer_fd)
    try:
        answer = _loads(data.decode("utf-8")) if data else None
    except ValueError:
        answer = None
    if isinstance(answer, dict):
        return answer
    return {"id": request.get("id"), "success": False, "output": "", "returnValue": None, "runtimeFailure": True,
            "timedOut": _out_of_cpu(status, usage, cpu_seconds),
            "error": "The run's process ended without an answer: " + _describe_death(status, usage, cpu_seconds) + "."}


def _empty_scratch():
    os.chdir(_SCRATCH)
    for root, folders, _ in os.walk(_SCRATCH):
        for name in folders:
            try:
                os.chmod(os.path.join(root, name), 0o700, follow_symlinks=False)
            except OSError:
                pass
    for entry in os.scandir(_SCRATCH):
        try:
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path)
            else:
                os.unlink(entry.path)
        except OSError as error:
            print("cannot empty the scratch folder: " + _error_text(error), file=sys.__stderr__, flush=True)


def _resident_bytes():
    gc.collect()
    try:
        ctypes.CDLL(None).malloc_trim(0)  # hand freed heap pages back before measuring
    except (OSError, AttributeError):
        pass
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _encode(message):
    try:
        return _dumps(message, ensure_ascii=False, allow_nan=False)
    except (TypeError, ValueError):
        message["returnValue"] = _plain(str(message.get("returnValue")))
        return _dumps(message, ensure_ascii=False, allow_nan=False)


def _send(message):
    line = _encode(message)
    _PROTOCOL_OUT.write(line + "\n")
    _PROTOCOL_OUT.flush()


def main():
    _send({"ready": True})
    for line in _PROTOCOL_IN:
        if not line.strip():
            continue
        try:
            request = _loads(line)
        except ValueError as error:
            _send({"id": None, "success": False, "output": "", "returnValue": None, "error": _error_text(error)})
            continue
        answer = _handle(request if isinstance(request, dict) else {})
        _reap_strays()
        _empty_scratch()
        answer["residentBytes"] = _resident_bytes()
        _send(answer)


main()
