// GlowHalo overlay page: the ring model, its layout and persistence, pointer
// pass-through (by the window's input region, or by polling the pointer where
// the shell cannot shape the window's input), the monitor the ring is on and
// the input controls.

const { currentWindow, exitProcess, invoke } = window.glowhalo;

// ---- Ring model ---------------------------------------------------------

const DEFAULT_SIZE = 400;
const MIN_SIZE = 100;
const MAX_SIZE = 1600;
const SIZE_STEP = 20;
const NUDGE_STEP = 10;

// Pass-through poll period and the glow margin around the band that still
// counts as "over the ring".
const POLL_INTERVAL_MS = 16;
const glowPadding = 30;

let ringSize = loadSavedSize();
let ringThickness = ringSize * 0.1;
const savedPosition = loadSavedPosition();
let ringX = savedPosition.x;
let ringY = savedPosition.y;

let ring = null;
let brand = null;
let sliderLeft = null;
let sliderRight = null;
let bottomControls = null;
let help = null;
let appWindow = null;

// The poll's last request of the shell (true = the window ignores the pointer).
let isIgnoring = true;

// Pass-through by the window's input region: whether the shell offers it,
// the timer that will send the next region (0 = none asked for), when the
// region was last measured (sent or, unchanged, not), and the last region
// sent, as JSON text.
const INPUT_REGION_INTERVAL_MS = 16;
let usesInputRegion = false;
let inputRegionTimer = 0;
let inputRegionSentAt = -Infinity;
let sentInputRegion = null;

// The monitors, where the shell offers them: each {name, x, y, width,
// height, scale, primary} in logical units of the screen, in the order `M`
// steps through them (isMonitorBefore); the name of the one the window
// covers; and whether a change of monitor is under way.
let monitorList = [];
let currentMonitor = null;
let isChangingMonitor = false;

window.addEventListener('DOMContentLoaded', startApp);

// ---- Persistence --------------------------------------------------------

// Reads a stored integer. A missing key, an empty text and a text that does
// not begin with a number all count as "nothing saved" (null).
function loadSavedInt(key) {
    const text = localStorage.getItem(key);
    if (text === null || text === '') return null;
    const value = parseInt(text, 10);
    return Number.isNaN(value) ? null : value;
}

function loadSavedSize() {
    const size = loadSavedInt('ringSize');
    if (size === null || size < MIN_SIZE || size > MAX_SIZE) return DEFAULT_SIZE;
    return size;
}

function loadSavedPosition() {
    const x = loadSavedInt('ringX');
    const y = loadSavedInt('ringY');
    return {
        x: x === null ? window.innerWidth / 2 : x,
        y: y === null ? window.innerHeight / 2 : y,
    };
}

function loadSavedDim() {
    return loadSavedInt('dimOpacity') ?? 0;
}

function loadSavedTemp() {
    return loadSavedInt('colorTemp') ?? 0;
}

// The monitor the ring was last moved to (its name as the shell gives it),
// or null: the primary one.
function loadSavedMonitor() {
    const name = localStorage.getItem('ringMonitor');
    return name === null || name === '' ? null : name;
}

function saveSize() {
    saveItem('ringSize', String(ringSize));
}

function savePosition() {
    saveItem('ringX', String(ringX));
    saveItem('ringY', String(ringY));
}

function saveDim(value) {
    saveItem('dimOpacity', String(value));
}

function saveTemp(value) {
    saveItem('colorTemp', String(value));
}

function saveMonitor(name) {
    saveItem('ringMonitor', name);
}

// Where the storage cannot be written (its disk is full), WebKit takes a
// change and, a moment later, puts the stored value back as it was, saying
// nothing. So every value stored is kept here too and looked at again once
// WebKit has had time to write it. Values put back are stored again after
// a wait that doubles each time (from 5 s to 5 min), and looked at again,
// until they are kept. The shell hears when saving stops working and when
// it works again, and tells the user.
const SAVE_CHECK_MS = 2000;
const SAVE_RETRY_FIRST_MS = 5000;
const SAVE_RETRY_LONGEST_MS = 300000;
const savedItems = new Map();
let saveTimer = 0;
let saveRetryMs = 0; // 0 while saving works, else the last wait before a try

