#!/usr/bin/env python3
"""Kill -9 trials: each case runs one toolbox call through the script runner,
kills the process at a random point of the call, checks what is on disk, runs
the same call again to its end and checks once more.

After the kill: the source is whole (a copy's source unchanged; a move's
source either still whole where it was or whole at the destination), no
final name holds a partial item (a destination is absent, its old self, or
complete). After the call run again: the work is done exactly once, and no
temporary of ours is left in the folders the call touched.

Delays are drawn from a seeded generator, per case, over the time the call
takes when it is not killed (measured once per case), so a run can be
repeated. Quick by default (a few trials per case); IMAGEBATCH_FAULTS=full
runs 20 per case, IMAGEBATCH_FAULT_TRIALS=N any number, IMAGEBATCH_FAULT_SEED
another seed, IMAGEBATCH_FAULT_CASES=a,b only the cases named.

Cases across two file systems need a tmpfs mounted by this script (as root,
in a mount namespace of its own where possible); they are skipped, saying
why, where it cannot be mounted.
"""
import argparse
import hashlib
import os
import plistlib
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

FULL = os.environ.get("IMAGEBATCH_FAULTS", "quick") == "full"
TRIALS = int(os.environ.get("IMAGEBATCH_FAULT_TRIALS", "20" if FULL else "2"))
SEED = int(os.environ.get("IMAGEBATCH_FAULT_SEED", "20261219"))
ONLY = [c for c in os.environ.get("IMAGEBATCH_FAULT_CASES", "").split(",") if c]

CALL_LUA = r'''
local op, a, b = arg[1], arg[2], arg[3]
local function slurp(p) local f = assert(io.open(p, "rb")); local s = f:read("a"); f:close(); return s end
local fh = cNSFileHandling.new()
local text = (op == "text" or op == "plist") and slurp(b) or nil
io.stdout:write("go\n"); io.stdout:flush()
local r
if op == "copy" then r = cNSFileHandling.hCopyFileTo__(a, b)
elseif op == "move" then r = fh:hMoveFileTo__(a, b)
elseif op == "store" then r = cToolBox.hStoreFiles__(a, b)
elseif op == "store2" then r = cToolBox.hStoreFiles2__(a, b)
elseif op == "stagetemp" then r = cToolBox.hStoreTempFile__(a, b)
elseif op == "text" then fh:hWritHTMLFile__(a, text); r = "written"
elseif op == "plist" then fh:writeToPlist___(a, "changed", text); r = "written"
elseif op == "save" then r = tostring(cToolBox.new():hSaveDialogFile_(a))
end
io.stdout:write(tostring(r), "\n")
'''


class Failure(Exception):
    pass


# ---- what is on disk ----------------------------------------------------------

