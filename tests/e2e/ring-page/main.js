// A ring of the end-to-end tests, embedded in a test build of the shell
// (glowhalo_ring): it draws a flat white ring centred at (400, 300), 400
// across with a 40 px band, over a layer that dims the whole window to half,
// and declares the band as the window's input region, as GlowHalo's page
// does. Escape ends it with 0; a start sequence that the shell refuses ends
// it with 3.
const api = window.glowhalo;
const win = api.currentWindow();

async function start() {
    try {
        await win.setSize(window.screen.width, window.screen.height);
        await win.setPosition(0, 0);
    } catch {
        api.exitProcess(3);
        return;
    }
    window.addEventListener("keydown", (event) => {
        if (event.key === "Escape") api.exitProcess(0);
    });
    await win.setInputRegion({ annuli: [{ x: 400, y: 300, inner: 160, outer: 200 }] });
}

start();
