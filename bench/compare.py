#!/usr/bin/python3
"""The benchmark: the three programs side by side with their peers.

    bench/compare.py [options]          (make bench runs it; make bench BENCH_ARGS=--quick)

For each generated case (bench/cases.h: xor, legacy-max, wide, many-small,
odd-sizes) it runs, interleaved, K rounds of every row as whole processes:

  bpslope, bpbatch, bponline   key "P" on standard input, standard output
                               to /dev/null, from the case's start weights
  ... --rprop, --momentum 0.9  the same with the update rules of the
                               training options (vahy.state removed first,
                               so that each run starts the rule afresh)
  plain batch, plain online    bp_reference: the tests' plain reference
                               loop in the written order
  FANN batch, incremental,     bp_fann (when libfann-dev was there at build)
  RPROP
  PyTorch 1 thread             bench/torch_peer.py (when python3-torch is
                               installed), float64, full batch, with
                               OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset
                               (OpenBLAS picks its kernel; the table names it)
  and on wide: bpbatch on the CPUs of --multi-cpus, each round right after
  bpbatch on one CPU, and PyTorch with as many threads on the same CPUs.

Each row runs E epochs and 1 epoch; its rate is the marginal one,
(E - 1) / (T(E) - T(1)), so that start-up, conversion and report drop out.
E is chosen per row so that T(E) - T(1) is about --seconds. Every program's
vahy.dat is compared byte for byte with bp_reference's after the same
epochs. The table gives epochs per second (median over the rounds and the
half range in per cent), the ratios to the peers, GFLOP/s (as written, and
counting only the terms of non-zero inputs) and the share of one core's
measured multiply-and-add peak (bp_peak), the one-epoch run time T(1), the
peak RSS (from the kernel) and the peak anonymous memory (RssAnon sampled
from /proc/PID/status every few milliseconds), and the CPUs of each row.
After the table: the peak, the peers' environment, the checks, the
parallel efficiency (the median of the rounds' ratios), the fixed costs (the
one-epoch runs, and an evaluate-only run of many-small with --large
training patterns on one CPU and on the multi-CPU rows' CPUs, whose files
must equal the one-CPU run's) and the memory check (many-small with all and with a
tenth of its training patterns: peak anonymous memory within 2 MiB). The
raw figures go to a JSON file.
"""
import argparse
import hashlib
import json
import os
import platform
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"
CASES = ["xor", "legacy-max", "wide", "many-small", "odd-sizes"]
FULL_COUNTS = {"xor": (4, 4), "legacy-max": (2000, 500), "wide": (10000, 1000), "many-small": (200000, 20000),
               "odd-sizes": (3001, 499)}
# Variables this machine may set for older OpenBLAS builds; unset, OpenBLAS picks its own kernel for the CPU,
# as it does for a user.
OPENBLAS_OVERRIDES = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")
MIB = 1024.0


# ------------------------------------------------------------------ running


class Run:
    def __init__(self, seconds, exit_code, max_rss_kib, anon_peak_kib, stderr):
        self.seconds = seconds
        self.exit_code = exit_code
        self.max_rss_kib = max_rss_kib
        self.anon_peak_kib = anon_peak_kib
        self.stderr = stderr


def run_process(argv, cwd, env, stdin_bytes, sample_seconds):
    """Runs argv to its end: wall time, exit code, and the sampled peaks of RSS and RssAnon.

    The kernel's ru_maxrss of a child counts the runner's own memory from
    before the exec, so the peak RSS is the program's VmHWM, which only
    grows, read at every sample; samples of taskset (before it runs the
    program) are left out.
    """
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=err)
        try:
            process.stdin.write(stdin_bytes)
            process.stdin.close()
        except BrokenPipeError:
            pass
        pidfd = os.pidfd_open(process.pid)
        poller = select.poll()
        poller.register(pidfd, select.POLLIN)
        status_path = f"/proc/{process.pid}/status"
        anon = hwm = 0
        timeout_ms = max(1, int(sample_seconds * 1000))
        while True:
            try:
                with open(status_path, "rb") as f:
                    fields = dict(line.split(b":", 1) for line in f if b":" in line)
                if fields.get(b"Name", b"").strip() != b"taskset":
                    anon = max(anon, int(fields.get(b"RssAnon", b"0 kB").split()[0]))
                    hwm = max(hwm, int(fields.get(b"VmHWM", b"0 kB").split()[0]))
            except (OSError, ValueError):
                pass
            if poller.poll(timeout_ms):
                break
        seconds = time.perf_counter() - start
        _, status, _ = os.wait4(process.pid, 0)
        os.close(pidfd)
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors="replace")
    return Run(seconds, process.returncode, hwm, anon, text)


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def cpu_list(cpus):
    return ",".join(str(c) for c in sorted(cpus))