def digest(path):
    h = hashlib.blake2b(digest_size=16)
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def snapshot(path):
    """Every item at and below path: kind, mode, contents or link text. None when absent."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    out = {}

    def visit(p, rel, st):
        mode = stat.S_IMODE(st.st_mode)
        if stat.S_ISLNK(st.st_mode):
            out[rel] = ("link", os.readlink(p))
        elif stat.S_ISREG(st.st_mode):
            out[rel] = ("file", mode, st.st_size, digest(p))
        elif stat.S_ISDIR(st.st_mode):
            out[rel] = ("dir", mode)
            for name in sorted(os.listdir(p)):
                q = os.path.join(p, name)
                visit(q, rel + "/" + name, os.lstat(q))
        else:
            out[rel] = ("other",)
    visit(path, "", st)
    return out


def hidden_names(folder):
    try:
        return {n for n in os.listdir(folder) if n.startswith(".")}
    except FileNotFoundError:
        return set()


def hidden_below(path):
    """Hidden names anywhere inside a tree (a copied folder must hold none it did not have)."""
    found = []
    if os.path.isdir(path) and not os.path.islink(path):
        for root, dirs, files in os.walk(path):
            found += [os.path.join(root, n) for n in dirs + files if n.startswith(".")]
    return found


# ---- fixtures -------------------------------------------------------------------

def make_file(path, size, seed):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n
    os.chmod(path, 0o640)


def make_folder(path, seed, files=600, size=24 * 1024):
    rng = random.Random(seed)
    os.makedirs(path)
    for d in range(6):
        sub = os.path.join(path, "sub%d" % d)
        os.makedirs(os.path.join(sub, "deeper"))
        for k in range(files // 6):
            where = sub if k % 2 else os.path.join(sub, "deeper")
            with open(os.path.join(where, "f%03d.jpg" % k), "wb") as f:
                f.write(rng.randbytes(size))
    os.makedirs(os.path.join(path, "empty"))
    os.symlink("sub0/f001.jpg", os.path.join(path, "link"))


def remove(path):
    if os.path.islink(path) or os.path.isfile(path):
        os.unlink(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


def clone(src, dst):
    remove(dst)
    if os.path.isdir(src) and not os.path.islink(src):
        shutil.copytree(src, dst, symlinks=True)
    else:
        shutil.copy2(src, dst)


# ---- running the call -------------------------------------------------------------

class Runner:
    def __init__(self, runner, work):
        self.runner = runner
        self.work = work
        self.script = os.path.join(work, "call.lua")
        with open(self.script, "w") as f:
            f.write(CALL_LUA)
        self.home = os.path.join(work, "home")
        os.makedirs(os.path.join(self.home, ".var/app/imagebatch/Temp"), exist_ok=True)
        self.replay = os.path.join(work, "panels.replay")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": self.home,
            "XDG_DATA_HOME": self.home + "/.local/share", "XDG_CONFIG_HOME": self.home + "/.config",
            "XDG_CACHE_HOME": self.home + "/.cache", "DBUS_SESSION_BUS_ADDRESS": "disabled:", "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory", "IMAGEBATCH_PANELS": "replay", "IMAGEBATCH_PANEL_REPLAY": self.replay,
            "IMAGEBATCH_PANEL_LOG": os.path.join(work, "panels.log"),
        }
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                self.env[k] = os.environ[k]

    def start(self, op, a, b, replay=()):
        with open(self.replay, "w") as f:
            f.write("".join(line + "\n" for line in replay))
        self.errors = os.path.join(self.work, "call.err")
        with open(self.errors, "wb") as err:
            p = subprocess.Popen([self.runner, self.script, op, a, b or ""], stdout=subprocess.PIPE,
                                 stderr=err, env=self.env, cwd=self.work)
        if p.stdout.readline() != b"go\n":
            p.wait()
            raise Failure("the call did not start: %s" % self.error_text())
        return p

    def error_text(self):
        with open(self.errors, "rb") as f:
            return f.read().decode(errors="replace")[-2000:]

    def run(self, op, a, b, replay=()):
        """The call to its end: (answer, seconds from its start)."""
        p = self.start(op, a, b, replay)
        t0 = time.monotonic()
        out = p.stdout.read()  # through the buffer that already holds what followed "go"
        p.wait()
        took = time.monotonic() - t0
        if p.returncode != 0:
            raise Failure("the call ended with status %d: %s" % (p.returncode, self.error_text()))
        return out.decode().strip(), took

    def killed(self, op, a, b, delay, replay=()):
        """The call killed after `delay` seconds; True when it was still running then."""
        p = self.start(op, a, b, replay)
        time.sleep(delay)
        running = p.poll() is None
        p.send_signal(signal.SIGKILL)
        p.stdout.read()
        p.wait()  # reaped: a zombie would still count as its temporaries' live maker
        return running


# ---- cases ------------------------------------------------------------------------

class Case:
    """One call on one kind of item. Subclasses say what is allowed on disk."""
    op = None
    replay = ()

    def __init__(self, name, fx):
        self.name = name
        self.fx = fx

    def folders(self):
        return [os.path.dirname(p) for p in self.paths()]


class Transfer(Case):
    """copy or move (or a staging copy) of S to D; D absent or an old item."""

    def __init__(self, name, fx, op, src_fs, dst_fs, kind, old=None, arg=None, dst=None):
        super().__init__(name, fx)
        self.op, self.kind, self.old = op, kind, old
        self.src = os.path.join(fx.place(src_fs, name), "src", "item")
        self.dst = dst or os.path.join(fx.place(dst_fs, name), "dst", "item")
        self.arg = arg  # the second argument when it is not D (a name)
        self.moves = op == "move"

    def paths(self):
        return [self.src, self.dst]

    def prepare(self):
        for p in self.paths():
            os.makedirs(os.path.dirname(p), exist_ok=True)
            remove(p)
        clone(self.fx.pristine(self.kind), self.src)
        if self.old:
            clone(self.fx.pristine(self.old), self.dst)
        self.original = snapshot(self.src)
        self.old_state = snapshot(self.dst)
        self.hidden_before = {f: hidden_names(f) for f in self.folders()}

    def args(self):
        return self.src, self.arg or self.dst

    def check_killed(self):
        s, d = snapshot(self.src), snapshot(self.dst)
        # A move may take the old item away a moment before the source takes its place.
        allowed = (self.old_state, self.original, None) if self.moves else (self.old_state, self.original)
        if d not in allowed:
            raise Failure("a partial item under the final name %s" % self.dst)
        if self.moves:
            if s is None and d != self.original:
                raise Failure("the source is gone and the destination is not complete")
            if s is not None and s != self.original:
                raise Failure("the source was changed in place")
        elif s != self.original:
            raise Failure("the source of a copy was changed")
        for f in self.folders():
            for n in set(os.listdir(f)) - self.hidden_before[f] - {os.path.basename(p) for p in self.paths()}:
                if not n.startswith("."):
                    raise Failure("a new name %s in %s" % (n, f))

    def check_again(self, answer, source_there):
        s, d = snapshot(self.src), snapshot(self.dst)
        if d != self.original:
            raise Failure("after the call again, the destination is not the source (answer %s)" % answer)
        if self.moves:
            if s is not None:
                raise Failure("after the move again, the source is still there")
            expected = "OK" if source_there else "Failed"
        else:
            if s != self.original:
                raise Failure("the source of a copy was changed")
            expected = self.expected_again()
        if answer != expected:
            raise Failure("the call again answered %s, not %s" % (answer, expected))
        if hidden_below(self.dst):
            raise Failure("hidden items inside the destination: %s" % hidden_below(self.dst)[:3])

    def expected_again(self):
        return "OK"


class Staging(Transfer):
    """The staging copies never replace: run again onto a complete copy they answer Failed."""

    def check_again(self, answer, source_there):
        self.dst_complete_before = getattr(self, "dst_complete_before", False)
        super().check_again(answer, source_there)

    def expected_again(self):
        return "Failed" if self.dst_complete_before else "successfull"


class StoreBeside(Staging):
    """hStoreFiles:: onto a taken name leaves its copy beside it as NAME-temp, by design."""

    def paths(self):
        return [self.src, self.dst, self.dst + "-temp"]

    def check_again(self, answer, source_there):
        super().check_again(answer, source_there)
        beside = snapshot(self.dst + "-temp")
        if beside != (self.original if self.dst_complete_before else None):
            raise Failure("the NAME-temp copy is %s" % ("partial" if beside else "missing"))


class Write(Case):
    """A whole-file write over an old file: old or new, never a mix."""

    def __init__(self, name, fx, op, make_old, payload, valid):
        super().__init__(name, fx)
        self.op = op
        self.target = os.path.join(fx.place("same", name), "target")
        self.payload = payload
        self.make_old, self.valid = make_old, valid

    def paths(self):
        return [self.target]

    def prepare(self):
        os.makedirs(os.path.dirname(self.target), exist_ok=True)
        remove(self.target)
        self.make_old(self.target)
        with open(self.target, "rb") as f:
            self.old_bytes = f.read()
        self.hidden_before = {f: hidden_names(f) for f in self.folders()}

    def args(self):
        return self.target, self.payload

    def state(self):
        with open(self.target, "rb") as f:
            data = f.read()
        if data == self.old_bytes:
            return "old"
        if self.valid(data):
            return "new"
        raise Failure("a torn file under %s (%d bytes)" % (self.target, len(data)))

    def check_killed(self):
        self.state()

    def check_again(self, answer, source_there):
        if self.state() != "new":
            raise Failure("after the write again, the file is still the old one")


class ImageSave(Case):
    """The save operation: the output is absent or the complete image."""
    op = "save"

    def __init__(self, name, fx, source):
        super().__init__(name, fx)
        self.source = source
        self.out = os.path.join(fx.place("same", name), "out", "picture.png")
        self.replay = ("select\tpubFileType\tpng", "confirm\t" + self.out)
        self.reference = None

    def paths(self):
        return [self.out]

    def prepare(self):
        os.makedirs(os.path.dirname(self.out), exist_ok=True)
        remove(self.out)
        self.hidden_before = {f: hidden_names(f) for f in self.folders()}

    def args(self):
        return self.source, None

    def check_killed(self):
        if os.path.lexists(self.out) and self.reference is not None and digest(self.out) != self.reference:
            raise Failure("a partial image under %s" % self.out)

    def check_again(self, answer, source_there):
        if not os.path.isfile(self.out):
            raise Failure("no image after the save again (answer %s)" % answer)
        if self.reference is None:
            self.reference = digest(self.out)
        elif digest(self.out) != self.reference:
            raise Failure("the image written again differs from the first one written")


# ---- the fixture -------------------------------------------------------------------

class Fixture:
    def __init__(self, work, other_fs):
        self.work = work
        self.other_fs = other_fs
        self.store = os.path.join(work, "pristine")
        os.makedirs(self.store)
        self.kinds = {}

    def place(self, where, name):
        base = self.work if where == "same" else self.other_fs
        return os.path.join(base, "cases", name)

    def pristine(self, kind):
        if kind not in self.kinds:
            path = os.path.join(self.store, kind)
            if kind == "file":
                make_file(path, 64 << 20, 1)
            elif kind == "old-file":
                make_file(path, 1 << 20, 2)
            elif kind == "folder":
                make_folder(path, 3)
            elif kind == "old-folder":
                make_folder(path, 4, files=60, size=1000)
            self.kinds[kind] = path
        return self.kinds[kind]


def text_payload(path, n):
    rng = random.Random(5)
    words = ["photo", "album", "größe", "ünïcødé", "画像", "line"]
    with open(path, "w", encoding="utf-8") as f:
        for k in range(n):
            f.write("%d %s\n" % (k, " ".join(rng.choice(words) for _ in range(8))))
    return path


def build_cases(fx, runner, work):
    cases = []
    cross = fx.other_fs is not None
    for where in (["same", "other"] if cross else ["same"]):
        tag = "" if where == "same" else "-across"
        cases += [
            Transfer("copy-file" + tag, fx, "copy", "same", where, "file"),
            Transfer("copy-file-over-file" + tag, fx, "copy", "same", where, "file", old="old-file"),
            Transfer("copy-folder" + tag, fx, "copy", "same", where, "folder"),
            Transfer("copy-folder-over-folder" + tag, fx, "copy", "same", where, "folder", old="old-folder"),
            Transfer("move-file" + tag, fx, "move", "same", where, "file"),
            Transfer("move-folder" + tag, fx, "move", "same", where, "folder"),
            Transfer("move-folder-over-folder" + tag, fx, "move", "same", where, "folder", old="old-folder"),
            Transfer("move-file-over-folder" + tag, fx, "move", "same", where, "file", old="old-folder"),
        ]
    if cross:
        cases.append(Transfer("move-folder-back-across", fx, "move", "other", "same", "folder"))
    cases += [
        Staging("store2-file", fx, "store2", "same", "same", "file"),
        Staging("store2-folder", fx, "store2", "same", "same", "folder"),
    ]
    beside = StoreBeside("store-beside", fx, "store", "same", "same", "file", arg="copy.jpg")
    beside.dst = os.path.join(os.path.dirname(beside.src), "copy.jpg")
    cases.append(beside)
    staged = Staging("stage-temp", fx, "stagetemp", "same", "same", "file", arg="staged.jpg",
                     dst=os.path.join(runner.home, ".var/app/imagebatch/Temp", "staged.jpg"))
    cases.append(staged)

    text = text_payload(os.path.join(work, "payload.txt"), 400000)
    with open(text, "rb") as f:
        text_bytes = f.read()
    cases.append(Write("text-write", fx, "text", lambda p: open(p, "w").write("old page\n"), text,
                       lambda data: data == text_bytes))

    def old_plist(p):
        with open(p, "wb") as f:
            plistlib.dump({"k%05d" % k: "value %d" % k for k in range(20000)} | {"changed": "before"}, f)
    small = text_payload(os.path.join(work, "payload-small.txt"), 2000)
    with open(small, encoding="utf-8") as f:
        small_text = f.read()

    def new_plist(data):
        try:
            d = plistlib.loads(data)
        except Exception:
            return False
        return d.get("changed") == small_text and len(d) == 20001 and d.get("k19999") == "value 19999"
    cases.append(Write("plist-write", fx, "plist", old_plist, small, new_plist))

    image = os.path.join(work, "source.png")
    made = subprocess.run(["vips", "gaussnoise", image, "2400", "1600"], capture_output=True)
    if made.returncode == 0:
        cases.append(ImageSave("image-save", fx, image))
    else:
        print("SKIP image-save: cannot make a source image with vips (%s)" % made.stderr.decode().strip())
    return cases


# ---- trials ------------------------------------------------------------------------

def trial(case, runner, delay):
    case.prepare()
    a, b = case.args()
    running = case.killed_mid_call = runner.killed(case.op, a, b, delay, case.replay)
    case.check_killed()
    source_there = os.path.lexists(case.src) if isinstance(case, Transfer) else True
    if isinstance(case, Staging):
        case.dst_complete_before = snapshot(case.dst) == case.original
    answer, _ = runner.run(case.op, a, b, case.replay)
    case.check_again(answer, source_there)
    for f in case.folders():
        left = hidden_names(f) - case.hidden_before[f]
        if left:
            raise Failure("temporaries left in %s after the call again: %s" % (f, sorted(left)))
    return running


def mount_other_fs(work):
    if os.geteuid() != 0:
        return None, "not root: no tmpfs can be mounted"
    target = os.path.join(work, "tmpfs")
    os.makedirs(target)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2g,mode=0755", "imagebatch-faults", target],
                       capture_output=True)
    if r.returncode != 0:
        return None, "mount -t tmpfs failed: " + r.stderr.decode().strip()
    return target, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    args = ap.parse_args()
    # A mount namespace of our own takes the tmpfs away however this ends.
    if os.geteuid() == 0 and "IMAGEBATCH_FAULTS_NS" not in os.environ and shutil.which("unshare") and \
            subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True).returncode == 0:
        env = dict(os.environ, IMAGEBATCH_FAULTS_NS="1")
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, __file__] + sys.argv[1:],
                              env=env).returncode

    work = tempfile.mkdtemp(prefix="imagebatch-faults.", dir=os.environ.get("TMPDIR", "/tmp"))
    other, why = mount_other_fs(work)
    try:
        if other is None:
            print("SKIP the cases across two file systems: " + why)
        runner = Runner(os.path.abspath(args.runner), work)
        fx = Fixture(work, other)
        cases = build_cases(fx, runner, work)
        if ONLY:
            cases = [c for c in cases if c.name in ONLY]
        print("seed %d, %d trials per case, %d cases" % (SEED, TRIALS, len(cases)))
        failures, total, hits = [], 0, 0
        for case in cases:
            rng = random.Random("%d-%s" % (SEED, case.name))
            # How long the call takes when nobody kills it; that run also checks it works.
            try:
                took = 0
                for _ in range(2):  # the first run warms the caches
                    case.prepare()
                    a, b = case.args()
                    _, took = runner.run(case.op, a, b, case.replay)
                if isinstance(case, ImageSave):
                    case.check_again("", True)
            except Failure as e:
                failures.append("%s, run without a kill: %s" % (case.name, e))
                continue
            ran = 0
            for k in range(TRIALS):
                delay = rng.uniform(0, took * 1.1)
                case.killed_mid_call = False
                try:
                    trial(case, runner, delay)
                except Failure as e:
                    failures.append("%s trial %d (delay %.4f s): %s" % (case.name, k, delay, e))
                ran += case.killed_mid_call
                total += 1
            hits += ran
            print("%-30s %3d trials, %3d killed mid-call, call %.3f s" % (case.name, TRIALS, ran, took))
            sys.stdout.flush()
        print("%d trials, %d killed mid-call, %d failed" % (total, hits, len(failures)))
        for f in failures:
            print("FAILED: " + f)
        return 1 if failures else 0
    finally:
        if other:
            subprocess.run(["umount", other])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
