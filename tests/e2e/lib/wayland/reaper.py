#!/usr/bin/env python3
# Keeps every process of a desk below it, whatever double-forks, and ends them
# all by pid when told to or when the test that started it goes away.
#
# Requests come as JSON lines on standard input:
#   {"id": 1, "spawn": [argv...], "env": {...}, "cwd": "...", "out": FILE, "err": FILE, "in": FIFO}
# and answers and news go out as JSON lines on standard output:
#   {"id": 1, "pid": 1234} / {"id": 1, "error": "..."}
#   {"exit": 1234, "code": 0, "signal": null}
#   {"stopped": true, "killed": [...]}     (after {"stop": true, "grace": ms} or end of input)
import ctypes
import json
import os
import select
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
PR_SET_PDEATHSIG = 1


def say(obj):
    # The test may be gone: what it would have been told is dropped, the
    # ending goes on.
    try:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()
    except (BrokenPipeError, OSError, ValueError):
        pass


def children_of(root):
    parent = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z":
            continue
        parent[int(name)] = int(fields[1])
    out, i = [root], 0
    while i < len(out):
        out.extend(p for p, pp in parent.items() if pp == out[i])
        i += 1
    return out[1:]


def reap(watched):
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
        if pid in watched:
            watched.discard(pid)
            say({"exit": pid,
                 "code": os.WEXITSTATUS(status) if os.WIFEXITED(status) else None,
                 "signal": signal.Signals(os.WTERMSIG(status)).name if os.WIFSIGNALED(status) else None})


def spawn(req):
    out = os.open(req.get("out") or "/dev/null", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    err = os.open(req.get("err") or "/dev/null", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    # A fifo opened for reading and writing does not wait for a writer.
    inp = os.open(req["in"], os.O_RDWR) if req.get("in") else os.open("/dev/null", os.O_RDONLY)
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(r)
            os.setsid()
            os.dup2(inp, 0)
            os.dup2(out, 1)
            os.dup2(err, 2)
            if req.get("cwd"):
                os.chdir(req["cwd"])
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            os.set_inheritable(w, False)
            os.execvpe(req["spawn"][0], req["spawn"], req["env"])
        except BaseException as e:  # noqa: BLE001 - the parent reads why
            os.write(w, str(e).encode()[:2000])
        os._exit(127)
    os.close(w)
    for fd in (out, err, inp):
        os.close(fd)
    why = b""
    while True:
        chunk = os.read(r, 4096)
        if not chunk:
            break
        why += chunk
    os.close(r)
    return pid, why.decode(errors="replace")


def stop(grace_ms):
    me = os.getpid()
    killed = set()
    for pid in children_of(me):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    end = time.monotonic() + grace_ms / 1000
    while time.monotonic() < end:
        reap(set())
        if not children_of(me):
            break
        time.sleep(0.05)
    # Whatever is left, and whatever it started meanwhile, is killed.
    for _ in range(200):
        left = children_of(me)
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
                killed.add(pid)
            except ProcessLookupError:
                pass
        time.sleep(0.02)
        reap(set())
    reap(set())
    return sorted(killed), children_of(me)


def main():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    ending = []
    signal.signal(signal.SIGTERM, lambda *_: ending.append(True))
    signal.signal(signal.SIGHUP, lambda *_: ending.append(True))
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    watched = set()
    buf = b""
    grace = 3000
    parent = os.getppid()
    say({"ready": os.getpid()})
    try:
        while not ending:
            # The parent gone (the test killed): this keeper belongs to init now.
            if os.getppid() != parent:
                break
            try:
                ready, _, _ = select.select([0], [], [], 0.2)
            except InterruptedError:
                continue
            reap(watched)
            if not ready:
                continue
            try:
                chunk = os.read(0, 65536)
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                if not line.strip():
                    continue
                req = json.loads(line)
                if req.get("stop"):
                    grace = req.get("grace", grace)
                    raise SystemExit
                try:
                    pid, why = spawn(req)
                    if why:
                        os.waitpid(pid, 0)
                        say({"id": req["id"], "error": why})
                    else:
                        watched.add(pid)
                        say({"id": req["id"], "pid": pid})
                except OSError as e:
                    say({"id": req["id"], "error": str(e)})
    except SystemExit:
        pass
    killed, left = stop(grace)
    say({"stopped": True, "killed": killed, "left": left})


if __name__ == "__main__":
    main()
