#!/usr/bin/env python3
"""Each module is compiled with the include folders of the modules it builds on and no others.

Reads the build's compile_commands.json. For every source of a module's target:
  1. every include folder of the source tree or the build tree on its command line belongs
     to the module itself or to a module it builds on (RULE below);
  2. from one command line of each target, a header of every module is preprocessed: the
     headers of the module and of the modules it builds on are found, the headers of every
     other module are not (a header not found is what makes a wrong-way include fail).
Tests, fuzzers and benchmarks are not checked: they see every folder.

usage: check_layers.py <build dir> <source dir>
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# Which modules each module builds on.
RULE = {
    "support": [],
    "JPEG_LS": ["support"],
    "archive": ["support", "JPEG_LS"],
    "database": ["support"],
    "engine": ["support", "JPEG_LS", "archive", "database"],
    "api": ["support", "JPEG_LS", "archive", "database", "engine"],
    "realtime": ["support", "database"],
}

# Object targets of the libraries and the module whose rule each follows. The gRPC data
# client is part of the engine; the real-time client compiles its copies of support and
# database sources with its own folders.
TARGETS = {
    "vdz_support": "support",
    "vdz_JPEG_LS": "JPEG_LS",
    "vdz_archive": "archive",
    "vdz_database": "database",
    "vdz_engine": "engine",
    "vdz_quorix": "engine",
    "vdz_api": "api",
    "vdz_rt_objects": "realtime",
}

# Targets that build on less than their module may: the headers they see.
NARROWER = {
    # The gRPC data client (engine/grpc) builds on support and database only.
    "vdz_quorix": ["support", "database"],
}


def inside(path, root):
    return path == root or path.startswith(root + os.sep)


def include_dirs(args, cwd):
    dirs = []
    it = iter(args)
    for a in it:
        if a in ("-I", "-isystem", "-iquote", "-idirafter"):
            dirs.append(next(it, ""))
        elif a.startswith("-I"):
            dirs.append(a[2:])
    return [os.path.normpath(os.path.join(cwd, d)) for d in dirs]


def folder_module(d, build, source):
    """The module an include folder belongs to, "" for a neutral build folder, None for a
    folder outside both trees, or the folder's first part when it is no module."""
    if inside(d, build):
        rel = os.path.relpath(d, build)
        first = rel.split(os.sep)[0]
        return first if first in RULE else ""
    if inside(d, source):
        return os.path.relpath(d, source).split(os.sep)[0]
    return None


def probe_headers(source):
    """One header per module whose file name no other module has."""
    names = {}
    for m in RULE:
        for dp, _, files in os.walk(os.path.join(source, m)):
            for f in files:
                if f.endswith(".h"):
                    names.setdefault(f, set()).add(m)
    probes = {}
    for m in RULE:
        unique = sorted(f for f, ms in names.items() if ms == {m})
        if not unique:
            sys.exit("no header of %s to probe with" % m)
        probes[m] = unique[0]
    return probes


def preprocess_command(args, cwd, src, probe):
    """The compile line of src, preprocessing probe instead, with no output or depfile."""
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif a in ("-c", "-MD", "-MMD"):
            pass
        elif os.path.normpath(os.path.join(cwd, a)) == src:
            pass
        else:
            out.append(a)
    return out + ["-E", "-o", os.devnull, probe]


def found(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True)
    # A header that is not found stops at the probe's own line; a header that is found may
    # still miss something of its own (an outside package this target does not link).
    return re.search(r"probe\.cpp:1:\d+: fatal error", r.stderr) is None


def main():
    build, source = (os.path.realpath(a) for a in sys.argv[1:3])
    db = os.path.join(build, "compile_commands.json")
    with open(db) as f:
        entries = json.load(f)
    failures = []
    first = {}
    seen = set()
    for e in entries:
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        out = args[args.index("-o") + 1] if "-o" in args[:-1] else ""
        m = re.search(r"CMakeFiles/([^/]+)\.dir/", out)
        if not m or m.group(1) not in TARGETS:
            continue
        target = m.group(1)
        owner = TARGETS[target]
        allowed = set(RULE[owner]) | {owner}
        seen.add(target)
        src = os.path.normpath(os.path.join(e["directory"], e["file"]))
        first.setdefault(target, (args, e["directory"], src))
        for d in include_dirs(args, e["directory"]):
            mod = folder_module(d, build, source)
            if mod is None or mod == "":
                continue
            if mod not in allowed:
                failures.append("%s compiles %s with %s on its include path (%s builds on %s)"
                                % (target, os.path.relpath(e["file"], source), d, owner,
                                   ", ".join(RULE[owner]) or "nothing"))
    for t in TARGETS:
        if t not in seen:
            failures.append("%s has no compile command in %s" % (t, db))

    probes = probe_headers(source)
    with tempfile.TemporaryDirectory() as tmp:
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for target, (args, cwd, src) in sorted(first.items()):
                for m, header in probes.items():
                    d = os.path.join(tmp, "%s-%s" % (target, m))
                    os.mkdir(d)
                    probe = os.path.join(d, "probe.cpp")
                    with open(probe, "w") as f:
                        f.write('#include "%s"\n' % header)
                    jobs[(target, m, header)] = pool.submit(
                        found, preprocess_command(args, cwd, src, probe), cwd)
        checked = 0
        for (target, m, header), job in sorted(jobs.items()):
            owner = TARGETS[target]
            sees = NARROWER.get(target, RULE[owner] + [owner])
            want = m in sees
            got = job.result()
            checked += 1
            if got != want:
                failures.append("%s: %s (%s) is %s, but %s should see %s" % (
                    target, header, m, "found" if got else "not found", target,
                    ", ".join(sees)))

    for f in failures:
        print("FAIL " + f)
    if failures:
        return 1
    print("%d targets, %d include probes: every module sees only the modules it builds on"
          % (len(seen), checked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
