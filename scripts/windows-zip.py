#!/usr/bin/env python3
"""Assembles the Windows release archive from the cross-build tree.

Usage: windows-zip.py WINDOWS_BUILD OUTPUT.zip

The archive holds one folder, VORN-0.9.0-win64, with VORN.exe, the three mainnet console
programs, app/ (START.ps1 and the panel) and README.txt. Entries are stored in a fixed order
with a fixed time stamp, so the same build gives the same archive.
"""
import os
import subprocess
import sys
import tempfile
import zipfile

ROOT = "VORN-0.9.0-win64"
STAMP = (2025, 1, 1, 0, 0, 0)
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

README = """VORN 0.9.0 for Windows (64-bit)

Start: extract this whole archive into a folder of your own, then double-click VORN.exe.
Keep the app folder next to VORN.exe; VORN.exe starts the panel in it.

The panel runs a VORN node for you. Its files live in %LOCALAPPDATA%\\VORN\\mainnet: the
chain, the node's log (node.log) and, if you make one, your wallet (wallet.vorn). The panel
shows the node's height, tip, peers, mempool, mining mode and hash rate, and lets you switch
mining between low, medium and high. Mining pays the wallet's address once the panel knows
it: press "Show address" and type the wallet's password in the window that opens.

Closing the panel stops the node it started.

Console programs, for use in a terminal:
  vorn.exe         the chain inspector (vorn.exe info)
  vorn-peer.exe    the node and its clients (status, submit, local-status)
  vorn-wallet.exe  the wallet (create, address, balance, send, ...)

Create a wallet in a terminal, in the data folder:
  vorn-wallet.exe create "%LOCALAPPDATA%\\VORN\\mainnet\\wallet.vorn"
"""


def stripped(path):
    """The program without its debugging symbols, which users have no use for."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "program.exe")
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", out, path], check=True)
        with open(out, "rb") as source:
            return source.read()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, output = sys.argv[1], sys.argv[2]
    entries = [
        ("VORN.exe", os.path.join(build, "launcher", "VORN.exe")),
        ("vorn.exe", os.path.join(build, "mainnet", "bin", "vorn.exe")),
        ("vorn-peer.exe", os.path.join(build, "mainnet", "bin", "vorn-peer.exe")),
        ("vorn-wallet.exe", os.path.join(build, "mainnet", "bin", "vorn-wallet.exe")),
        ("app/START.ps1", os.path.join(SOURCE, "launcher", "app", "START.ps1")),
        ("app/vorn-panel.exe", os.path.join(build, "mainnet", "app", "vorn-panel.exe")),
    ]
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, path in entries:
            data = stripped(path) if name.endswith(".exe") else open(path, "rb").read()
            info = zipfile.ZipInfo(f"{ROOT}/{name}", STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
        info = zipfile.ZipInfo(f"{ROOT}/README.txt", STAMP)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        archive.writestr(info, README.replace("\n", "\r\n"))
    os.replace(partial, output)
    print(f"windows: {output}")


if __name__ == "__main__":
    main()
