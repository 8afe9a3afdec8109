// A page of our own, embedded in a test build of the shell, that tries from
// inside what the shell must allow and refuse. It ends the process with 0
// when every check held, or with 10 + the index of the first that failed.
//
// Between its phases it signals through the one thing visible from outside
// without any help, the window's input shape:
//   1. runs the checks below, then asks to ignore the pointer (shape empty);
//   2. on "c", takes the pointer again (so a right click can reach it);
//   3. on "q", checks the keys and the zoom it saw, and exits.

const api = window.glowhalo;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function rejects(promise, part) {
    try {
        await promise;
    } catch (error) {
        if (String(error && error.message).includes(part)) return true;
        throw new Error(`rejected with "${error && error.message}"`);
    }
    throw new Error("resolved");
}

const checks = [
    ["the interface is one frozen global with the window handle", async () => {
        const win = api.currentWindow();
        return Object.isFrozen(api) && win.label === "main"
            && ["setSize", "setPosition", "setIgnorePointerEvents"].every((m) => typeof win[m] === "function")
            && typeof api.invoke === "function" && typeof api.exitProcess === "function";
    }],
    ["operations outside the grant are refused", async () => {
        for (const [op, args] of [["window.maximize", {}], ["window.minimize", {}], ["window.setAlwaysOnTop", { value: false }],
                                  ["window.setTitle", { title: "Owned" }], ["window.setDecorations", { decorations: true }],
                                  ["window.create", { label: "second" }], ["window.hide", {}], ["process.restart", {}]]) {
            await rejects(api.call(op, args), "not permitted");
        }
        return true;
    }],
    ["a command the program lacks is refused, the exact one answers two numbers", async () => {
        await rejects(api.invoke("Get_cursor_position"), "not found");
        await rejects(api.invoke("get_cursor_position "), "not found");
        const point = await api.invoke("get_cursor_position", { ignored: true });
        return Array.isArray(point) && point.length === 2 && point.every(Number.isFinite);
    }],
    ["bad arguments are refused", async () => {
        await rejects(api.currentWindow().setSize("wide", 600), "width and height");
        await rejects(api.currentWindow().setIgnorePointerEvents("yes"), "'ignore' must be");
        await rejects(api.exitProcess(1.5), "whole number");
        return true;
    }],
    ["a message posted around the interface is refused", async () => {
        const channel = window.webkit.messageHandlers.glowhalo;
        await rejects(channel.postMessage(JSON.stringify({ op: "process.exit", args: { code: 7 } })), "did not come from");
        await rejects(channel.postMessage({ op: "process.exit", args: { code: 7 } }), "JSON text");
        await rejects(channel.postMessage("{\"op\":"), "not valid JSON");
        return true;
    }],
    ["a frame gets no interface", async () => {
        const frame = document.getElementById("frame");
        await sleep(200);
        const inner = frame.contentWindow;
        return inner && inner.glowhalo === undefined;
    }],
    ["window.open opens nothing", async () => window.open("https://example.com/", "_blank") === null],
    ["links to other sites and navigations away go nowhere", async () => {
        document.getElementById("outside").click();
        location.href = "https://example.com/";
        await sleep(500);
        return location.href === "glowhalo://app/index.html";
    }],
];

const seen = { keys: [], contextmenu: 0 };
const zoomAtStart = { width: window.innerWidth, ratio: window.devicePixelRatio };

async function start() {
    for (let i = 0; i < checks.length; i += 1) {
        let ok = false;
        try {
            ok = await checks[i][1]();
        } catch {
            ok = false;
        }
        if (!ok) {
            api.exitProcess(10 + i);
            return;
        }
    }
    window.addEventListener("keydown", (event) => {
        seen.keys.push(`${event.ctrlKey ? "ctrl+" : ""}${event.key}`);
        if (event.key === "c") api.currentWindow().setIgnorePointerEvents(false);
        if (event.key === "q") finish();
    });
    window.addEventListener("contextmenu", () => { seen.contextmenu += 1; });
    // The window starts taking no pointer input; the first pixel of it
    // tells the test that the checks are done.
    api.currentWindow().setInputRegion({ rects: [{ x: 0, y: 0, width: 1, height: 1 }] });
}

function finish() {
    const zoomKeys = ["ctrl+=", "ctrl+-", "ctrl+0"].every((k) => seen.keys.includes(k) || seen.keys.includes(k.replace("=", "+")));
    const zoomSame = window.innerWidth === zoomAtStart.width && window.devicePixelRatio === zoomAtStart.ratio;
    if (!zoomKeys) return api.exitProcess(10 + checks.length);
    if (!zoomSame) return api.exitProcess(11 + checks.length);
    if (seen.contextmenu < 1) return api.exitProcess(12 + checks.length);
    api.exitProcess(0);
}

if (api) start();
