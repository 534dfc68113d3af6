#!/usr/bin/env python3
"""Runs the examples of README.md against a built tree, so that the README cannot drift from the program.

An example is a fenced block whose info string holds the word "example" (```sh example); its commands
run in order in one bash (-e, -u, pipefail), from a folder of their own in which bin/ and samples/
lead to the tree under test's (as in build/release after `make run`), with a home folder of their own (so the data folder
is fresh) and a private virtual X server for the examples that open a window. The examples share that
folder, so one may use what an earlier one wrote. A fenced block whose info string holds "output"
(```text output) shows what the example before it prints: each of its lines must be found in that
example's output, "..." standing for any text.

The README's table of options (the rows that start with an option, "| `-name` | argument | ...") is
held to the program too: every option in it is accepted, takes an argument exactly when the table
gives one, and every option of the program's usage text is in the table.

Usage: check-readme-examples.py <README.md> <build folder> [<shader cache folder>]
A shader cache folder, when it exists, is copied into the data folder first (the tests' warm cache).
Exit code 0 when every example passed, 1 when one failed, 77 when no virtual X server is installed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

EXAMPLE_TIMEOUT_SECONDS = 300
SKIPPED = 77


def read_blocks(readme):
    """The README's examples in order: (line number, commands, expected output lines)."""
    examples = []
    block = None
    with open(readme, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = re.match(r"^(\s*)```(.*)$", line.rstrip("\n"))
            if block is None:
                if fence:
                    words = fence.group(2).split()
                    block = {"line": number, "words": words, "indent": len(fence.group(1)), "text": []}
                continue
            if fence and not fence.group(2).strip():
                if "example" in block["words"]:
                    examples.append({"line": block["line"], "commands": "".join(block["text"]), "output": []})
                elif "output" in block["words"]:
                    if not examples:
                        sys.exit(f"{readme}:{block['line']}: an output block with no example before it")
                    examples[-1]["output"] += [l.strip() for l in block["text"] if l.strip()]
                block = None
                continue
            block["text"].append(line[block["indent"]:] if line[: block["indent"]].isspace() else line)
    if block is not None:
        sys.exit(f"{readme}:{block['line']}: a fenced block that is never closed")
    return examples


def read_options_table(readme):
    """The options of the README's table: {option: takes an argument}."""
    options = {}
    with open(readme, encoding="utf-8") as f:
        for line in f:
            row = re.match(r"^\|\s*`(-[^`]*)`\s*\|([^|]*)\|", line)
            if row:
                options[row.group(1)] = bool(row.group(2).strip())
    return options


def check_options_table(readme, runner, env):
    """Problems between the README's options table and the program, as texts."""
    def run(args):
        result = subprocess.run([runner] + args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, timeout=60)
        return result.stdout.decode(errors="replace")

    table = read_options_table(readme)
    if not table:
        return ["the README has no table of options"]
    problems = []
    for option, takes_argument in table.items():
        # An option without a value ends the scan at "-version"; one with a value takes "-version" as
        # its value instead. Nothing is created: the run ends in the command line either way.
        output = run([option, "-version"])
        if f"Unknown parameter: '{option}'" in output:
            problems.append(f"{option} is in the table, but the program does not know it")
        elif option != "--" and ("GS Runner Version" in output) == takes_argument:
            problems.append(f"{option} " + ("takes no argument, but the table gives one" if takes_argument else
                "takes an argument, but the table gives none"))
    for option in re.findall(r"^\s+(-[a-z-]*)\b", run(["-help"]), re.MULTILINE):
        if option not in table:
            problems.append(f"{option} is in the program's usage text, but not in the table")
    return problems


def output_has(output_lines, expected):
    pattern = re.compile(".*".join(re.escape(part) for part in expected.split("...")))
    return any(pattern.search(line) for line in output_lines)


def start_x_server(work):
    """A private Xvfb on a display it picks itself; (process, display) or (None, None)."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        return None, None
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "wb"))
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            c = pipe.read(1)
            if not c:
                break
            number += c
    if not number.strip().isdigit():
        server.terminate()
        server.wait()
        return None, None
    return server, ":" + number.strip().decode()


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: check-readme-examples.py <README.md> <build folder> [<shader cache folder>]", file=sys.stderr)
        return 2
    readme = os.path.abspath(sys.argv[1])
    build = os.path.abspath(sys.argv[2])
    cache = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None

    examples = read_blocks(readme)
    if not examples:
        print(f"No examples in {readme}", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="gsr_readme_")
    server = None
    try:
        server, display = start_x_server(work)
        if not server:
            print("No virtual X server (Xvfb) could be started: the examples are skipped.")
            return SKIPPED

        run = os.path.join(work, "run")
        home = os.path.join(work, "home")
        os.makedirs(run)
        os.makedirs(home)
        for name in ("bin", "samples"):
            os.symlink(os.path.join(build, name), os.path.join(run, name))
        if cache and os.path.isdir(cache):
            shutil.copytree(cache, os.path.join(home, "Documents", "KORVU", "cache"))

        env = dict(os.environ)
        for name in ("KORVU_NOCONSOLE", "XDG_CONFIG_HOME", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update({"HOME": home, "DISPLAY": display})
        # The software GPU drivers' rasteriser threads are capped, as in the other tests.
        env.setdefault("LP_NUM_THREADS", "2")

        failed = 0
        problems = check_options_table(readme, os.path.join(build, "bin", "gsrunner"), env)
        for problem in problems:
            print(f"{os.path.basename(readme)}: the options table: {problem}")
        if not problems:
            print(f"{os.path.basename(readme)}: the options table matches the program")
        failed += len(problems)

        for example in examples:
            where = f"{os.path.basename(readme)}:{example['line']}"
            start = time.monotonic()
            # In a process group of its own: what the example leaves running is ended with it.
            shell = subprocess.Popen(["bash", "-euo", "pipefail", "-c", example["commands"]], cwd=run, env=env,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                data, _ = shell.communicate(timeout=EXAMPLE_TIMEOUT_SECONDS)
                status = shell.returncode
            except subprocess.TimeoutExpired:
                os.killpg(shell.pid, signal.SIGKILL)
                data, _ = shell.communicate()
                status = f"a time-out after {EXAMPLE_TIMEOUT_SECONDS} s"
            try:
                os.killpg(shell.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            output = data.decode(errors="replace")
            seconds = time.monotonic() - start
            lines = output.splitlines()
            missing = [e for e in example["output"] if not output_has(lines, e)]
            if status == 0 and not missing:
                print(f"{where}: passed in {seconds:.1f} s")
                continue
            failed += 1
            reason = "its output" if status == 0 else (status if isinstance(status, str) else f"exit code {status}")
            print(f"{where}: FAILED ({reason}, {seconds:.1f} s)")
            print("  the example:")
            print("".join("    " + l + "\n" for l in example["commands"].splitlines()), end="")
            for m in missing:
                print(f"  not in its output: {m}")
            print("  its output (last 60 lines):")
            print("".join("    " + l + "\n" for l in lines[-60:]), end="")
        print(f"{len(examples) - (failed - len(problems))} of {len(examples)} examples passed")
        return 1 if failed else 0
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
