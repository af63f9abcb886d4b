"""The unit test binary, cross-built for Windows, passes under Wine for both networks."""

import re

import pytest

from conftest import WINDOWS_BUILD, run_wine

# Tests that need what Wine does not give; each is left out with its reason printed.
WINE_GAPS = {
    # Wine does not know the owner-rights principal of the private access list: it keeps
    # only the system entry and shows the file to Linux as mode 000, which Wine in turn
    # reads as a read-only file that cannot be deleted.
    "PeerStoreTest.FileChecksInTheirOrder": "deletes a private file (owner rights unknown to Wine)",
    "PeerStoreTest.TheFirstSuccessOfAPeerWritesTheFileAndLaterOnesDoNot":
        "deletes a private file (owner rights unknown to Wine)",
    "ControlFile.EachStartWritesANewSecretThatClientsRead":
        "checks POSIX mode bits and deletes a private file",
    "ControlFile.ClientNeedsExactlyThirtyTwoBytes": "deletes a private file",
    "PersistState.MempoolFileIsRewrittenOnlyWhenItsBytesChange": "deletes a private file",
    "ChainFiles.DamagedMissingAndForeignFilesAreErrorsNamingTheFile":
        "deletes a private file (owner rights unknown to Wine)",
    "ChainFiles.TheStoreFollowsItsPositionAcrossFilesAndNamesALostLastFile":
        "deletes a private file (owner rights unknown to Wine)",
    "WalletFileTest.TwoSavesDifferButOpenToTheSameKey": "checks POSIX mode bits",
    # Wine's blocking send and receive do not end at the socket's SO_SNDTIMEO/SO_RCVTIMEO.
    "FrameDeadline.BoundedReceiveSetsItsOwnTimeOutOnASilentPeer": "socket receive time-out",
    "FrameDeadline.ReadsLongerThanTheDefaultAreBounded": "socket receive time-out",
    "FrameDeadline.SilentClientMeetsTheSocketTimeOutBeforeTheReadDeadline":
        "socket receive time-out",
    "FrameWire.ClosedConnectionsFailTheTransfer": "socket send time-out (hangs under Wine)",
}


@pytest.mark.parametrize("profile", ["mainnet", "local"])
def test_unit_tests_pass_under_wine(profile, tmp_path, capsys):
    binary = WINDOWS_BUILD / profile / "bin" / "vorn_unit_tests.exe"
    with capsys.disabled():
        for name, reason in WINE_GAPS.items():
            print(f"\n  skipped under Wine: {name}: {reason}", end="")
        print()
    code, out, err = run_wine(binary, "--gtest_brief=1",
                              "--gtest_filter=-" + ":".join(WINE_GAPS), timeout=900,
                              cwd=tmp_path)
    text = out.decode(errors="replace")
    assert code == 0, text[-4000:] + err.decode(errors="replace")[-2000:]
    assert re.search(r"\[  PASSED  \] \d+ tests", text), text[-2000:]
    with capsys.disabled():
        for line in text.splitlines():
            if line.startswith("[  PASSED") or "Skipped" in line or line.startswith("[  SKIPPED"):
                print(f"  {profile}: {line}")
