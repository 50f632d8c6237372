# The persistent Python worker. It runs inside the sandbox and reads one JSON
# request per line from fd 3, answering one JSON line per request on fd 4:
#   request  {"id", "code", "globals": {name: value}, "packages": [names]}
#   answer   {"id", "success", "output", "returnValue", "error"}
# Its one argument is the JSON of its resource limits, applied before anything.
# The first line it writes is {"ready": true}, once the capture prelude is in
# place. Globals and imported modules persist between runs.
import ast
import builtins
import importlib
import json
import os
import resource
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


class OutputCapture:
    def __init__(self):
        self._parts = []

    def write(self, text):
        text = str(text)
        self._parts.append(text)
        return len(text)

    def flush(self):
        pass

    def getvalue(self):
        return "".join(self._parts)

    def clear(self):
        self._parts = []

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


def _error_text(error):
    return "".join(traceback.format_exception_only(type(error), error)).strip()


def _run(code):
    """Runs every statement; the last one's value when it is an expression."""
    tree = ast.parse(code, filename="<exec>", mode="exec")
    last = None
    if tree.body and isinstance(tree.body[-1], ast.Expr):
        last = ast.Expression(tree.body.pop().value)
    exec(compile(tree, "<exec>", "exec"), _namespace)
    if last is None:
        return None
    return eval(compile(last, "<exec>", "eval"), _namespace)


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


def _handle(request):
    answer = {"id": request.get("id"), "success": False, "output": "", "returnValue": None, "error": ""}
    try:
        for name in request.get("packages") or []:
            importlib.import_module(str(name))
        for name, value in (request.get("globals") or {}).items():
            _namespace[str(name)] = value
        sys.stdout, sys.stderr = _stdout_capture, _stderr_capture  # an earlier run may have replaced them
        _stdout_capture.clear()
        _stderr_capture.clear()
        value = _run(str(request.get("code", "")))
        output = _stdout_capture.getvalue() + _stderr_capture.getvalue()
        answer.update(success=True, output=output.strip(), returnValue=_plain(value))
    except BaseException as error:  # SystemExit and KeyboardInterrupt are the run's failures too
        answer.update(success=False, output="", returnValue=None, error=_error_text(error) or type(error).__name__)
    finally:
        if os.getpid() != _MAIN_PID:
            os._exit(0)  # a child the run forked never answers
    return answer


def _send(message):
    try:
        line = json.dumps(message, ensure_ascii=False, allow_nan=False)
    except (TypeError, ValueError):
        message["returnValue"] = _plain(str(message.get("returnValue")))
        line = json.dumps(message, ensure_ascii=False, allow_nan=False)
    _PROTOCOL_OUT.write(line + "\n")
    _PROTOCOL_OUT.flush()


def main():
    _send({"ready": True})
    for line in _PROTOCOL_IN:
        if not line.strip():
            continue
        try:
            request = json.loads(line)
        except ValueError as error:
            _send({"id": None, "success": False, "output": "", "returnValue": None, "error": _error_text(error)})
            continue
        answer = _handle(request if isinstance(request, dict) else {})
        _reap_strays()
        _send(answer)


main()