function saveItem(key, text) {
    savedItems.set(key, text);
    saveStore(key, text);
    if (saveRetryMs !== 0) return; // a try is due anyway
    clearTimeout(saveTimer);
    saveTimer = setTimeout(saveCheck, SAVE_CHECK_MS);
}

function saveStore(key, text) {
    try {
        localStorage.setItem(key, text);
    } catch {
        // Seen as a value not kept, at the next check.
    }
}

// The values put back by WebKit.
function saveLostItems() {
    return [...savedItems].filter(([key, text]) => localStorage.getItem(key) !== text);
}

function saveCheck() {
    saveTimer = 0;
    if (saveLostItems().length === 0) {
        if (saveRetryMs !== 0) invoke('settings_saved').catch(() => {});
        saveRetryMs = 0;
        return;
    }
    if (saveRetryMs === 0) invoke('settings_not_saved').catch(() => {});
    saveRetryMs = saveRetryMs === 0 ? SAVE_RETRY_FIRST_MS : Math.min(SAVE_RETRY_LONGEST_MS, saveRetryMs * 2);
    saveTimer = setTimeout(saveRetry, saveRetryMs);
}

function saveRetry() {
    for (const [key, text] of saveLostItems()) saveStore(key, text);
    saveTimer = setTimeout(saveCheck, SAVE_CHECK_MS);
}

// ---- Layout -------------------------------------------------------------

// The sizes go on the elements that use them, not on the document: a
// custom property changed at the root restyles every element, and WebKit
// kept memory from each of those restyles (some 35 KiB a resize step).
function updateRingSize() {
    ring.style.setProperty('--ring-size', `${ringSize}px`);
    ring.style.setProperty('--ring-thickness', `${ringThickness}px`);
    brand.style.setProperty('--brand-font-size', `${Math.max(8, ringSize * 0.03)}px`);
}

function updateRingPosition() {
    ring.style.transform = `translate(${ringX - ringSize / 2}px, ${ringY - ringSize / 2}px)`;
    updateBrandPosition();
    updateSliderPositions();
    updateBottomControlsPosition();
    updateHelpPosition();
    updateInputRegion();
}

// Puts the centre of an element on (x, y) without measuring it.
function updateCentredAt(element, x, y) {
    element.style.transform = `translate(${x}px, ${y}px) translate(-50%, -50%)`;
}

function updateBrandPosition() {
    if (!brand) return;
    updateCentredAt(brand, ringX, ringY - ringSize / 2 + ringThickness / 2);
}

function updateSliderPositions() {
    if (sliderLeft) {
        updateCentredAt(sliderLeft, ringX - ringSize / 2 + ringThickness / 2, ringY);
    }
    if (sliderRight) {
        updateCentredAt(sliderRight, ringX + ringSize / 2 - ringThickness / 2, ringY);
    }
}

function updateBottomControlsPosition() {
    if (!bottomControls) return;
    updateCentredAt(bottomControls, ringX, ringY + ringSize / 2 - ringThickness / 2);
}

function updateHelpPosition() {
    if (!help) return;
    updateCentredAt(help, ringX, ringY + ringSize / 2 - ringThickness - 60);
}

// The drawn band: its radii around (ringX, ringY).
function ringBand() {
    const outer = ringSize / 2;
    return { inner: outer - ringThickness, outer };
}

// The band that takes the pointer: the drawn band widened on both sides by
// the glow.
function ringHitBand() {
    const { inner, outer } = ringBand();
    return { inner: Math.max(0, inner - glowPadding), outer: outer + glowPadding };
}

