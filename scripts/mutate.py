#!/usr/bin/env python3
"""Mutation pass over the libraries: puts one small realistic bug at a time
into a .cpp file of the named folders, rebuilds incrementally, runs the
tests, and counts the mutants the tests kill and the ones that survive.

  scripts/mutate.py [-a] [-j JOBS] [-t SECONDS] [-s SOURCE] [-w WORKDIR] [-l LIMIT] [FOLDER...]

Mutations, by class: a comparison (< <-> <=, > <-> >=, == <-> !=), a logical
operator (&& <-> ||), an integer constant plus or minus one, and a statement
line deleted (a check's return, an assignment, a call). A mutant that does
not compile counts apart. The report gives the counts per folder and per
class, and lists every survivor as file:line and the mutation.

A mutant of the file-replacement code may replace what it must refuse, such
as /dev/null, which the tests name as an output. So the tests of a mutant
run in a mount namespace of their own whose /dev holds fresh device nodes:
that needs root and unshare, and without them common/ is not mutated.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time

SANITIZERS = "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# A private /dev for the tests: what a mutant replaces there is gone with it.
PRIVATE_DEV = (
    "mount -t tmpfs -o mode=755 tmpfs /dev && "
    "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 && "
    "mknod -m 666 /dev/full c 1 7 && mknod -m 666 /dev/random c 1 8 && "
    "mknod -m 666 /dev/urandom c 1 9 && mknod -m 666 /dev/tty c 5 0 && "
    "ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin && "
    "ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr && "
    "mkdir /dev/shm && exec \"$@\"")
SANDBOX = os.geteuid() == 0 and shutil.which("unshare") is not None


def in_sandbox(command):
    if not SANDBOX:
        return command
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", PRIVATE_DEV, "sh"] + command

# The classes of the report.
COMPARISON = "comparison"
LOGICAL = "logical"
CONSTANT = "constant"
DELETION = "deletion"
CLASSES = (COMPARISON, LOGICAL, CONSTANT, DELETION)
SWAPS = [
    (r"(?<![<>=!])<=(?!=)", "<=", "<", COMPARISON),
    (r"(?<![<>=!-])>=(?!=)", ">=", ">", COMPARISON),
    (r"==", "==", "!=", COMPARISON),
    (r"!=", "!=", "==", COMPARISON),
    (r"&&", "&&", "||", LOGICAL),
    (r"\|\|", "||", "&&", LOGICAL),
]
# A bare < or > that compares: spaces on both sides keep templates, shifts,
# includes and -> out.
BARE = [(r"(?<=\s)<(?=\s)", "<", "<=", COMPARISON), (r"(?<=\s)>(?=\s)", ">", ">=", COMPARISON)]
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)(?![\w.'])")
DELETABLE = re.compile(r"^\s*(return\b[^;]*;|[\w>.\[\]()*&:+-]+\s*(=|\+=|-=|\+\+|--)[^;]*;|"
                       r"[\w:.>-]+\([^;]*\);|\+\+\w+;|--\w+;|continue;|break;)\s*$")


def strip_comment(line):
    # Keeps string literals from being mutated: only code outside quotes.
    code = line.split("//", 1)[0]
    return code


def outside_strings(code, start):
    return code[:start].count('"') % 2 == 0


def mutants_of(path, lines):
    found = []
    for number, line in enumerate(lines, 1):
        code = strip_comment(line)
        stripped = code.strip()
        if not stripped or stripped.startswith("#") or stripped.startswith("*"):
            continue
        if "printf" in code:
            continue  # message texts and their arguments
        for pattern, old, new, kind in SWAPS + BARE:
            for m in re.finditer(pattern, code):
                if not outside_strings(code, m.start()):
                    continue
                mutated = line[:m.start()] + new + line[m.end():]
                found.append((path, number, f"'{old}' -> '{new}' at col {m.start() + 1}", mutated, kind))
        for m in NUMBER.finditer(code):
            if not outside_strings(code, m.start()):
                continue
            text = m.group(1)
            value = int(text, 16) if text.lower().startswith("0x") else int(text, 8 if len(text) > 1 and text[0] == "0" else 10)
            for delta in (1, -1):
                if value + delta < 0:
                    continue
                new = hex(value + delta) if text.lower().startswith("0x") else (oct(value + delta).replace("0o", "0") if len(text) > 1 and text[0] == "0" else str(value + delta))
                mutated = line[:m.start()] + new + line[m.end():]
                found.append((path, number, f"{text} -> {new} at col {m.start() + 1}", mutated, CONSTANT))
        one_line_if = stripped.startswith("if (") and stripped.endswith(";")
        if DELETABLE.match(code) or one_line_if:
            indent = line[:len(line) - len(line.lstrip())]
            found.append((path, number, f"line deleted: {stripped}", indent + ";\n", DELETION))
    return found


def candidates(source, folders):
    result = []
    for folder in folders:
        base = os.path.join(source, folder)
        for name in sorted(os.listdir(base)):
            # The Windows files do not build here.
            if not name.endswith(".cpp") or name.startswith("windows_"):
                continue
            path = os.path.join(folder, name)
            with open(os.path.join(source, path), encoding="utf-8") as f:
                lines = f.readlines()
            result.extend(mutants_of(path, lines))
    return result


def run(command, cwd, log=None, seconds=None):
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=seconds, text=True, errors="replace")
    except subprocess.TimeoutExpired:
        return 124, "timeout"
    return done.returncode, done.stdout


def prepare(options, index):
    source, timeout = options.source, str(options.timeout)
    tree = os.path.join(options.work, f"tree{index}")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build", ".git"))
    build = os.path.join(tree, "build", "m")
    flags = ([f"-DCMAKE_CXX_FLAGS={SANITIZERS}", f"-DCMAKE_EXE_LINKER_FLAGS={SANITIZERS}"]
             if options.sanitize else [])
    code, out = run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=",
                     "-DCMAKE_CXX_COMPILER=g++", "-DIMAGE_TOOLS_BENCH=OFF"] + flags, tree)
    if code != 0:
        raise SystemExit(f"configure failed in {tree}:\n{out}")
    code, out = run(["ninja", "-C", build, "-j2"], tree)
    if code != 0:
        raise SystemExit(f"build failed in {tree}:\n{out}")
    code, out = run(in_sandbox(["ctest", "--test-dir", build, "--timeout", timeout, "-j2"]), tree)
    if code != 0:
        raise SystemExit(f"the unmutated tests fail in {tree}:\n{out[-3000:]}")
    return tree, build


def test_mutant(tree, build, mutant, timeout):
    path, number, _, mutated, _ = mutant
    target = os.path.join(tree, path)
    with open(target, encoding="utf-8") as f:
        original = f.readlines()
    changed = list(original)
    changed[number - 1] = mutated
    with open(target, "w", encoding="utf-8") as f:
        f.writelines(changed)
    try:
        code, _ = run(["ninja", "-C", build, "-j1"], tree, seconds=600)
        if code != 0:
            return "stillborn"
        code, out = run(in_sandbox(["ctest", "--test-dir", build, "--timeout", timeout,
                                    "--stop-on-failure", "-j2"]), tree, seconds=900)
        return "killed" if code != 0 else "survived"
    finally:
        with open(target, "w", encoding="utf-8") as f:
            f.writelines(original)


def parse_options():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Mutation pass over the libraries.")
    parser.add_argument("-j", dest="jobs", type=int, default=os.cpu_count(),
                        help="parallel workers, each with its own copy of the tree (default: cores)")
    parser.add_argument("-t", dest="timeout", type=int, default=10,
                        help="CTest timeout per test in seconds (default 10)")
    parser.add_argument("-s", dest="source", default=here,
                        help="source tree to mutate (default: this repository)")
    parser.add_argument("-w", dest="work", default=None,
                        help="scratch folder for the copies (default: build/mutate under the source)")
    parser.add_argument("-l", dest="limit", type=int, default=0,
                        help="at most this many mutants, spread evenly over the candidates")
    parser.add_argument("-a", dest="sanitize", action="store_true",
                        help="build with AddressSanitizer and UndefinedBehaviorSanitizer, so that "
                             "leaks and stray reads kill mutants too (slower)")
    parser.add_argument("folders", nargs="*", default=["d88", "xdf"], metavar="FOLDER",
                        help="d88, xdf or common (default: d88 xdf)")
    options = parser.parse_args()
    options.source = os.path.abspath(options.source)
    options.work = options.work or os.path.join(options.source, "build", "mutate")
    if not SANDBOX and "common" in options.folders:
        parser.error("mutating common/ needs root and unshare for a private /dev")
    return options


def print_counts(title, groups, results):
    print(f"{title:<11} {'mutants':>8} {'killed':>8} {'survived':>9} {'stillborn':>10}")
    for name, picked in groups:
        counts = {k: sum(1 for i in picked if results[i] == k)
                  for k in ("killed", "survived", "stillborn")}
        print(f"{name:<11} {len(picked):>8} {counts['killed']:>8} {counts['survived']:>9} "
              f"{counts['stillborn']:>10}")


def main():
    options = parse_options()
    jobs, limit, folders = options.jobs, options.limit, options.folders
    os.makedirs(options.work, exist_ok=True)
    all_mutants = candidates(options.source, folders)
    mutants = all_mutants
    if limit > 0 and len(all_mutants) > limit:
        step = len(all_mutants) / limit
        mutants = [all_mutants[int(i * step)] for i in range(limit)]
    print(f"{len(mutants)} mutants of {len(all_mutants)} candidates in {' '.join(folders)}, "
          f"{jobs} workers{', sanitizers' if options.sanitize else ''}", flush=True)
    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        trees = list(pool.map(lambda index: prepare(options, index), range(jobs)))
    print(f"trees ready after {time.time() - started:.0f} s", flush=True)
    free = list(trees)
    lock = threading.Lock()
    results = {}

    def one(index):
        with lock:
            tree, build = free.pop()
        try:
            results[index] = test_mutant(tree, build, mutants[index], str(options.timeout))
        finally:
            with lock:
                free.append((tree, build))
        done = len(results)
        if done % 50 == 0:
            print(f"  {done}/{len(mutants)} after {time.time() - started:.0f} s", flush=True)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, range(len(mutants))))

    print(f"\nfinished after {time.time() - started:.0f} s\n")
    print_counts("folder", [(folder, [i for i, m in enumerate(mutants) if m[0].startswith(folder + "/")])
                            for folder in folders], results)
    print()
    print_counts("class", [(kind, [i for i, m in enumerate(mutants) if m[4] == kind])
                           for kind in CLASSES], results)
    print("\nsurvivors:")
    for i, m in enumerate(mutants):
        if results[i] == "survived":
            print(f"  {m[0]}:{m[1]}: {m[4]}: {m[2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
