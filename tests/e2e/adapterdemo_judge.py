#!/usr/bin/env python3
"""adapterdemo_judge.py BIN: vx_adapterdemo in a folder of its own holding the three sample
creator files, with the "DataAcquisition", "Parameters" and "Web" plug-ins in its "Services"
folder, and a root port picked free on loopback. Checked:
  - the registry lists each point with its kind, direction, type and count; the ZqOutput point
    reaches the block registrator; each signal becomes an acquisition source and each parameter
    and control signal a parameter object of the plug-in;
  - a record whose type size disagrees with its table prints the CRITICAL WARNING line and
    fails, and passes with IGNORE_CRITICAL_WARNINGS=on in any letter case;
  - --serve: curl PUTs the gain parameter's value; the model sees it at its next update, the
    plug-in reports it to the model's callback, and a GET reads it back; a call of a creating
    method over HTTP or shared memory is refused and publishes nothing.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from port_window import free_port

BIN = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


class Run:
    def __init__(self, args, env_extra=None, acquisition_type="F64"):
        self.folder = tempfile.mkdtemp(prefix="vx_adapterdemo_")
        os.mkdir(os.path.join(self.folder, "Services"))
        shutil.copy2(os.path.join(BIN, "vx_adapterdemo"), self.folder)
        for lib in ("libWeb.so", "libDataAcquisition.so", "libParameters.so"):
            shutil.copy2(os.path.join(BIN, "Services", lib), os.path.join(self.folder, "Services"))
        samples = os.path.join(BIN, "vx_adapterdemo.run")
        for name in os.listdir(samples):
            shutil.copy2(os.path.join(samples, name), self.folder)
        if acquisition_type != "F64":
            path = os.path.join(self.folder, "VexaAcquisitionSourcesCreator.data")
            lines = open(path).read().split("\n")
            lines[4] = acquisition_type
            open(path, "w").write("\n".join(lines))
        env = dict(os.environ, VX_BIND_ADDRESS="127.0.0.1", VX_PUBLIC_IPS="127.0.0.1")
        env.pop("IGNORE_CRITICAL_WARNINGS", None)
        env.update(env_extra or {})
        self.proc = subprocess.Popen([os.path.join(self.folder, "vx_adapterdemo"), "--port", str(free_port())] + args,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     stdin=subprocess.DEVNULL, env=env, cwd=self.folder)

    def lines_until(self, pattern):
        lines = []
        for line in self.proc.stdout:
            lines.append(line.rstrip("\n"))
            if re.match(pattern, line):
                break
        return lines

    def close(self, stop=False):
        if stop and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, err = self.proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        shutil.rmtree(self.folder, ignore_errors=True)
        return out, err


EXPECTED = [
    "point model/Sine/out kind Signal direction out type F64 count 1",
    "point model/ZqOut/tx kind ZqOutput direction out type F64 count 4",
    "point model/Gain/Value kind Parameter direction in type F64 count 1",
    "point ctrl/setpoint kind ControlSignal direction in type F64 count 1",
    "point ctrl/enable kind ControlSignal direction in type Boolean count 1",
    "block ZqOutput:tx_blk found",
    "source model/Sine/out",
    "source model/ZqOut/tx",
    "parameter model/Gain/Value",
    "parameter ctrl/setpoint",
    "parameter ctrl/enable",
]

run = Run([])
out, err = run.close()
check(run.proc.returncode == 0, "sample files: status %s, %s" % (run.proc.returncode, err[-500:]))
check(out.splitlines() == EXPECTED, "sample files printed %r" % out.splitlines())

WARNING = "CRITICAL WARNING: Element model/Sine/out has a mismatch in its size. Metadata: 32 bits. MATLAB: 64 bits."
for ignore, status in ((None, 1), ("on", 0), ("ON", 0), ("oN", 0), ("yes", 1)):
    run = Run([], {"IGNORE_CRITICAL_WARNINGS": ignore} if ignore else {}, acquisition_type="F32")
    out, err = run.close()
    check(run.proc.returncode == status, "F32 record, IGNORE_CRITICAL_WARNINGS=%s: status %s" % (ignore, run.proc.returncode))
    check(WARNING in err, "F32 record, IGNORE_CRITICAL_WARNINGS=%s: no warning in %r" % (ignore, err[-500:]))
    check(("point model/Sine/out kind Signal direction out type F32 count 1" in out) == (status == 0),
          "F32 record, IGNORE_CRITICAL_WARNINGS=%s: printed %r" % (ignore, out))

run = Run(["--serve"])
try:
    lines = run.lines_until(r"port \d+")
    m = re.match(r"port (\d+)$", lines[-1]) if lines else None
    check(m is not None, "--serve: no port line in %r" % lines)
    if m:
        url = "http://127.0.0.1:%s/resources/root/parameters/model/Gain/Value" % m.group(1)
        put = subprocess.run(["curl", "-sS", "--max-time", "60", "-X", "PUT", "--data-binary", "4.5", url + "&value"],
                             capture_output=True, text=True, timeout=120)
        check(put.returncode == 0, "curl PUT: %s" % put.stderr)
        seen = run.lines_until(r"changed ")
        check("model model/Gain/Value 4.5" in seen, "the model did not see the new value: %r" % seen)
        check(seen and seen[-1] == "changed model/Gain/Value 4.5", "no change reported: %r" % seen)
        got = subprocess.run(["curl", "-sS", "--max-time", "60", "-H", "Requested-Format: json_noversion", url + "&value"],
                             capture_output=True, text=True, timeout=120)
        check(got.returncode == 0 and "4.5" in got.stdout, "GET value: %r %s" % (got.stdout, got.stderr))
        # An address from outside the process would be the call's own temporary: over either
        # transport the creating method is refused and nothing is published.
        service = "127.0.0.1:%s/resources/root/services/Parameters/ParametersService" % m.group(1)
        for transport in ([], ["--memory"]):
            call = subprocess.run([os.path.join(BIN, "vx_objptr")] + transport +
                                  [service, "call", "createParameterF64", "evil/p", "1.5", "__output__"],
                                  capture_output=True, text=True, timeout=120)
            check(call.returncode != 0 and call.stdout.startswith("status -1 (failed)"),
                  "remote createParameterF64 %s answered %r %s" % (transport, call.stdout, call.stderr[-300:]))
        count = subprocess.run([os.path.join(BIN, "vx_objptr"), service, "get", "parameterCount"],
                               capture_output=True, text=True, timeout=120)
        check(count.stdout.strip() == "3", "parameterCount after the remote calls: %r" % count.stdout)
        evil = subprocess.run(["curl", "-sS", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}",
                               "http://127.0.0.1:%s/resources/root/parameters/evil/p&value" % m.group(1)],
                              capture_output=True, text=True, timeout=120)
        check(evil.stdout != "200", "a remotely created parameter answers: %r" % evil.stdout)
finally:
    run.close(stop=True)

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
