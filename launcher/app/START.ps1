# Starts the VORN panel beside this script and hands its exit code back to VORN.exe. The
# panel inherits VORN_PANEL_READY_EVENT and signals that event once its window shows.
$panel = Join-Path $PSScriptRoot 'vorn-panel.exe'
$process = Start-Process -FilePath $panel -PassThru -Wait
exit $process.ExitCode