// Whether the drawn band lies wholly outside the viewport (width x height):
// its nearest point is at least the outer radius away from the centre. The
// glow margin does not count: it is barely visible, and a drag starts only
// on the drawn ring, so a ring that shows nothing but its margin cannot be
// found or taken. A ring that still shows part of its band is in reach,
// and so is one whose hole holds the whole viewport: moving its centre
// would not bring the band in, only making it smaller would, and that is
// the user's choice (`-`). A centre that is not a number compares false.
function isRingOutOfReach(width, height) {
    const dx = ringX - Math.min(width, Math.max(0, ringX));
    const dy = ringY - Math.min(height, Math.max(0, ringY));
    return Math.sqrt(dx * dx + dy * dy) >= ringBand().outer;
}

// Brings a ring that is out of reach (a position saved on a larger screen,
// a monitor that changed) back: its centre goes to the nearest point of the
// viewport, and that place is stored. A ring in reach stays where it is,
// even half off the edge, and nothing is stored.
function bringRingIntoReach() {
    const width = window.innerWidth;
    const height = window.innerHeight;
    if (!isRingOutOfReach(width, height)) return;
    ringX = Math.min(width, Math.max(0, ringX));
    ringY = Math.min(height, Math.max(0, ringY));
    savePosition();
}

function resize(delta) {
    ringSize = Math.min(MAX_SIZE, Math.max(MIN_SIZE, ringSize + delta));
    ringThickness = Math.min(100, Math.max(10, ringSize * 0.1));
    updateRingSize();
    updateRingPosition();
    saveSize();
}

// ---- Start --------------------------------------------------------------

async function startApp() {
    ring = document.getElementById('ring');
    brand = document.getElementById('brand');
    sliderLeft = document.getElementById('slider-left');
    sliderRight = document.getElementById('slider-right');
    bottomControls = document.getElementById('bottom-controls');
    help = document.getElementById('help');
    appWindow = currentWindow();

    // Stretch the window over the primary screen so that page coordinates
    // and screen points coincide, or over the monitor the ring was last
    // moved to while it is attached (one that is not leaves the stored
    // choice for the next start). If the shell refuses, stay as we are.
    await loadMonitors();
    const saved = monitorList.find((m) => m.name === loadSavedMonitor());
    const cover = saved ?? { width: window.screen.width, height: window.screen.height };
    try {
        if (saved && saved.name !== currentMonitor) {
            await appWindow.setMonitor(saved.name);
            currentMonitor = saved.name;
        } else {
            await appWindow.setSize(cover.width, cover.height);
            await appWindow.setPosition(0, 0);
        }
    } catch {
        return;
    }

    // The view may take the window's new size a little after the window has
    // it. Judged against the old, smaller viewport, a ring in plain sight
    // could be taken for lost and moved; the resize event that follows
    // judges it then.
    if (window.innerWidth === cover.width && window.innerHeight === cover.height) {
        bringRingIntoReach();
    }
    updateRingSize();
    updateRingPosition();
    setupClickThrough();
    setupWindowResize();
    setupDrag();
    setupKeyboard();
    setupScroll();
    setupDimControl();
    setupTempControl();
    setupHelpButtons();
    setupHelpEvent();
    setupMonitorEvent();
}

// ---- Pointer pass-through -----------------------------------------------

function requestIgnorePointerEvents(ignore) {
    appWindow.setIgnorePointerEvents(ignore).catch(() => {});
}

// Where the shell can shape the window's input, the page declares where it
// takes the pointer (see updateInputRegion) and nothing polls. Elsewhere the
// page polls the pointer and switches the whole window between ignoring the
// pointer and taking it.
function setupClickThrough() {
    if (typeof appWindow.setInputRegion === 'function') {
        usesInputRegion = true;
        updateInputRegion();
        return;
    }
    isIgnoring = true;
    requestIgnorePointerEvents(true);
    setInterval(checkPointer, POLL_INTERVAL_MS);
}

