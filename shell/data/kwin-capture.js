// GlowHalo's KWin script: keeps the windows of one GlowHalo process out of
// screen capture, and tells that process whether each one is.
//
// GlowHalo loads it over D-Bus for itself alone (kwin_capture.cpp fills in
// the four values below) and unloads it when it ends. It flags every window
// of that process as KWin adds it: showing the ring again, or putting it on
// another output, makes a new window. It matches the process id and
// GlowHalo's window class both, so a script left behind by a GlowHalo that
// was killed touches no other program's windows.
const glowhaloPid = GLOWHALO_PID;
const reportService = GLOWHALO_SERVICE;
const reportPath = GLOWHALO_PATH;
const reportInterface = GLOWHALO_INTERFACE;

function isGlowHalo(window) {
    return window.pid === glowhaloPid && String(window.resourceClass).toLowerCase() === "glowhalo";
}

function report(window) {
    callDBus(reportService, reportPath, reportInterface, "WindowFlagged",
             String(window.internalId), window.excludeFromCapture === true);
}

// Sets the flag and says whether it held: a window rule that forces it off
// wins over the script, and the flag then reads back false. A rule added
// while GlowHalo runs turns it off later: that is said too.
function keepOutOfCapture(window) {
    if (!isGlowHalo(window)) {
        return;
    }
    window.excludeFromCapture = true;
    report(window);
    window.excludeFromCaptureChanged.connect(function () { report(window); });
}

workspace.windowList().forEach(keepOutOfCapture);
workspace.windowAdded.connect(keepOutOfCapture);
