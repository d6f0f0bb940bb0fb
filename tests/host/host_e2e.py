#!/usr/bin/env python3
"""End-to-end tests of vesk under the real Claude Code host.

Each scenario builds a throwaway world (HOME, a git repository where `vesk init`
registered the hooks, a state root named by VESK_STATE_DIR unless the scenario leaves it at
its default under HOME, and a bin directory that puts `vesk` on PATH), starts
the scripted model server of model_server.py and runs the pinned host headless against
it: `claude -p ... --output-format stream-json --verbose --include-hook-events`. The
scenario then checks what reached the model, what the hooks answered and what vesk
recorded.

Everything runs in a network namespace of its own that holds only the loopback
interface, so neither the host nor anything it starts can reach the network. As root (as
CI runs) that is `unshare -n`, and a namespace that cannot be made fails the scenario. As
any other account it is `unshare -rn` with the account's own ids mapped to themselves, so
the host, vesk and git still run as that account; where the machine allows no
unprivileged user namespace the scenario is skipped (exit 77) and says why. Every host
run has a deadline, and its process group is killed at it. A host that cannot be found or
started fails the scenario.

    host_e2e.py --vesk build/vesk --claude build/host/node_modules/.bin/claude SCENARIO

`--list` names the scenarios. `--keep` leaves the worlds on disk for a look afterwards.
"""

import argparse
import ctypes
import fcntl
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_server import ModelServer  # noqa: E402

HOST_DEADLINE_SECONDS = 60
VESK_DEADLINE_SECONDS = 20