async function checkPointer() {
    try {
        const point = await invoke('get_cursor_position');
        if (!Array.isArray(point) || point.length !== 2) return;
        const [x, y] = point;
        if (typeof x !== 'number' || typeof y !== 'number') return;

        const overRing = isPointOverRing(x, y);
        const element = document.elementFromPoint(x, y);
        const overUi = element !== null &&
            element.closest('.ring-slider, #bottom-controls, #help') !== null;
        const shouldCapture = overRing || overUi;

        if (shouldCapture && isIgnoring) {
            requestIgnorePointerEvents(false);
            isIgnoring = false;
        } else if (!shouldCapture && !isIgnoring) {
            requestIgnorePointerEvents(true);
            isIgnoring = true;
        }
    } catch {
        // A failed tick changes nothing; the next one tries again.
    }
}

function isPointOverRing(x, y) {
    const dx = x - ringX;
    const dy = y - ringY;
    const distance = Math.sqrt(dx * dx + dy * dy);
    const band = ringHitBand();
    return distance <= band.outer && distance >= band.inner;
}

// Asks for the input region to be sent in a task of its own, right after
// the input that changed the picture, and at most once every
// INPUT_REGION_INTERVAL_MS (a frame), so that any number of changes in
// between send one region, measured after all of them. Not from an
// animation frame: a page resizing itself with the region measured in one
// at every step kept memory in WebKit's allocator that it never gave back
// (some 2.5 KiB a step); measured in a task of its own, none.
function updateInputRegion() {
    if (!usesInputRegion || inputRegionTimer !== 0) return;
    const wait = Math.max(0, inputRegionSentAt + INPUT_REGION_INTERVAL_MS - performance.now());
    inputRegionTimer = setTimeout(sendInputRegion, wait);
}

// Where the window takes the pointer: the ring's hit band and the controls
// (the help card only while it is shown), in viewport coordinates.
function measureInputRegion() {
    const band = ringHitBand();
    const controls = [...document.querySelectorAll('.ring-slider'), bottomControls];
    if (!help.classList.contains('hidden')) controls.push(help);
    return {
        annuli: [{ x: ringX, y: ringY, inner: band.inner, outer: band.outer }],
        rects: controls.map((element) => {
            const r = element.getBoundingClientRect();
            return { x: r.x, y: r.y, width: r.width, height: r.height };
        }),
    };
}

function sendInputRegion() {
    inputRegionTimer = 0;
    inputRegionSentAt = performance.now();
    const region = measureInputRegion();
    const text = JSON.stringify(region);
    if (text === sentInputRegion) return;
    sentInputRegion = text;
    appWindow.setInputRegion(region).catch(() => {
        // The shell kept its previous region. Nothing is retried by itself;
        // the next change, or resize, offers this region again if it is
        // still the one wanted.
        if (sentInputRegion === text) sentInputRegion = null;
    });
}

// The shell resizes the window when the primary monitor changes: bring a
// ring that fell outside back, lay out again and declare the new region.
function setupWindowResize() {
    window.addEventListener('resize', () => {
        bringRingIntoReach();
        updateRingSize();
        updateRingPosition();
    });
}

// ---- Monitors -----------------------------------------------------------

// Reads the monitors from the shell; where it offers none, the list stays
// empty and the ring stays on the one monitor the window covers.
async function loadMonitors() {
    if (typeof appWindow.monitors !== 'function') return;
    try {
        const info = await appWindow.monitors();
        monitorList = info.monitors.filter(isMonitor).sort((a, b) => (isMonitorBefore(a, b) ? -1 : 1));
        currentMonitor = info.current;
    } catch {
        // The list stays as it was.
    }
}

function isMonitor(m) {
    return m !== null && typeof m === 'object' && typeof m.name === 'string' &&
        [m.x, m.y, m.width, m.height].every(Number.isFinite) && m.width > 0 && m.height > 0;
}

// Left to right, then top to bottom: the order `M` steps through.
function isMonitorBefore(a, b) {
    return a.x !== b.x ? a.x < b.x : a.y < b.y;
}

function findMonitor(name) {
    return monitorList.find((m) => m.name === name) ?? null;
}

// The monitor under the screen point (x, y), or null.
function findMonitorAt(x, y) {
    return monitorList.find((m) => x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) ?? null;
}