def compact(cpus):
    """0,1,2,3,7 -> 0-3,7"""
    cpus = sorted(cpus)
    parts, start = [], None
    for i, c in enumerate(cpus):
        if start is None:
            start = c
        if i + 1 == len(cpus) or cpus[i + 1] != c + 1:
            parts.append(str(start) if start == c else f"{start}-{c}")
            start = None
    return ",".join(parts)


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus.update(range(int(a), int(b) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


# --------------------------------------------------------------------- rows


class Row:
    """One line of the table: a program or a peer, on some CPUs."""

    def __init__(self, key, label, rule, argv, cpus, weights="vahy.dat", threads=1, env=None, product=False,
                 options=(), unset=()):
        self.key = key
        self.options = list(options)  # the training options of a program's row, which bp_reference takes too
        self.label = label
        self.rule = rule  # "slope", "batch" or "online": what it computes, for the FLOP count
        self.argv = argv  # the command without taskset; it runs in the run folder
        self.cpus = cpus
        self.weights = weights  # the start weights in the case folder
        self.threads = threads
        self.env = env or {}
        self.unset = unset  # variables removed from the environment
        self.product = product
        self.epochs = None
        self.runs = []  # (round, epochs, Run)
        self.vahy = {}  # epochs -> the vahy.dat it left (programs only)


def make_rows(args, build, case, have_fann, have_torch, single, multi):
    rows = []
    for program, rule, weights in (("bpslope", "slope", "vahy-bpslope.dat"), ("bpbatch", "batch", "vahy.dat"),
                                   ("bponline", "online", "vahy.dat")):
        rows.append(Row(program, program, rule, [os.path.join(build, program)], single, weights, product=True))
    # The update rules of the training options, against the same program without them.
    for program, rule, weights, options in (("bpslope", "slope", "vahy-bpslope.dat", ["--rprop"]),
                                            ("bpbatch", "batch", "vahy.dat", ["--rprop"]),
                                            ("bpslope", "slope", "vahy-bpslope.dat", ["--momentum", "0.9"]),
                                            ("bpbatch", "batch", "vahy.dat", ["--momentum", "0.9"]),
                                            ("bponline", "online", "vahy.dat", ["--momentum", "0.9"])):
        rows.append(Row(f"{program}{options[0]}", f"{program} {' '.join(options)}", rule,
                        [os.path.join(build, program)] + options, single, weights, product=True, options=options))
    rows.append(Row("plain-batch", "plain loop, batch", "batch",
                    [os.path.join(build, "bench", "bp_reference"), "bpbatch"], single))
    rows.append(Row("plain-online", "plain loop, online", "online",
                    [os.path.join(build, "bench", "bp_reference"), "bponline"], single))
    if have_fann:
        rows.append(Row("fann-batch", "FANN batch", "batch", [os.path.join(build, "bench", "bp_fann"), "batch"], single))
        rows.append(Row("fann-incremental", "FANN incremental", "online",
                        [os.path.join(build, "bench", "bp_fann"), "incremental"], single))
        rows.append(Row("fann-rprop", "FANN RPROP", "batch", [os.path.join(build, "bench", "bp_fann"), "rprop"], single))

    def torch_env(n):
        # PyTorch's OpenMP threads and OpenBLAS's own threads both spin while
        # they wait; on the same CPUs they then slow each other down many
        # times (wide, 7 threads: 1.4 instead of 43 epochs/s), so the OpenMP
        # threads wait passively.
        return {"OMP_NUM_THREADS": str(n), "OPENBLAS_NUM_THREADS": str(n), "MKL_NUM_THREADS": str(n),
                "OMP_WAIT_POLICY": "PASSIVE"}

    if have_torch:
        rows.append(Row("torch-1", "PyTorch f64, 1 thread", "batch",
                        [PYTHON, os.path.join(ROOT, "bench", "torch_peer.py"), "1"], single, env=torch_env(1),
                        unset=OPENBLAS_OVERRIDES))
    if multi and case in args.multi_cases:
        # Each multi-CPU row runs right after its one-CPU row in every round, so that a round's ratio of the
        # two sees the same load on the machine; the peer is pinned to the same CPUs as the program.
        n = len(multi)
        at = next(i for i, row in enumerate(rows) if row.key == "bpbatch") + 1
        rows.insert(at, Row(f"bpbatch-{n}", f"bpbatch, {n} CPUs", "batch", [os.path.join(build, "bpbatch")], multi,
                            threads=n, product=True))
        if have_torch:
            rows.append(Row(f"torch-{n}", f"PyTorch f64, {n} threads", "batch",
                            [PYTHON, os.path.join(ROOT, "bench", "torch_peer.py"), str(n)], multi, threads=n,
                            env=torch_env(n), unset=OPENBLAS_OVERRIDES))
    return rows


# -------------------------------------------------------------------- FLOPs


def flops_per_epoch(info, rule, non_zero_only):
    """Additions, subtractions, multiplications and divisions of one epoch.

    In the written order, each (1 - x) counted once per neuron and pattern
    (its value is shared), the exponential and the sign changes not counted,
    the error sums only on logging epochs (one in reportInterval). With
    non_zero_only, the terms of zero inputs are left out (weight1 times the
    input, its sum, and the weight1 step of that input): an exact zero term
    changes no bit.
    """
    n_in, hid, out = info["inputs"], info["hidden"], info["outputs"]
    train, test = info["training"], info["test"]
    logging = 1.0 / info["reportInterval"]
    slopes = rule == "slope"
    # input terms (i, j) summed over the patterns, the bias input included
    if non_zero_only:
        train_terms = (info["nonZeroTrainingInputs"] + train) * hid
        test_terms = (info["nonZeroTestInputs"] + test) * hid
    else:
        train_terms = (n_in + 1) * train * hid
        test_terms = (n_in + 1) * test * hid
    act = 3 if slopes else 2  # [-slope * net,] + 1, 1 / ...
    per_pattern_forward = act * hid + 2 * (hid + 1) * out + act * out + out + 2 * out * logging
    forward = 2 * train_terms + train * per_pattern_forward + 2 * test_terms + test * per_pattern_forward
    per_step = 5 if slopes else 4  # batch: three products [, slope], the sum
    if rule == "online":
        per_step = 5  # three products, times the rate, the sum into the weight
    feed_back = (4 + (1 if slopes else 0)) * hid * out + out  # + the (1 - o[k])
    weight1 = per_step * train_terms + train * hid  # + the (1 - h[j])
    weight2 = train * per_step * (hid + 1) * out
    backward = train * feed_back + weight1 + weight2
    if slopes:
        backward += train * 4 * (hid + out)
    update = 0
    if rule != "online":
        update = 2 * ((n_in + 1) * hid + (hid + 1) * out) + (3 * (hid + out) if slopes else 0)
    return forward + backward + update


# ---------------------------------------------------------------- benchmark


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.work = tempfile.mkdtemp(prefix="bp_compare.", dir=args.work)
        self.notes = []
        self.failures = []
        self.base_env = dict(os.environ)
        self.folder_epochs = {}

    def tool(self, *parts):
        return os.path.join(self.build, "bench", *parts)

    def make_case(self, case, folder, extra):
        subprocess.run([self.tool("bp_make_case"), case, folder] + extra, check=True)

    def run_folder(self, case_dir, case, row_key, epochs, training_args):
        """The row's folder, its setup.txt set to `epochs`; the patterns are links to the case's."""
        folder = os.path.join(self.work, "runs", os.path.basename(case_dir), row_key)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            for name in ("data.txt", "datatest.txt"):
                os.symlink(os.path.join(case_dir, name), os.path.join(folder, name))
        if self.folder_epochs.get(folder) != epochs:
            self.make_case(case, folder, training_args + ["--epochs", str(epochs), "--setup-only"])
            self.folder_epochs[folder] = epochs
        return folder

    def run_row(self, row, case_dir, case, epochs, training_args, key=b"P"):
        folder = self.run_folder(case_dir, case, row.key, epochs, training_args)
        shutil.copyfile(os.path.join(case_dir, row.weights), os.path.join(folder, "vahy.dat"))
        if os.path.exists(os.path.join(folder, "vahy.state")):
            os.remove(os.path.join(folder, "vahy.state"))
        env = dict(self.base_env)
        for name in row.unset:
            env.pop(name, None)
        env.update(row.env)
        argv = ["taskset", "-c", cpu_list(row.cpus)] + row.argv
        run = run_process(argv, folder, env, key, self.args.sample_ms / 1000.0)
        if run.exit_code != 0:
            raise RuntimeError(f"{row.label} on {case} ({epochs} epochs) ended with exit code {run.exit_code}:"
                               f" {run.stderr.strip()[-500:]}")
        if row.product and epochs not in row.vahy:
            with open(os.path.join(folder, "vahy.dat"), "rb") as f:
                row.vahy[epochs] = f.read()
        return run

    def calibrate(self, row, case_dir, case, training_args, interval):
        """E such that T(E) - T(1) is about --seconds, or the start-up time T(1) when that is longer
        (up to three times --seconds), so that the jitter of the start-up stays small beside it."""
        t1 = self.run_row(row, case_dir, case, 1, training_args).seconds
        goal = max(self.args.seconds, min(t1, 3 * self.args.seconds))
        extra = 1
        while True:
            spent = self.run_row(row, case_dir, case, 1 + extra, training_args).seconds - t1
            if spent >= goal / 2 or extra >= self.args.max_epochs:
                break
            extra = int(extra * min(100, max(2, goal / max(spent, 1e-3))))
        extra = max(1, round(extra * goal / max(spent, 1e-6)))
        if extra >= interval:  # whole logging cycles, so that every E sees its share of logging epochs
            extra = (extra + interval - 1) // interval * interval
        return 1 + min(extra, self.args.max_epochs)

    def reference_vahy(self, case_dir, case, rule_program, weights, epochs, training_args, options=()):
        key = (case_dir, rule_program, epochs, tuple(options))
        if key not in self.reference_cache:
            folder = self.run_folder(case_dir, case, "check-" + rule_program + "".join(options), epochs,
                                     training_args)
            shutil.copyfile(os.path.join(case_dir, weights), os.path.join(folder, "vahy.dat"))
            subprocess.run(["taskset", "-c", cpu_list(self.single), self.tool("bp_reference"), rule_program]
                           + list(options) + [folder], check=True)
            with open(os.path.join(folder, "vahy.dat"), "rb") as f:
                self.reference_cache[key] = f.read()
        return self.reference_cache[key]

    def measure_peak(self):
        out = subprocess.run(["taskset", "-c", cpu_list(self.single), self.tool("bp_peak"), "0.2"], check=True,
                             capture_output=True, text=True).stdout
        peak = {}
        for line in out.splitlines():
            name, value = line.split()
            peak[name] = float(value)
        return peak

    def environment(self, have_torch):
        env = {"machine": platform.node(), "kernel": platform.release(), "cpus": os.cpu_count()}
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        env["cpu"] = line.split(":", 1)[1].strip()
                        break
        except OSError:
            pass
        env["inherited"] = {k: v for k, v in os.environ.items()
                            if any(k.startswith(p) for p in ("OMP_", "OPENBLAS_", "MKL_", "GOTO", "BLIS_"))}
        blas = "/usr/lib/x86_64-linux-gnu/libblas.so.3"
        if os.path.exists(blas):
            env["blas"] = os.path.realpath(blas)
        if have_torch:
            # The kernel OpenBLAS chose, asked of the library PyTorch loaded, in the environment of the rows.
            probe_env = {k: v for k, v in os.environ.items() if k not in OPENBLAS_OVERRIDES}
            probe_env.update({"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"})
            code = ("import ctypes, torch\n"
                    "print(torch.__version__)\n"
                    "blas = [l.split()[-1] for l in open('/proc/self/maps') if 'libopenblas' in l]\n"
                    "core = b'?'\n"
                    "if blas:\n"
                    "    lib = ctypes.CDLL(blas[0])\n"
                    "    lib.openblas_get_corename.restype = ctypes.c_char_p\n"
                    "    core = lib.openblas_get_corename()\n"
                    "print(blas[0] if blas else 'no OpenBLAS loaded')\n"
                    "print(core.decode())\n"
                    "print(torch.__config__.parallel_info())\n")
            probe = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, env=probe_env)
            lines = probe.stdout.splitlines()
            env["torch"] = lines[0] if lines else "?"
            env["openblasLibrary"] = lines[1] if len(lines) > 1 else "?"
            env["openblasCore"] = lines[2] if len(lines) > 2 else "?"
            env["torchParallel"] = [l.strip() for l in lines[3:] if l.strip() and not l.startswith("-")]
        try:
            env["fann"] = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libfann-dev"],
                                         capture_output=True, text=True).stdout.strip()
        except OSError:
            pass
        return env

    def main(self):
        args = self.args
        allowed = sorted(os.sched_getaffinity(0))
        if args.multi_cpus == "none":
            multi = set()
        else:
            multi = parse_cpus(args.multi_cpus) if args.multi_cpus else set(allowed[:7])
            if len(allowed) < len(multi) + 2:  # the one-CPU rows and the runner need CPUs of their own
                multi = set()
                self.notes.append("Fewer CPUs than the multi-core rows and two more: no multi-core rows.")
        spare = [c for c in allowed if c not in multi]
        self.single = {args.cpu} if args.cpu is not None else {spare[0]}
        runner = [c for c in spare if c not in self.single]
        if runner:
            os.sched_setaffinity(0, {runner[-1]})
        self.reference_cache = {}

        for program in ("bpslope", "bpbatch", "bponline"):
            if not os.access(os.path.join(self.build, program), os.X_OK):
                sys.exit(f"compare.py: {self.build}/{program} is missing: run make build first")
        for tool in ("bp_make_case", "bp_reference", "bp_peak"):
            if not os.access(self.tool(tool), os.X_OK):
                sys.exit(f"compare.py: {self.tool(tool)} is missing: run make build first"
                         " (bp_reference needs libgmp-dev)")
        have_fann = os.access(self.tool("bp_fann"), os.X_OK)
        if not have_fann:
            self.notes.append("FANN: not installed (bp_fann was not built; Debian libfann-dev), its rows are missing.")
        have_torch = (os.access(PYTHON, os.X_OK)
                      and subprocess.run([PYTHON, "-c", "import torch"], capture_output=True).returncode == 0)
        if not have_torch:
            self.notes.append(f"PyTorch: not installed ({PYTHON} cannot import torch; Debian python3-torch),"
                              " its rows are missing.")

        self.load = os.getloadavg()
        self.peak = self.measure_peak()
        separate = max(v for k, v in self.peak.items() if k.endswith("mul+add"))
        results = {"options": vars(args), "environment": self.environment(have_torch), "peak": self.peak,
                   "peakMulAdd": separate, "cpus": {"single": compact(self.single), "multi": compact(multi),
                                                   "runner": compact(set(runner[-1:]))}, "cases": {}}
        table = []
        for case in args.cases:
            results["cases"][case] = self.bench_case(case, have_fann, have_torch, multi, separate, table)
        results["memory"] = self.memory_check()
        results["evaluation"] = self.large_evaluation(multi)
        results["loadBefore"], results["loadAfter"] = self.load, os.getloadavg()
        self.print_table(table, results)
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
        print(f"\nRaw figures: {args.json}")
        if args.keep:
            print(f"Run folders kept in {self.work}")
        return 1 if self.failures else 0

    def case_counts(self, case):
        """--training / --test options of the scaled case."""
        full = FULL_COUNTS[case]
        if case == "xor" or self.args.scale == 1:
            return []
        return ["--training", str(max(1, round(full[0] * self.args.scale))),
                "--test", str(max(1, round(full[1] * self.args.scale)))]

    def bench_case(self, case, have_fann, have_torch, multi, peak, table):
        args = self.args
        case_dir = os.path.join(self.work, "cases", case)
        training_args = self.case_counts(case)
        self.make_case(case, case_dir, training_args)
        with open(os.path.join(case_dir, "case.json")) as f:
            info = json.load(f)
        rows = make_rows(args, self.build, case, have_fann, have_torch, self.single, multi)
        print(f"{case}: {info['inputs']}-{info['hidden']}-{info['outputs']}, {info['training']} / {info['test']}"
              f" patterns; calibrating {len(rows)} rows", file=sys.stderr, flush=True)
        failed = set()

        def attempt(row, work):
            """A row whose run fails is dropped: a program's failure fails the benchmark, a peer's is a note."""
            try:
                work()
            except RuntimeError as error:
                failed.add(row.key)
                (self.failures if row.product else self.notes).append(f"{case}: {error}")

        for row in rows:
            attempt(row, lambda: setattr(row, "epochs",
                                         self.calibrate(row, case_dir, case, training_args, info["reportInterval"])))
        for r in range(args.rounds):
            print(f"{case}: round {r + 1} of {args.rounds}", file=sys.stderr, flush=True)
            for row in rows:
                if row.key in failed:
                    continue
                order = (1, row.epochs) if r % 2 == 0 else (row.epochs, 1)
                attempt(row, lambda: row.runs.extend(
                    (r, epochs, self.run_row(row, case_dir, case, epochs, training_args)) for epochs in order))
        rows = [row for row in rows if row.key not in failed]

        # The programs' weights against the plain loop's after the same epochs.
        rates = {row.key: self.rate(row) for row in rows}
        checks = []
        for row in rows:
            if not row.product:
                continue
            program = os.path.basename(row.argv[0])
            epochs_to_check = [1, row.epochs]
            plain = rates.get("plain-online" if program == "bponline" else "plain-batch")
            if plain and plain["median"] > 0 and (row.epochs - 1) / plain["median"] > args.check_seconds:
                # (the plain loop with an update rule takes about as long as without)
                shorter = max(2, 1 + int(args.check_seconds * plain["median"]))
                self.run_row(row, case_dir, case, shorter, training_args)
                epochs_to_check = [1, shorter]
            for epochs in epochs_to_check:
                expected = self.reference_vahy(case_dir, case, program, row.weights, epochs, training_args,
                                               row.options)
                same = row.vahy.get(epochs) == expected
                checks.append({"row": row.key, "epochs": epochs, "identical": same})
                if not same:
                    self.failures.append(f"{case}: {row.label} after {epochs} epochs: vahy.dat differs"
                                         " from the plain loop's")

        flops = {rule: {"written": flops_per_epoch(info, rule, False), "nonZero": flops_per_epoch(info, rule, True)}
                 for rule in ("slope", "batch", "online")}
        out_rows = {}
        for row in rows:
            rate = rates[row.key]
            t1 = [run.seconds for _, e, run in row.runs if e == 1]
            entry = {
                "label": row.label, "rule": row.rule, "cpus": compact(row.cpus), "threads": row.threads,
                "env": row.env, "epochs": row.epochs, "rate": rate,
                "oneEpochRun": statistics.median(t1),
                "oneEpochRunHalfRange": (max(t1) - min(t1)) / 2 / statistics.median(t1),
                "maxRssKiB": max(run.max_rss_kib for _, _, run in row.runs),
                "anonPeakKiB": max(run.anon_peak_kib for _, _, run in row.runs),
                "runs": [{"round": r, "epochs": e, "seconds": run.seconds, "maxRssKiB": run.max_rss_kib,
                          "anonPeakKiB": run.anon_peak_kib} for r, e, run in row.runs],
            }
            entry["gflops"] = rate["median"] * flops[row.rule]["written"] / 1e9
            entry["gflopsNonZero"] = rate["median"] * flops[row.rule]["nonZero"] / 1e9
            entry["sharePeak"] = entry["gflopsNonZero"] / (peak * len(row.cpus))
            out_rows[row.key] = entry

        def ratio(row, peer):
            if peer in out_rows and out_rows[peer]["rate"]["median"] > 0:
                return out_rows[row]["rate"]["median"] / out_rows[peer]["rate"]["median"]
            return None

        n = len(multi)
        for row in rows:
            e = out_rows[row.key]
            if row.key in ("bpslope", "bpbatch"):
                e["ratios"] = {"fann": ratio(row.key, "fann-batch"), "torch": ratio(row.key, "torch-1"),
                               "plain": ratio(row.key, "plain-batch")}
            elif row.key == "bponline":
                e["ratios"] = {"fann": ratio(row.key, "fann-incremental"), "torch": None,
                               "plain": ratio(row.key, "plain-online")}
            elif row.options:
                program = os.path.basename(row.argv[0])
                e["ratios"] = {"fann": ratio(row.key, "fann-rprop" if "--rprop" in row.options else
                                             "fann-incremental" if program == "bponline" else "fann-batch"),
                               "torch": None, "plain": ratio(row.key, "plain-online" if program == "bponline"
                                                             else "plain-batch")}
                e["againstProgram"] = ratio(row.key, program)
            elif row.key == f"bpbatch-{n}":
                e["ratios"] = {"fann": ratio(row.key, "fann-batch"), "torch": ratio(row.key, f"torch-{n}"),
                               "plain": ratio(row.key, "plain-batch")}
                one = ratio(row.key, "bpbatch")
                e["parallelEfficiencyOfMedians"] = one / n if one else None
                # Round by round: each n-CPU run came right after a one-CPU run; the median counts.
                single = out_rows.get("bpbatch")
                if single:
                    per_round = [many / (n * few) for many, few in zip(e["rate"]["rounds"], single["rate"]["rounds"])
                                 if few > 0]
                    e["parallelEfficiencyRounds"] = per_round
                    e["parallelEfficiency"] = statistics.median(per_round) if per_round else None
            table.append((case, e))
        return {"info": info, "flopsPerEpoch": flops, "rows": out_rows, "checks": checks}

    @staticmethod
    def rate(row):
        per_round = {}
        for r, epochs, run in row.runs:
            per_round.setdefault(r, {})[epochs] = run.seconds
        rates = []
        for times in per_round.values():
            spent = times[row.epochs] - times[1]
            rates.append((row.epochs - 1) / spent if spent > 0 else float("inf"))
        median = statistics.median(rates)
        return {"median": median, "min": min(rates), "max": max(rates),
                "halfRange": (max(rates) - min(rates)) / 2 / median if median > 0 else None, "rounds": rates}

    def large_evaluation(self, multi):
        """The fixed costs at scale: an evaluate-only run (key "x": convert both pattern texts, evaluate, write
        the report and the outputs, save the weights) of many-small with --large training patterns, each
        program on one CPU and on the multi-CPU rows' CPUs, interleaved in K rounds. Every file of a run on
        several CPUs must equal the one-CPU run's."""
        if self.args.large <= 0:
            return None
        training = max(1, round(self.args.large * self.args.scale))
        test = max(1, round(20000 * self.args.scale))
        case_dir = os.path.join(self.work, "cases", f"many-small-{training}")
        extra = ["--training", str(training), "--test", str(test)]
        self.make_case("many-small", case_dir, extra)
        sizes = {name: os.path.getsize(os.path.join(case_dir, name)) for name in ("data.txt", "datatest.txt")}
        rows = []
        for program, weights in (("bpslope", "vahy-bpslope.dat"), ("bpbatch", "vahy.dat"), ("bponline", "vahy.dat")):
            for cpus in (self.single, multi):
                if cpus:
                    rows.append(Row(f"evaluate-{program}-{len(cpus)}", program, "", [os.path.join(self.build, program)],
                                    cpus, weights, threads=len(cpus), product=True))
        outputs = ("data.dat", "datatest.dat", "vysledek.txt", "v2.txt", "v2test.txt", "vahy.dat")
        digests = {}
        print(f"evaluate-only: many-small, {training} / {test} patterns", file=sys.stderr, flush=True)
        for r in range(self.args.rounds):
            for row in rows:
                run = self.run_row(row, case_dir, "many-small", 1, extra, key=b"x")
                row.runs.append((r, 1, run))
                if row.key not in digests:
                    folder = self.run_folder(case_dir, "many-small", row.key, 1, extra)
                    digests[row.key] = {name: file_digest(os.path.join(folder, name)) for name in outputs}
                    sizes.setdefault("report", sum(os.path.getsize(os.path.join(folder, name))
                                                   for name in ("vysledek.txt", "v2.txt", "v2test.txt")))
        result = {"training": training, "test": test, "bytes": sizes, "rows": []}
        for row in rows:
            seconds = [run.seconds for _, _, run in row.runs]
            median = statistics.median(seconds)
            one = f"evaluate-{row.label}-{len(self.single)}"
            same = digests[row.key] == digests[one]
            if not same:
                self.failures.append(f"evaluate-only {row.label} on {compact(row.cpus)}: its files differ from"
                                     " those of the one-CPU run")
            result["rows"].append({"label": row.label, "cpus": compact(row.cpus), "seconds": median,
                                   "halfRange": (max(seconds) - min(seconds)) / 2 / median, "rounds": seconds,
                                   "anonPeakKiB": max(run.anon_peak_kib for _, _, run in row.runs),
                                   "sameFilesAsOneCpu": same})
        return result

    def memory_check(self):
        """many-small with all and with a tenth of its training patterns."""
        if "many-small" not in self.args.cases:
            return None
        full = max(1, round(200000 * self.args.scale))
        result = {"trainingPatterns": [full, max(1, full // 10)], "programs": {}}
        for training in result["trainingPatterns"]:
            case_dir = os.path.join(self.work, "cases", f"many-small-{training}")
            extra = ["--training", str(training), "--test", str(max(1, round(20000 * self.args.scale)))]
            self.make_case("many-small", case_dir, extra)
            for program, weights in (("bpslope", "vahy-bpslope.dat"), ("bpbatch", "vahy.dat"),
                                     ("bponline", "vahy.dat")):
                row = Row(f"memory-{program}-{training}", program, "", [os.path.join(self.build, program)],
                          self.single, weights, product=True)
                runs = [self.run_row(row, case_dir, "many-small", 2, extra) for _ in range(3)]
                result["programs"].setdefault(program, []).append(
                    {"training": training, "anonPeakKiB": max(r.anon_peak_kib for r in runs),
                     "maxRssKiB": max(r.max_rss_kib for r in runs)})
        for program, figures in result["programs"].items():
            difference = abs(figures[0]["anonPeakKiB"] - figures[1]["anonPeakKiB"])
            figures.append({"differenceKiB": difference, "within2MiB": difference <= 2048})
        return result

    # ----------------------------------------------------------- the table

    def print_table(self, table, results):
        def number(x):
            """Three significant digits: 0.384, 30.7, 966, 43.7 k, 2.53 M."""
            if x is None:
                return ""
            if x == float("inf"):
                return "inf"
            for scale, unit in ((1e6, " M"), (1e3, " k"), (1, "")):
                if x >= scale * 0.9995 or scale == 1:
                    v = x / scale
                    return (f"{v:.3g}" if v < 100 else f"{v:.0f}") + unit
            return ""

        def times(x):
            return "" if x is None else f"{x:.2f}x"

        print("| case | row | CPUs | E | epochs/s | ± | ×FANN | ×PyTorch | ×plain | GFLOP/s | GFLOP/s non-zero"
              " | % peak | 1-epoch run s | peak RSS MiB | peak anon MiB |")
        print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for case, e in table:
            r = e.get("ratios", {})
            spread = e["rate"]["halfRange"]
            print(f"| {case} | {e['label']} | {e['cpus']} | {e['epochs']} | {number(e['rate']['median'])}"
                  f" | {'' if spread is None else '> 100 %' if spread > 1 else f'{spread * 100:.1f} %'}"
                  f" | {times(r.get('fann'))} | {times(r.get('torch'))} | {times(r.get('plain'))}"
                  f" | {e['gflops']:.3g} | {e['gflopsNonZero']:.3g} | {e['sharePeak'] * 100:.1f}"
                  f" | {e['oneEpochRun']:.3f} | {e['maxRssKiB'] / MIB:.1f} | {e['anonPeakKiB'] / MIB:.1f} |")

        env = results["environment"]
        print()
        print(f"Machine: {env.get('cpu', '?')}, {env['cpus']} CPUs, Linux {env['kernel']}, load average"
              f" {results['loadBefore'][0]:.1f} before and {results['loadAfter'][0]:.1f} after the run. One-CPU rows"
              f" ran on CPU {results['cpus']['single']}, the runner on {results['cpus']['runner'] or 'any'}.")
        print("Peak of one core (bp_peak, GFLOP/s): "
              + ", ".join(f"{k} {v:.1f}" for k, v in results["peak"].items())
              + f"; % peak is GFLOP/s non-zero over {results['peakMulAdd']:.1f} (the best separate multiply and"
              " add) times the row's CPUs.")
        for case, c in results["cases"].items():
            f = c["flopsPerEpoch"]
            print(f"FLOP per epoch, {case}: batch {f['batch']['written'] / 1e6:.4g} M as written,"
                  f" {f['batch']['nonZero'] / 1e6:.4g} M non-zero; slopes {f['slope']['written'] / 1e6:.4g} M;"
                  f" online {f['online']['written'] / 1e6:.4g} M.")
        print(f"BLAS of PyTorch: {env.get('openblasLibrary', env.get('blas', '?'))}, OpenBLAS kernel"
              f" {env.get('openblasCore', '?')} (openblas_get_corename); PyTorch {env.get('torch', 'absent')}; FANN"
              f" {env.get('fann', 'absent')}. PyTorch rows run with OMP_NUM_THREADS, OPENBLAS_NUM_THREADS and"
              " MKL_NUM_THREADS set to their thread count, OMP_WAIT_POLICY=PASSIVE and "
              + " and ".join(OPENBLAS_OVERRIDES) + " unset; inherited: "
              + (", ".join(f"{k}={v}" for k, v in sorted(env["inherited"].items())) or "none") + ".")
        checked = [(case, ch) for case, c in results["cases"].items() for ch in c["checks"]]
        bad = [x for x in checked if not x[1]["identical"]]
        print(f"vahy.dat against the plain loop's: {len(checked) - len(bad)} of {len(checked)} identical"
              + (" (" + "; ".join(f"{case} {ch['row']} E={ch['epochs']}" for case, ch in checked) + ")"))
        for case, c in results["cases"].items():
            parts = []
            for key, e in c["rows"].items():
                if e.get("againstProgram") is not None:
                    parts.append(f"{e['label']} {e['againstProgram']:.2f}x"
                                 f"{'' if e['againstProgram'] >= 0.9 else ' (more than 10 % slower)'}")
            if parts:
                print(f"Update rules, {case}, epochs per second against the same program without them: "
                      + "; ".join(parts) + ".")
            rows = c["rows"]
            if "bpbatch--rprop" in rows and rows["bpbatch--rprop"]["ratios"].get("fann") \
                    and rows.get("bpbatch", {}).get("ratios", {}).get("fann"):
                print(f"RPROP, {case}: bpbatch --rprop {rows['bpbatch--rprop']['ratios']['fann']:.2f}x FANN RPROP;"
                      f" plain bpbatch {rows['bpbatch']['ratios']['fann']:.2f}x FANN batch.")
        for case, c in results["cases"].items():
            for key, e in c["rows"].items():
                if e.get("parallelEfficiency") is not None:
                    rounds = ", ".join(f"{x * 100:.0f}" for x in e.get("parallelEfficiencyRounds", []))
                    print(f"Parallel efficiency, {case}: {e['label']} against bpbatch on one CPU, the median of"
                          f" the rounds (each right after a one-CPU run): {e['parallelEfficiency'] * 100:.0f} %"
                          f" (rounds: {rounds} %).")
        print()
        print("Fixed costs, seconds (median of the rounds, ± half the range):")
        print()
        print("| case | row | CPUs | run | s | ± |")
        print("|---|---|---|---|---:|---:|")
        for case, e in table:
            if e.get("ratios") is None:
                continue
            print(f"| {case} | {e['label']} | {e['cpus']} | one epoch | {e['oneEpochRun']:.3f}"
                  f" | {e['oneEpochRunHalfRange'] * 100:.1f} % |")
        evaluation = results.get("evaluation")
        if evaluation:
            for e in evaluation["rows"]:
                print(f"| many-small {evaluation['training']} | {e['label']} | {e['cpus']} | evaluate only"
                      f" | {e['seconds']:.3f} | {e['halfRange'] * 100:.1f} % |")
            b = evaluation["bytes"]
            print()
            print(f"The evaluate-only runs: data.txt {b['data.txt'] / 1e6:.0f} MB, datatest.txt"
                  f" {b['datatest.txt'] / 1e6:.1f} MB, report text (vysledek.txt, v2.txt, v2test.txt)"
                  f" {b.get('report', 0) / 1e6:.0f} MB; every file of a run on several CPUs "
                  + ("equal to" if all(e["sameFilesAsOneCpu"] for e in evaluation["rows"]) else "NOT equal to")
                  + " the one-CPU run's.")
        memory = results.get("memory")
        if memory:
            a, b = memory["trainingPatterns"]
            parts = []
            for program, figures in memory["programs"].items():
                parts.append(f"{program} {figures[0]['anonPeakKiB'] / MIB:.2f} / {figures[1]['anonPeakKiB'] / MIB:.2f}"
                             f" MiB ({'within' if figures[2]['within2MiB'] else 'NOT within'} 2 MiB)")
            print(f"Memory check, many-small with {a} / {b} training patterns, peak anonymous memory: "
                  + "; ".join(parts) + ".")
        for note in self.notes:
            print(note)
        for failure in self.failures:
            print("FAILED: " + failure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder (default build/)")
    parser.add_argument("--cases", default=",".join(CASES), help="comma-separated cases (default all five)")
    parser.add_argument("--rounds", type=int, default=5, help="K, rounds of every row (default 5)")
    parser.add_argument("--seconds", type=float, default=2.0,
                        help="the marginal time T(E) - T(1) to aim at per run (default 2)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="share of each case's training and test patterns (default 1)")
    parser.add_argument("--cpu", type=int, help="the CPU of the one-CPU rows (default: the first not in --multi-cpus)")
    parser.add_argument("--multi-cpus", help="CPUs of the multi-core rows, e.g. 0-6 (default the first 7; none: no"
                        " such rows)")
    parser.add_argument("--multi-cases", default="wide", help="cases with multi-core rows (default wide)")
    parser.add_argument("--check-seconds", type=float, default=60.0,
                        help="longest plain-loop run for a check; beyond it the check uses fewer epochs")
    parser.add_argument("--max-epochs", type=int, default=50_000_000, help="upper bound of E")
    parser.add_argument("--large", type=int, default=2_000_000,
                        help="training patterns of the evaluate-only run of many-small (default 2000000, times"
                        " --scale; 0: none)")
    parser.add_argument("--sample-ms", type=float, default=2.0, help="RssAnon sampling interval (default 2 ms)")
    parser.add_argument("--quick", action="store_true",
                        help="a run of a minute or two: --scale 0.1 --rounds 3 --seconds 0.2 --check-seconds 5")
    parser.add_argument("--json", default=None, help="raw figures (default BUILD/bench/compare.json)")
    parser.add_argument("--work", default=None, help="folder for the scratch folder (default the system's temp)")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    args = parser.parse_args()
    if args.quick:
        args.scale, args.rounds, args.seconds, args.check_seconds = 0.1, 3, 0.2, 5.0
    args.cases = [c for c in args.cases.split(",") if c]
    for c in args.cases:
        if c not in CASES:
            parser.error(f"no case {c}")
    args.multi_cases = [c for c in args.multi_cases.split(",") if c]
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    if args.json is None:
        args.json = os.path.join(os.path.abspath(args.build), "bench", "compare.json")
    bench = Bench(args)
    try:
        return bench.main()
    finally:
        if not args.keep:
            shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