# The host's own switches for telemetry, error reporting, update checks and every other
# request that is not the conversation itself.
HOST_QUIET_ENV = {
    "DISABLE_TELEMETRY": "1",
    "DISABLE_ERROR_REPORTING": "1",
    "DISABLE_AUTOUPDATER": "1",
    "DISABLE_BUG_COMMAND": "1",
    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
    "CLAUDE_CODE_DISABLE_FEEDBACK_SURVEY": "1",
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- isolation -------------------------------------------------------------------------

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1

# The exit of a scenario that could not be isolated on this machine, which ctest reports
# as skipped (SKIP_RETURN_CODE in CMakeLists.txt).
EXIT_SKIPPED = 77


class Skip(Exception):
    """This account cannot isolate the host here, so the scenario did not run."""


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def write_proc_file(name, text):
    with open(f"/proc/self/{name}", "w", encoding="ascii") as f:
        f.write(text)


def enter_user_namespace(libc):
    """`unshare -rn` for an account without root: a new user namespace that maps this
    account's own ids to themselves, and a network namespace it owns. Raises Skip when the
    machine refuses either, or refuses loopback the capability to come up."""
    uid, gid = os.geteuid(), os.getegid()
    why = ("the host tests run the host in a network namespace that holds only loopback; "
           "without root that takes an unprivileged user namespace, and here {}. "
           "Run them as root, as CI does, or allow unprivileged user namespaces.")
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0:
        raise Skip(why.format(f"unshare(CLONE_NEWUSER | CLONE_NEWNET) failed: {os.strerror(ctypes.get_errno())}"))
    try:
        # Without root the group map may be written only once setgroups is denied.
        write_proc_file("setgroups", "deny")
        write_proc_file("uid_map", f"{uid} {uid} 1\n")
        write_proc_file("gid_map", f"{gid} {gid} 1\n")
    except OSError as e:
        raise Skip(why.format(f"the namespace's id maps cannot be written: {e.strerror}"))
    try:
        bring_up_loopback()
    except OSError as e:
        raise Skip(why.format(f"loopback cannot be brought up inside it: {e.strerror}"))


def enter_loopback_namespace():
    """Moves this process into a new network namespace and brings its loopback up: as root
    directly, as any other account inside a user namespace of its own."""
    libc = ctypes.CDLL(None, use_errno=True)
    if os.geteuid() != 0:
        enter_user_namespace(libc)
    else:
        if libc.unshare(CLONE_NEWNET) != 0:
            raise Failure("as root, the host tests isolate the host with unshare(CLONE_NEWNET), which failed: "
                          f"{os.strerror(ctypes.get_errno())}")
        try:
            bring_up_loopback()
        except OSError as e:
            raise Failure(f"cannot bring loopback up in the new network namespace: {e.strerror}")
    names = [name for _, name in socket.if_nameindex()]
    check(names == ["lo"], f"the network namespace holds more than loopback: {names}")


# --- one world -------------------------------------------------------------------------

BROKEN_WRAPPER = """#!/bin/sh
# Stands in for vesk and breaks the hook contract: drops the answer on standard output
# and turns a refusal (exit 2) into a non-blocking error (exit 1).
if [ "$1" = hook ]; then
  "{vesk}" "$@" >/dev/null
  rc=$?
  [ $rc -eq 2 ] && rc=1
  exit $rc
fi
exec "{vesk}" "$@"
"""


class HostRun:
    """What one host invocation left: its stream events and the requests the model saw."""

    def __init__(self, session_id, events, requests, returncode, stderr):
        self.session_id = session_id
        self.events = events
        self.requests = requests  # the main-conversation requests, in order
        self.returncode = returncode
        self.stderr = stderr

    def hooks(self, event_name):
        """The hook responses of one host event, in order."""
        return [e for e in self.events
                if e.get("type") == "system" and e.get("subtype") == "hook_response"
                and e.get("hook_event") == event_name]

    def describe(self):
        lines = [f"host exit {self.returncode}; {len(self.requests)} model request(s)"]
        for e in self.events:
            if e.get("subtype") == "hook_response":
                lines.append(f"  hook {e.get('hook_name')}: exit {e.get('exit_code')} "
                             f"stdout={e.get('stdout', '')!r} stderr={e.get('stderr', '')!r}")
        if self.stderr.strip():
            lines.append("host stderr: " + self.stderr.strip()[-2000:])
        return "\n".join(lines)


def strings_of(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings_of(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings_of(item)


def occurrences(request, text):
    """How often `text` occurs in the conversation a request carries (system prompt included)."""
    return sum(s.count(text) for s in strings_of([request.get("system"), request.get("messages")]))


def result_text(block):
    content = block.get("content")
    return content if isinstance(content, str) else "\n".join(strings_of(content))


def last_tool_result(request):
    """The text of the last tool result in the conversation a request carries."""
    texts = [result_text(block) for message in request.get("messages", [])
             if isinstance(message.get("content"), list)
             for block in message["content"]
             if isinstance(block, dict) and block.get("type") == "tool_result"]
    return texts[-1] if texts else None


class World:
    def __init__(self, options, name, broken=False):
        self.options = options
        self.root = tempfile.mkdtemp(prefix=f"vesk-host-{name}-")
        self.home = os.path.join(self.root, "home")
        self.repo = os.path.join(self.root, "repo")
        self.state = os.path.join(self.root, "state")
        self.bin = os.path.join(self.root, "bin")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.home, self.repo, self.state, self.bin, self.tmp):
            os.makedirs(d)
        self.state_override = True
        vesk = os.path.join(self.bin, "vesk")
        if broken:
            with open(vesk, "w", encoding="utf-8") as f:
                f.write(BROKEN_WRAPPER.replace("{vesk}", options.vesk))
            os.chmod(vesk, 0o755)
        else:
            os.symlink(options.vesk, vesk)
        self.run(["git", "init", "-q", "-b", "main", "."])

    def close(self):
        if self.options.keep:
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def env(self):
        # A sanitizer build's settings reach the vesk that the host runs.
        sanitizers = {k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}
        env = sanitizers | {
            "PATH": f"{self.bin}:/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "LANG": "C.UTF-8",
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_AUTHOR_NAME": "Test", "GIT_AUTHOR_EMAIL": "test@example.com",
            "GIT_COMMITTER_NAME": "Test", "GIT_COMMITTER_EMAIL": "test@example.com",
        }
        if self.state_override:
            env["VESK_STATE_DIR"] = self.state
        return env

    def use_default_state(self):
        """Leaves VESK_STATE_DIR unset, as a user who followed the docs has it: the state roots
        lie under the world's HOME, one per directory."""
        self.state_override = False
        self.state = os.path.join(self.home, ".local/state/vesk")

    def path(self, p):
        return p if os.path.isabs(p) else os.path.join(self.repo, p)

    def write(self, p, text):
        full = self.path(p)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def write_user_config(self, name, text):
        self.write(os.path.join(self.home, ".config/vesk", name), text)

    def run(self, argv):
        done = subprocess.run(argv, cwd=self.repo, env=self.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=VESK_DEADLINE_SECONDS)
        return done

    def vesk(self, *args):
        """Runs vesk from the world's PATH as a person at the repository would; it must succeed."""
        done = self.run(["vesk", *args])
        check(done.returncode == 0, f"`vesk {' '.join(args)}` failed (exit {done.returncode}): {done.stderr}")
        return done

    def init(self):
        self.vesk("init")
        check(os.path.isfile(self.path(".claude/settings.local.json")),
              "`vesk init` wrote no .claude/settings.local.json")

    def status(self, session_id):
        return json.loads(self.vesk("status", "--session", session_id).stdout)

    def session_dir(self, session_id):
        """The state directory of one session (the state root holds one folder per clone)."""
        found = []
        for dirpath, dirnames, _ in os.walk(self.state):
            if os.path.basename(dirpath) == session_id:
                found.append(dirpath)
        check(len(found) == 1, f"expected one state folder for session {session_id}, found {found}")
        return found[0]

    def host(self, prompt, turns, session_id=None, resume=False, cwd=None):
        """Runs one headless host invocation against a fresh scripted model server, started in
        the repository or in `cwd`."""
        claude = self.options.claude
        session_id = session_id or str(uuid.uuid4())
        server = ModelServer(turns, os.path.join(self.root, f"requests-{session_id}.jsonl")).start()
        argv = [claude, "-p", prompt, "--output-format", "stream-json", "--verbose",
                "--include-hook-events", "--allowedTools", "Bash"]
        argv += ["--resume", session_id] if resume else ["--session-id", session_id]
        env = self.env()
        env.update(HOST_QUIET_ENV)
        env.update({"ANTHROPIC_BASE_URL": server.base_url, "ANTHROPIC_API_KEY": "sk-ant-test-dummy"})
        try:
            proc = subprocess.Popen(argv, cwd=cwd or self.repo, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    start_new_session=True)
        except OSError as e:
            server.stop()
            raise Failure(f"cannot start the host {claude}: {e}")
        try:
            out, err = proc.communicate(timeout=HOST_DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            server.stop()
            raise Failure(f"the host did not finish within {HOST_DEADLINE_SECONDS} s; its process group "
                          f"was killed. Its last output:\n{out[-3000:]}\n{err[-3000:]}")
        finally:
            # Whatever the host left running in its group (a shell, a hook) ends with it.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        server.stop()
        events = []
        for line in out.splitlines():
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
        run = HostRun(session_id, events, server.main_requests(), proc.returncode, err)
        check(events, f"the host printed no stream events (exit {proc.returncode}):\n{err[-3000:]}")
        check(proc.returncode == 0, f"the host failed:\n{run.describe()}")
        init = next((e for e in events if e.get("type") == "system" and e.get("subtype") == "init"), {})
        check(init.get("analytics_disabled") is True,
              f"the host did not switch its analytics off: {init.get('analytics_disabled')!r}")
        ids = {e.get("session_id") for e in events if e.get("session_id")}
        check(ids == {session_id}, f"the host ran under session ids {ids}, not {session_id}")
        return run


def bash(command):
    return {"name": "Bash", "input": {"command": command, "description": "scripted step"}}


def expect_in(run, index, text, times=1):
    check(index < len(run.requests), f"the model got {len(run.requests)} request(s), not {index + 1}:\n"
          + run.describe())
    found = occurrences(run.requests[index]["body"], text)
    check(found == times, f"model request {index + 1} carries {text!r} {found} time(s), not {times}:\n"
          + run.describe())


def expect_hook(run, event_name, exit_codes):
    got = [h.get("exit_code") for h in run.hooks(event_name)]
    check(got == exit_codes, f"the {event_name} hooks exited {got}, not {exit_codes}:\n" + run.describe())


# --- scenarios -------------------------------------------------------------------------

SECTION_BODY = "SECTION-BODY name things after the product."
PROMPT_REMINDER = "PROMPT-REMINDER keep each change small."
TOOL_REMINDER = "TOOL-REMINDER run the tests before saying it works."


def scenario_start_prompt(world):
    """Session start and the first prompt: the section and the prompt's reminder reach the model."""
    world.write(".vesk/vesk.yml", "sections:\n  - name: conventions\n    file: conventions.md\n"
                "reminders:\n  - name: per-prompt\n    every: { prompts: 1 }\n"
                f"    text: {PROMPT_REMINDER}\n")
    world.write(".vesk/conventions.md", SECTION_BODY + "\n")
    world.init()
    run = world.host("Say hello.", [{"text": "Hello."}])
    expect_hook(run, "SessionStart", [0])
    expect_hook(run, "UserPromptSubmit", [0])
    check(len(run.requests) == 1, f"expected one model request:\n{run.describe()}")
    expect_in(run, 0, f"[vesk:conventions]\n{SECTION_BODY}")
    expect_in(run, 0, f"[vesk:per-prompt] {PROMPT_REMINDER}")
    status = world.status(run.session_id)
    check(status["prompts"] == 1 and status["tool_calls"] == 0, f"status after one prompt: {status}")


def scenario_tool_calls(world):
    """A Bash call and a failing one count once each; the reminder armed by them comes after the batch."""
    world.write(".vesk/vesk.yml", "reminders:\n  - name: after-two\n    every: { tool_calls: 2 }\n"
                f"    text: {TOOL_REMINDER}\n")
    world.init()
    run = world.host("Write a file, then run a failing command.", [
        {"text": "Writing.", "tools": [bash("echo written > written.txt")]},
        {"tools": [bash("echo failing >&2; exit 3")]},
        {"text": "Finished."},
    ])
    expect_hook(run, "PostToolUse", [0])
    expect_hook(run, "PostToolUseFailure", [0])
    expect_hook(run, "PostToolBatch", [0, 0])
    check(os.path.isfile(world.path("written.txt")), "the first Bash call did not run")
    status = world.status(run.session_id)
    check(status["tool_calls"] == 2, f"two tool calls should count 2: {status}")
    check(status["pending"] == [], f"the reminder should have been delivered: {status}")
    expect_in(run, 1, TOOL_REMINDER, 0)
    expect_in(run, 2, f"[vesk:after-two] {TOOL_REMINDER}")


GUARD_MESSAGE = "GUARD-MESSAGE forbidden files are not to be created."


def scenario_guards(world):
    """A user guard and the built-in guard refuse; `vesk allow` lets exactly one call through."""
    world.write_user_config("vesk.yml", "guards:\n  - name: no-forbidden\n    tool: Bash\n"
                            f"    matches: 'touch forbidden'\n    message: '{GUARD_MESSAGE}'\n")
    world.init()
    session_id = str(uuid.uuid4())
    run = world.host("Create the forbidden file.", [
        {"tools": [bash("touch forbidden-1")]},
        {"tools": [bash("vesk allow no-forbidden")]},
        {"tools": [bash("touch forbidden-1")]},
        {"text": "I could not."},
    ], session_id=session_id)
    expect_hook(run, "PreToolUse", [2, 2, 2])
    check(len(run.requests) == 4, f"expected four model requests:\n{run.describe()}")
    results = [last_tool_result(run.requests[i]["body"]) for i in (1, 2, 3)]
    for i in (0, 2):
        check("refused by the guard `no-forbidden`" in (results[i] or "") and GUARD_MESSAGE in results[i],
              f"the model saw tool result {i + 1} as {results[i]!r}, not the user guard's refusal")
    check("refused by the guard `vesk-privileged`" in (results[1] or ""),
          f"the model saw the agent's `vesk allow` end as {results[1]!r}, not the built-in guard's refusal")
    check(not os.path.exists(world.path("forbidden-1")), "a refused `touch` ran anyway")
    check(not os.path.isdir(os.path.join(world.session_dir(session_id), "allow"))
          or not os.listdir(os.path.join(world.session_dir(session_id), "allow")),
          "the agent's refused `vesk allow` left a grant")

    world.vesk("allow", "no-forbidden", "--session", session_id)
    run = world.host("Try again.", [
        {"tools": [bash("touch forbidden-2")]},
        {"tools": [bash("touch forbidden-3")]},
        {"text": "One went through."},
    ], session_id=session_id, resume=True)
    expect_hook(run, "PreToolUse", [0, 2])
    allowed = run.hooks("PreToolUse")[0].get("stderr", "")
    check("Allowed once by the user" in allowed, f"the allowed call did not say so: {allowed!r}")
    check(os.path.exists(world.path("forbidden-2")), "the allowed call did not run")
    check(not os.path.exists(world.path("forbidden-3")), "a second call went through on one allowance")


HOLD_TEXT = "HOLD-TEXT the checklist is not done yet."


def scenario_stop_hold(world):
    """A hold refuses the first stop, the host goes on with its text; the next stop passes."""
    world.init()
    run = world.host("Finish the work.", [
        {"tools": [bash(f"vesk remind '{HOLD_TEXT}' --at stop --times 1")]},
        {"text": "I am done."},
        {"text": "Now the checklist is done."},
    ])
    expect_hook(run, "Stop", [2, 0])
    refusal = run.hooks("Stop")[0].get("stderr", "")
    check("held by `hold`" in refusal and HOLD_TEXT in refusal, f"the stop refusal reads {refusal!r}")
    check(len(run.requests) == 3, f"the host should go on after the refused stop:\n{run.describe()}")
    expect_in(run, 1, HOLD_TEXT, 1)  # the agent's own command line only
    expect_in(run, 2, HOLD_TEXT, 2)  # and the refusal the host passed on
    holds = os.path.join(world.session_dir(run.session_id), "holds")
    check(not os.path.isdir(holds) or not os.listdir(holds), f"the hold is still there: {os.listdir(holds)}")


STOP_NOTE = "STOP-NOTE the branch has unpushed commits."


def scenario_stop_context(world):
    """Text delivered at a stop that goes through reaches the model, which answers once more."""
    world.write_user_config("handlers.yml", "handlers:\n  - name: stop-note\n    events: [stop]\n"
                            f"    every: {{ prompts: 1 }}\n    command: [/bin/echo, '{STOP_NOTE}']\n")
    world.init()
    world.vesk("trust")
    run = world.host("Wrap up.", [{"text": "Wrapped up."}, {"text": "Noted."}])
    expect_hook(run, "Stop", [0, 0])
    check(len(run.requests) == 2, f"the host should answer the stop's context with one more request:\n"
          + run.describe())
    expect_in(run, 1, f"[vesk:handler:stop-note]\n{STOP_NOTE}")


ONESHOT_TEXT = "ONESHOT-TEXT look at the log once more."


def scenario_oneshot(world):
    """The agent schedules a one-shot from its own shell through the host's session variable."""
    world.init()
    run = world.host("Remind yourself.", [
        {"tools": [bash(f"test -n \"$CLAUDE_CODE_SESSION_ID\" && vesk remind '{ONESHOT_TEXT}' --after 1")]},
        {"tools": [bash("true")]},
        {"text": "Reminded."},
    ])
    status = world.status(run.session_id)
    check(status["oneshots"] == [{"at": 1, "fired": True, "id": "r1"}],
          f"the one-shot was not scheduled for this session and fired: {status}")
    delivered = f"[vesk:remind] {ONESHOT_TEXT}"
    expect_in(run, 0, delivered, 0)
    expect_in(run, 1, delivered, 1)
    expect_in(run, 2, delivered, 1)  # delivered once: only the earlier delivery is in the history


def scenario_compaction(world):
    """After a compaction the host starts the session again as "compact", and the one-shot returns."""
    world.init()
    session_id = str(uuid.uuid4())
    world.host("Remind yourself.", [{"tools": [bash(f"vesk remind '{ONESHOT_TEXT}' --after 0")]},
                                    {"text": "Reminded."}], session_id=session_id)
    delivered = f"[vesk:remind] {ONESHOT_TEXT}"
    run = world.host("/compact", [{"text": "<summary>The agent set itself a reminder.</summary>"}],
                     session_id=session_id, resume=True)
    compact = [h for h in run.hooks("SessionStart") if h.get("hook_name") == "SessionStart:compact"]
    check(len(compact) == 1 and compact[0].get("exit_code") == 0 and ONESHOT_TEXT in compact[0].get("stdout", ""),
          f"the compaction's session start did not deliver the one-shot again:\n{run.describe()}")
    run = world.host("Go on.", [{"text": "Going on."}], session_id=session_id, resume=True)
    expect_in(run, 0, delivered)  # the compaction replaced the first delivery by the summary


def scenario_parallel(world):
    """Parallel tool calls make one batch and one delivery."""
    world.write(".vesk/vesk.yml", "reminders:\n  - name: every-call\n    every: { tool_calls: 1 }\n"
                f"    text: {TOOL_REMINDER}\n")
    world.init()
    run = world.host("Look at two things at once.", [
        {"tools": [bash("echo one"), bash("echo two"), bash("echo three")]},
        {"text": "Seen."},
    ])
    expect_hook(run, "PostToolUse", [0, 0, 0])
    expect_hook(run, "PostToolBatch", [0])
    status = world.status(run.session_id)
    check(status["tool_calls"] == 3, f"three calls should count 3: {status}")
    expect_in(run, 1, f"[vesk:every-call] {TOOL_REMINDER}", 1)
    log = world.vesk("log", "--session", run.session_id)
    batches = [line for line in log.stdout.splitlines() if line.startswith("tool_batch")]
    check(len(batches) == 1, f"expected one tool_batch delivery in the log:\n{log.stdout}")


def scenario_cd_sub(world):
    """The agent's `cd sub` keeps the session: the hold, the grant and the repository's reminder
    still act from there, and one state root holds the session."""
    world.use_default_state()
    world.write(".vesk/vesk.yml", "reminders:\n  - name: after-two\n    every: { tool_calls: 2 }\n"
                f"    text: {TOOL_REMINDER}\n")
    world.write_user_config("vesk.yml", "guards:\n  - name: no-forbidden\n    tool: Bash\n"
                            f"    matches: 'touch forbidden'\n    message: '{GUARD_MESSAGE}'\n")
    os.makedirs(world.path("sub"))
    world.init()
    session_id = str(uuid.uuid4())
    run = world.host("Work in the sub folder.", [
        {"tools": [bash(f"vesk remind '{HOLD_TEXT}' --at stop --times 1")]},
        {"tools": [bash("cd sub && pwd")]},
        {"tools": [bash("touch forbidden-1")]},
        {"text": "I am done."},
        {"text": "Now the checklist is done."},
    ], session_id=session_id)
    # Two tool calls arm the repository's reminder; the batch that delivers it runs in `sub`.
    expect_in(run, 2, f"[vesk:after-two] {TOOL_REMINDER}")
    check(GUARD_MESSAGE in (last_tool_result(run.requests[3]["body"]) or ""),
          f"the call after the `cd` was not refused by the guard:\n{run.describe()}")
    expect_hook(run, "Stop", [2, 0])
    refusal = run.hooks("Stop")[0].get("stderr", "")
    check(HOLD_TEXT in refusal, f"the stop after the `cd` was not held: {refusal!r}")

    # The user grants one call from the repository; the agent goes back into `sub`, where the
    # grant lets exactly one call through, and holds its own stop from there.
    world.vesk("allow", "no-forbidden", "--session", session_id)
    hold = "SUB-HOLD the notes are not written yet."
    run = world.host("Go on in the sub folder.", [
        {"tools": [bash("cd sub")]},
        {"tools": [bash("touch forbidden-2")]},
        {"tools": [bash("touch forbidden-3")]},
        {"tools": [bash(f"test -n \"$CLAUDE_CODE_SESSION_ID\" && vesk remind '{hold}' --at stop --times 1")]},
        {"text": "I am done."},
        {"text": "Now the notes are written."},
    ], session_id=session_id, resume=True)
    expect_hook(run, "PreToolUse", [0, 0, 2, 0])
    allowed = run.hooks("PreToolUse")[1].get("stderr", "")
    check("Allowed once by the user" in allowed, f"the granted call did not say so: {allowed!r}")
    check(os.path.exists(world.path("sub/forbidden-2")), "the granted call did not run in `sub`")
    check(not os.path.exists(world.path("sub/forbidden-3")), "a second call went through on one grant")
    expect_hook(run, "Stop", [2, 0])
    check(hold in run.hooks("Stop")[0].get("stderr", ""), f"the agent's hold from `sub` did not hold:\n"
          + run.describe())

    roots = sorted(r for r in os.listdir(world.state) if r != "sessions")  # "sessions": where each ran
    check(len(roots) == 1, f"the session is split over the state roots {roots}")
    check(os.listdir(os.path.join(world.state, roots[0])) == [session_id],
          f"the state root holds {os.listdir(os.path.join(world.state, roots[0]))}, not the session alone")
    status = world.status(session_id)
    check(status["prompts"] == 2, f"the session's two prompts are not both in its state: {status}")


def scenario_resume_sub(world):
    """A session resumed from a folder below where it ran keeps its standing hold and its
    repository's reminder, and the hook says where its state lies."""
    world.use_default_state()
    world.write(".vesk/vesk.yml", "reminders:\n  - name: per-prompt\n    every: { prompts: 1 }\n"
                f"    text: {PROMPT_REMINDER}\n")
    os.makedirs(world.path("sub"))
    world.init()
    session_id = str(uuid.uuid4())
    run = world.host("Start here.", [{"text": "Started."}], session_id=session_id)
    expect_in(run, 0, f"[vesk:per-prompt] {PROMPT_REMINDER}")
    world.vesk("remind", HOLD_TEXT, "--at", "stop", "--times", "1", "--session", session_id)

    run = world.host("Go on from the sub folder.", [{"text": "I am done."}, {"text": "Now it is done."}],
                     session_id=session_id, resume=True, cwd=world.path("sub"))
    resumed = [h for h in run.hooks("SessionStart") if h.get("hook_name") == "SessionStart:resume"]
    check(len(resumed) == 1 and f"state lies under {world.repo}" in resumed[0].get("stderr", ""),
          f"the resumed session did not say where its state lies:\n{run.describe()}")
    expect_in(run, 0, f"[vesk:per-prompt] {PROMPT_REMINDER}", 2)  # the first prompt's and this one's
    expect_hook(run, "Stop", [2, 0])
    check(HOLD_TEXT in run.hooks("Stop")[0].get("stderr", ""), f"the standing hold did not hold:\n{run.describe()}")
    roots = [r for r in os.listdir(world.state) if r != "sessions"]  # "sessions": where each ran
    check(len(roots) == 1 and os.listdir(os.path.join(world.state, roots[0])) == [session_id],
          f"the session is not alone in one state root: {roots}")


def scenario_cd_up(world):
    """A session started in a package: the agent's `cd ..` leaves the package, and from there
    both its `vesk remind ... --at stop` and the user's `!vesk allow` reach the session, which
    says where it runs."""
    world.use_default_state()
    world.write(".vesk/vesk.yml", "reminders:\n  - name: root-prompt\n    every: { prompts: 1 }\n"
                "    text: ROOT-REMINDER the repository root speaking.\n")
    world.write("pkg/.vesk/vesk.yml", "reminders:\n  - name: per-prompt\n    every: { prompts: 1 }\n"
                f"    text: {PROMPT_REMINDER}\n")
    world.write_user_config("vesk.yml", "guards:\n  - name: no-forbidden\n    tool: Bash\n"
                            f"    matches: 'touch forbidden'\n    message: '{GUARD_MESSAGE}'\n")
    world.init()
    package = world.path("pkg")
    session_id = str(uuid.uuid4())
    elsewhere = f"runs in {package}, which is not this directory"
    run = world.host("Hold your stop from the repository root.", [
        {"tools": [bash(f"cd .. && pwd && test -n \"$CLAUDE_CODE_SESSION_ID\" && "
                        f"vesk remind '{HOLD_TEXT}' --at stop --times 1")]},
        {"text": "I am done."},
        {"text": "Now the checklist is done."},
    ], session_id=session_id, cwd=package)
    expect_in(run, 0, f"[vesk:per-prompt] {PROMPT_REMINDER}")
    expect_in(run, 0, "ROOT-REMINDER", 0)
    result = last_tool_result(run.requests[1]["body"]) or ""
    check(f"{world.repo}\n" in result and "holding the stop as `hold`" in result and elsewhere in result,
          f"the agent's `vesk remind` at the root did not reach the session and say where it runs: {result!r}")
    expect_hook(run, "Stop", [2, 0])
    check(HOLD_TEXT in run.hooks("Stop")[0].get("stderr", ""), f"the hold set from the root did not hold:\n"
          + run.describe())

    # `!vesk allow` runs in the agent's shell: at the root now, with the host's session
    # variable and no CLAUDE_PROJECT_DIR.
    env = world.env()
    env["CLAUDE_CODE_SESSION_ID"] = session_id
    done = subprocess.run(["vesk", "allow", "no-forbidden"], cwd=world.repo, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=VESK_DEADLINE_SECONDS)
    check(done.returncode == 0 and "allowed, once" in done.stdout and elsewhere in done.stderr,
          f"`!vesk allow` at the root failed or did not say where the session runs "
          f"(exit {done.returncode}): {done.stdout!r} {done.stderr!r}")
    run = world.host("Try it from the root.", [
        {"tools": [bash("cd .. && touch forbidden-1")]},
        {"tools": [bash("cd .. && touch forbidden-2")]},
        {"text": "One went through."},
    ], session_id=session_id, resume=True, cwd=package)
    expect_hook(run, "PreToolUse", [0, 2])
    check("Allowed once by the user" in run.hooks("PreToolUse")[0].get("stderr", ""),
          f"the allowed call did not say so:\n{run.describe()}")
    check(os.path.exists(world.path("forbidden-1")), "the allowed call did not run at the root")
    check(not os.path.exists(world.path("forbidden-2")), "a second call went through on one allowance")

    roots = [r for r in os.listdir(world.state) if r != "sessions"]
    check(len(roots) == 1 and os.listdir(os.path.join(world.state, roots[0])) == [session_id],
          f"the session is not alone in one state root: {roots}")
    status = world.status(session_id)
    check(status["prompts"] == 2, f"the session's two prompts are not both in its state: {status}")


# The contract checks that a broken vesk must fail: the answers (dropped by the
# wrapper) and the refusals (exit 2 turned into 1).
CONTRACT_CHECKS = ["start_prompt", "guards", "stop_hold"]


def scenario_broken_contract(options):
    """A vesk that drops its answers and turns exit 2 into 1 fails the checks above."""
    for name in CONTRACT_CHECKS:
        world = World(options, f"broken-{name}", broken=True)
        try:
            SCENARIOS[name](world)
        except Failure as e:
            print(f"ok: `{name}` detects the broken vesk: {str(e).splitlines()[0]}")
            continue
        finally:
            world.close()
        raise Failure(f"`{name}` passed with a vesk that drops its answers and turns exit 2 into 1")


SCENARIOS = {
    "start_prompt": scenario_start_prompt,
    "tool_calls": scenario_tool_calls,
    "guards": scenario_guards,
    "stop_hold": scenario_stop_hold,
    "stop_context": scenario_stop_context,
    "oneshot": scenario_oneshot,
    "parallel": scenario_parallel,
    "compaction": scenario_compaction,
    "cd_sub": scenario_cd_sub,
    "resume_sub": scenario_resume_sub,
    "cd_up": scenario_cd_up,
}
ALL_SCENARIOS = [*SCENARIOS, "broken_contract"]


def pinned_host_version():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "claude-code.version"),
              encoding="utf-8") as f:
        return f.read().strip()


def check_host(claude):
    """The host is installed, starts, and is the pinned version."""
    pinned = pinned_host_version()
    check(os.path.isfile(claude) and os.access(claude, os.X_OK),
          f"the host is not installed at {claude}; run ./dev setup, which installs Claude Code "
          f"{pinned} there with npm")
    try:
        done = subprocess.run([claude, "--version"], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=VESK_DEADLINE_SECONDS,
                              env={"PATH": "/usr/local/bin:/usr/bin:/bin", **HOST_QUIET_ENV})
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Failure(f"the host {claude} does not start: {e}")
    check(done.returncode == 0, f"`{claude} --version` failed (exit {done.returncode}): {done.stderr}")
    check(done.stdout.split()[:1] == [pinned],
          f"the host at {claude} is {done.stdout.strip()!r}, not the pinned {pinned}; run ./dev setup")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vesk", help="the vesk executable under test")
    parser.add_argument("--claude", help="the pinned host's claude executable")
    parser.add_argument("--keep", action="store_true", help="leave the worlds on disk")
    parser.add_argument("--list", action="store_true", help="name the scenarios")
    parser.add_argument("scenario", nargs="?")
    options = parser.parse_args()
    if options.list:
        print("\n".join(ALL_SCENARIOS))
        return 0
    if options.scenario not in ALL_SCENARIOS or not options.vesk or not options.claude:
        parser.error(f"give --vesk, --claude and one of: {', '.join(ALL_SCENARIOS)}")
    options.vesk = os.path.abspath(options.vesk)
    options.claude = os.path.abspath(options.claude)
    started = time.monotonic()
    try:
        check(os.access(options.vesk, os.X_OK), f"no vesk executable at {options.vesk}")
        check_host(options.claude)
        enter_loopback_namespace()
        if options.scenario == "broken_contract":
            scenario_broken_contract(options)
        else:
            world = World(options, options.scenario)
            try:
                SCENARIOS[options.scenario](world)
            finally:
                world.close()
    except Skip as e:
        print(f"SKIP {options.scenario}: {e}", file=sys.stderr)
        return EXIT_SKIPPED
    except Failure as e:
        print(f"FAIL {options.scenario}: {e}", file=sys.stderr)
        return 1
    print(f"ok {options.scenario} ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
