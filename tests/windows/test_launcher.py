"""VORN.exe under Wine with a virtual screen. A stand-in of ours sits where Windows
PowerShell belongs and plays the panel as each test tells it; the launcher built for tests
writes its message boxes to a file instead of showing them."""

import os
import pathlib
import shutil
import subprocess
import time

import pytest

from conftest import WINDOWS_BUILD, system32, wine_environment

EXTRACT = ("Extract the complete ZIP before opening VORN.exe. Keep the app folder next to "
           "VORN.exe.")
PANEL_ERROR = ("The VORN panel closed with an error. Keep the complete app folder next to "
               "VORN.exe and try again.")
POWERSHELL = pathlib.Path("WindowsPowerShell") / "v1.0" / "powershell.exe"


@pytest.fixture(scope="module", autouse=True)
def standin_powershell():
    target = system32() / POWERSHELL
    target.parent.mkdir(parents=True, exist_ok=True)
    saved = target.with_name("powershell.exe.wine")
    if target.exists() and not saved.exists():
        target.rename(saved)
    shutil.copyfile(WINDOWS_BUILD / "test-helpers" / "powershell.exe", target)
    yield target
    target.unlink()
    if saved.exists():
        saved.rename(target)


@pytest.fixture
def install(tmp_path):
    """A folder as a user extracts the archive into: VORN.exe and app\\START.ps1."""
    folder = tmp_path / "VORN"
    (folder / "app").mkdir(parents=True)
    shutil.copyfile(WINDOWS_BUILD / "launcher-test" / "VORN-test.exe", folder / "VORN.exe")
    (folder / "app" / "START.ps1").write_text("# the panel script\n")
    return folder


class Launch:
    def __init__(self, folder, tmp_path, name, **standin):
        self.messages = tmp_path / f"{name}-messages.txt"
        self.log = tmp_path / f"{name}-standin.txt"
        env = {"VORN_TEST_MESSAGE_LOG": str(self.messages), "VORN_STANDIN_LOG": str(self.log)}
        env.update({f"VORN_STANDIN_{key.upper()}": str(value) for key, value in standin.items()})
        self.process = subprocess.Popen(["wine", str(folder / "VORN.exe")],
                                        env=wine_environment(env), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout=60):
        return self.process.wait(timeout=timeout)

    def message_boxes(self):
        if not self.messages.exists():
            return []
        return [line.split("\t", 1) for line in self.messages.read_text().splitlines()]

    def standin(self):
        if not self.log.exists():
            return {}
        return dict(line.split("=", 1) for line in self.log.read_text().splitlines())


@pytest.mark.parametrize("panel_code, launcher_code, boxes", [
    (0, 0, []),
    (32, 1, []),
    (7, 1, [["VORN", PANEL_ERROR]]),
])
def test_panel_exit_code_decides_the_result(panel_code, launcher_code, boxes, install,
                                            tmp_path, screen):
    launch = Launch(install, tmp_path, "run", signal_ms=300, exit_ms=1500, code=panel_code)
    assert launch.wait() == launcher_code
    assert launch.message_boxes() == boxes
    seen = launch.standin()
    # The panel ran in the launcher's folder, through the formatted command line, with a
    # ready event in the local namespace; the splash was up until the event and gone after.
    assert seen["event"].startswith("Local\\VORN-PanelReady-")
    assert pathlib.PureWindowsPath(seen["directory"]).name == "VORN"
    assert seen["command"].endswith(
        '" -NoProfile -STA -ExecutionPolicy Bypass -File "'
        + seen["directory"] + '\\app\\START.ps1"')
    assert seen["command"].startswith('"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\'
                                      'powershell.exe"')
    assert (seen["splash_before_signal"], seen["signalled"]) == ("yes", "yes")
    assert seen["splash_before_exit"] == "no"


@pytest.mark.parametrize("damage", ["missing", "directory"])
def test_incomplete_folder_is_reported(damage, install, tmp_path, screen):
    script = install / "app" / "START.ps1"
    script.unlink()
    if damage == "directory":
        script.mkdir()
    launch = Launch(install, tmp_path, damage, signal_ms=0)
    assert launch.wait() == 1
    assert launch.message_boxes() == [["VORN", EXTRACT]]
    assert launch.standin() == {}, "no panel may start"


def test_panel_that_never_signals_keeps_the_splash_until_it_exits(install, tmp_path, screen):
    launch = Launch(install, tmp_path, "silent", exit_ms=2500, code=0)
    assert launch.wait() == 0
    assert launch.standin()["splash_before_exit"] == "yes"
    assert launch.message_boxes() == []


def test_two_launchers_have_their_own_events(install, tmp_path, screen):
    # The first panel signals early; the second never does. If the first signal reached the
    # second launcher, its splash would be gone before its panel ends.
    first = Launch(install, tmp_path, "first", signal_ms=200, exit_ms=3000, code=0)
    second = Launch(install, tmp_path, "second", exit_ms=3000, code=0)
    assert (first.wait(), second.wait()) == (0, 0)
    first_seen, second_seen = first.standin(), second.standin()
    assert first_seen["event"] != second_seen["event"]
    assert first_seen["splash_before_exit"] == "no"
    assert second_seen["splash_before_exit"] == "yes"