// The place on monitor `to` that is where (x, y) is on monitor `from`,
// relative to each one's size, pulled in so that a ring of `size` is whole
// on `to` (centred where it is larger than the monitor), in whole units.
function placeOnMonitor(from, to, x, y, size) {
    const fit = (p, length) => (size >= length ? length / 2 : Math.min(length - size / 2, Math.max(size / 2, p)));
    return {
        x: Math.round(fit((x / from.width) * to.width, to.width)),
        y: Math.round(fit((y / from.height) * to.height, to.height)),
    };
}

// The shell tells the page when monitors come, go or change; the window
// has then been moved already where it had to be (off a monitor that
// went away: see the resize event).
function setupMonitorEvent() {
    window.addEventListener('glowhalo-monitors', () => { loadMonitors(); });
}

// Has the window cover `target` and puts the ring's centre at (x, y) on it,
// in its page coordinates; the choice is stored. False when the shell
// refused (the monitor went away meanwhile): nothing changed.
async function bringRingToMonitor(target, x, y) {
    isChangingMonitor = true;
    try {
        await appWindow.setMonitor(target.name);
    } catch {
        isChangingMonitor = false;
        await loadMonitors();
        return false;
    }
    currentMonitor = target.name;
    ringX = x;
    ringY = y;
    isChangingMonitor = false;
    updateRingSize();
    updateRingPosition();
    savePosition();
    saveMonitor(target.name);
    return true;
}

// `M`: the next monitor in order, the ring at the same place relative to
// the monitor's size and whole on it.
function bringRingToNextMonitor() {
    const from = findMonitor(currentMonitor);
    if (!from || monitorList.length < 2 || isChangingMonitor) return;
    const to = monitorList[(monitorList.indexOf(from) + 1) % monitorList.length];
    const place = placeOnMonitor(from, to, ringX, ringY, ringSize);
    bringRingToMonitor(to, place.x, place.y);
}

// ---- Input controls -----------------------------------------------------

function setupDrag() {
    let isDragging = false;
    let startMouseX = 0;
    let startMouseY = 0;
    let startRingX = 0;
    let startRingY = 0;
    // Where the pointer carried the ring to another monitor, in the old
    // window's coordinates, and the shift to the new ones; null once a
    // move in the new coordinates has come.
    let carried = null;

    function isOldPlaceMove(x, y) {
        if (!carried) return false;
        const fromOld = Math.abs(x - carried.x) + Math.abs(y - carried.y);
        const fromNew = Math.abs(x - carried.x - carried.dx) + Math.abs(y - carried.y - carried.dy);
        return fromOld < fromNew;
    }

    function startDrag(event) {
        if (event.target.closest('input, button, a, textarea')) return;
        if (event.button !== 0) return;
        isDragging = true;
        startMouseX = event.clientX;
        startMouseY = event.clientY;
        startRingX = ringX;
        startRingY = ringY;
        document.body.style.cursor = 'grabbing';
    }

    function endDrag() {
        isDragging = false;
        document.body.style.cursor = '';
        savePosition();
    }

    ring.addEventListener('mousedown', startDrag);

    window.addEventListener('mousemove', (event) => {
        if (!isDragging) return;
        // The release may have happened where the page never saw it; a move
        // without the primary button held means the drag is over.
        if ((event.buttons & 1) === 0) {
            endDrag();
            return;
        }
        // While the window moves to another monitor, the pointer's page
        // coordinates are those of either place: wait for it to arrive.
        // Moves in the old place's coordinates may still come after it has
        // (WebKit repeats the last move it saw, and sends on those it had
        // queued): a move nearer to where the pointer crossed in the old
        // coordinates than in the new ones is one of them.
        if (isChangingMonitor || isOldPlaceMove(event.clientX, event.clientY)) return;
        carried = null;
        ringX = startRingX + (event.clientX - startMouseX);
        ringY = startRingY + (event.clientY - startMouseY);
        updateRingPosition();
        carryAcrossMonitors(event.clientX, event.clientY);
    });

    // The pointer dragged the ring past the edge of its monitor onto
    // another: the window goes there and the ring with it, keeping its
    // place under the pointer, and the drag goes on in the new window's
    // coordinates.
    async function carryAcrossMonitors(pointerX, pointerY) {
        const from = findMonitor(currentMonitor);
        if (!from || pointerX >= 0 && pointerY >= 0 && pointerX < from.width && pointerY < from.height) return;
        const to = findMonitorAt(from.x + pointerX, from.y + pointerY);
        if (!to || to === from) return;
        const dx = from.x - to.x;
        const dy = from.y - to.y;
        if (!await bringRingToMonitor(to, ringX + dx, ringY + dy)) return;
        carried = { x: pointerX, y: pointerY, dx, dy };
        startMouseX += dx;
        startMouseY += dy;
        startRingX += dx;
        startRingY += dy;
    }

    window.addEventListener('mouseup', () => {
        if (!isDragging) return;
        endDrag();
    });
}

