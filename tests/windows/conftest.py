"""The Windows build under Wine: where its programs are, a Wine prefix kept between runs, a
virtual X server for the windowed programs, and wrappers that let the Linux test harness run
the Windows programs as if they were its own."""

import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "functional"))

WINDOWS_BUILD = pathlib.Path(os.environ.get("VORN_WINDOWS_BUILD", ROOT / "build" / "windows"))
LINUX_BUILD = pathlib.Path(os.environ.get("VORN_LINUX_BUILD", ROOT / "build"))
ARTEFACTS = WINDOWS_BUILD / "test-artefacts"


def _cache_root():
    if os.environ.get("VORN_CACHE_DIR"):
        return pathlib.Path(os.environ["VORN_CACHE_DIR"])
    if os.environ.get("XDG_CACHE_HOME"):
        return pathlib.Path(os.environ["XDG_CACHE_HOME"]) / "vorn"
    return pathlib.Path.home() / ".cache" / "vorn"


WINE_PREFIX = _cache_root() / "wineprefix"


def wine_environment(extra=None):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(WINE_PREFIX), WINEARCH="win64", WINEDEBUG="-all",
               # No installers for .NET or the HTML engine: nothing here needs them.
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.update(extra or {})
    return env


def run_wine(program, *args, env=None, timeout=120, cwd=None):
    """Runs a Windows program to its end: (exit code, standard output, standard error) as
    bytes, so tests can check them byte for byte."""
    result = subprocess.run(["wine", str(program), *map(str, args)], capture_output=True,
                            env=wine_environment(env), timeout=timeout, cwd=cwd,
                            stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout, result.stderr


def system32():
    return WINE_PREFIX / "drive_c" / "windows" / "system32"


@pytest.fixture(scope="session", autouse=True)
def wine_session(screen):
    # The screen comes first: Wine's desktop process, started with the first program, keeps
    # the display it found for every window of the session.
    if shutil.which("wine") is None:
        pytest.skip("Wine is not installed (scripts/setup.sh windows installs it)")
    if not (WINDOWS_BUILD / "build.ninja").exists():
        pytest.skip(f"no Windows build in {WINDOWS_BUILD} (make windows builds it)")
    if not (WINE_PREFIX / "system.reg").exists():
        subprocess.run(["wine", "wineboot", "--init"], env=wine_environment(), check=True,
                       capture_output=True, timeout=600)
    # One wine server for the whole session, so each program starts quickly.
    # Exit code 2 means one is running already, which serves as well.
    subprocess.run(["wineserver", "-p"], env=wine_environment(), timeout=60)
    # Wine's background services start with the first program and live as long as the
    # server; started here, they hold no test's output pipe open.
    subprocess.run(["wine", "wineboot"], env=wine_environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    os.environ.update(wine_environment())
    yield
    subprocess.run(["wineserver", "-k"], env=wine_environment(), timeout=60)


@pytest.fixture(scope="session")
def windows_bin():
    """The Windows programs of each network, by profile."""
    return {profile: WINDOWS_BUILD / profile / "bin" for profile in ("mainnet", "local")}


@pytest.fixture(scope="session")
def linux_bin():
    paths = {profile: LINUX_BUILD / profile / "bin" for profile in ("mainnet", "local")}
    for path in paths.values():
        if not (path / "vorn-peer").exists():
            pytest.skip(f"no Linux build in {path}")
    return paths


def write_wine_wrappers(folder, bin_dir):
    """Fills `folder` with a vorn, vorn-peer and vorn-wallet that run the Windows programs of
    `bin_dir` under Wine, so node_harness drives them like Linux programs."""
    folder.mkdir(exist_ok=True)
    for name in ("vorn", "vorn-peer", "vorn-wallet"):
        wrapper = folder / name
        wrapper.write_text(f'#!/bin/sh\nexec wine "{bin_dir / name}.exe" "$@"\n')
        wrapper.chmod(0o755)
    return folder


@pytest.fixture
def wine_wrappers(tmp_path, windows_bin):
    """A folder of Wine wrappers (write_wine_wrappers) per network."""
    return lambda profile: write_wine_wrappers(tmp_path / f"wine-{profile}", windows_bin[profile])


class VirtualScreen:
    """An Xvfb server on a display of its own, started and stopped by the test session."""

    def __init__(self):
        self.process = None
        self.display = None

    def start(self):
        for number in range(91, 140):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            process = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if os.path.exists(f"/tmp/.X11-unix/X{number}") or process.poll() is not None:
                    break
                time.sleep(0.1)
            if process.poll() is None:
                self.process, self.display = process, f":{number}"
                return self
        raise AssertionError("no free X display for Xvfb")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)

    def screenshot(self, path):
        """Writes the whole screen as a PNG file."""
        raw = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                             capture_output=True, check=True, timeout=30).stdout
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(_xwd_to_png(raw))


def _xwd_to_png(data):
    """Converts a 24- or 32-bit TrueColor XWD screen dump (what xwd writes for Xvfb) to PNG."""
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    colour_count = header[19]
    assert bits_per_pixel in (24, 32), f"unexpected XWD depth {bits_per_pixel}"
    size = bits_per_pixel // 8
    pixels = data[header_size + colour_count * 12:]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * size]
        row = bytearray(b"\x00")
        for x in range(width):
            pixel = line[size * x:size * x + size]
            # Little-endian pixels are B, G, R (and an unused byte); big-endian the reverse.
            row += bytes(reversed(pixel[:3])) if byte_order == 0 else pixel[size - 3:]
        rows.append(bytes(row))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


@pytest.fixture(scope="session")
def screen():
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed (scripts/setup.sh windows installs it)")
    virtual = VirtualScreen().start()
    os.environ["DISPLAY"] = virtual.display
    yield virtual
    virtual.stop()