function setupKeyboard() {
    window.addEventListener('keydown', (event) => {
        switch (event.key) {
            case 'Escape':
                quitApp();
                break;
            case '+':
            case '=':
                resize(SIZE_STEP);
                break;
            case '-':
            case '_':
                resize(-SIZE_STEP);
                break;
            case 'h':
            case 'H':
                toggleHelp();
                break;
            case 'm':
            case 'M':
                bringRingToNextMonitor();
                break;
            case 'ArrowUp':
                event.preventDefault();
                nudgeRing(0, -NUDGE_STEP);
                break;
            case 'ArrowDown':
                event.preventDefault();
                nudgeRing(0, NUDGE_STEP);
                break;
            case 'ArrowLeft':
                event.preventDefault();
                nudgeRing(-NUDGE_STEP, 0);
                break;
            case 'ArrowRight':
                event.preventDefault();
                nudgeRing(NUDGE_STEP, 0);
                break;
        }
    });
}

function setupScroll() {
    window.addEventListener('wheel', (event) => {
        event.preventDefault();
        resize(event.deltaY > 0 ? -SIZE_STEP : SIZE_STEP);
    }, { passive: false });
}

function nudgeRing(dx, dy) {
    ringX += dx;
    ringY += dy;
    updateRingPosition();
    savePosition();
}

function setupDimControl() {
    setupSlider('dim-slider', loadSavedDim, updateDimOpacity, saveDim);
}

function setupTempControl() {
    setupSlider('temp-slider', loadSavedTemp, updateColorTemp, saveTemp);
}

// The slider shows the saved value within its own bounds, while the saved
// number itself is applied; every move applies and stores the new value.
function setupSlider(id, loadSaved, update, save) {
    const slider = document.getElementById(id);
    const saved = loadSaved();
    slider.value = saved;
    update(saved);
    slider.addEventListener('input', () => {
        const value = parseInt(slider.value, 10);
        update(value);
        save(value);
    });
}

function updateDimOpacity(percent) {
    document.documentElement.style.setProperty('--dim-opacity', String(percent / 100));
}

function updateColorTemp(percent) {
    // Math.round takes halves upward, which is the rounding wanted here.
    const r = 255;
    const g = Math.round(255 - percent * 0.15);
    const b = Math.round(255 - percent * 1.5);
    const root = document.documentElement.style;
    root.setProperty('--ring-color', `rgb(${r}, ${g}, ${b})`);
    root.setProperty('--ring-glow', `rgba(${r}, ${g}, ${b}, 0.6)`);
}

function setupHelpButtons() {
    document.getElementById('help-btn').addEventListener('click', toggleHelp);
    document.getElementById('quit-btn').addEventListener('click', quitApp);
}

// The shell asks for the help card (the tray menu's Help) with a
// 'glowhalo-help' event on the window: it shows, and stays if it already is.
function setupHelpEvent() {
    window.addEventListener('glowhalo-help', () => {
        if (help.classList.contains('hidden')) toggleHelp();
    });
}

function toggleHelp() {
    help.classList.toggle('hidden');
    updateInputRegion();
}

function quitApp() {
    // Nothing to save first: every change was stored when it was made
    // (or could not be, and the shell said so).
    exitProcess(0).catch(() => {});
}
