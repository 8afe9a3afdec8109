// GlowHalo overlay page: the ring model, its layout and persistence, pointer
// pass-through and the input controls.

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

let isIgnoring = true;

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

function saveSize() {
    localStorage.setItem('ringSize', String(ringSize));
}

function savePosition() {
    localStorage.setItem('ringX', String(ringX));
    localStorage.setItem('ringY', String(ringY));
}

function saveDim(value) {
    localStorage.setItem('dimOpacity', String(value));
}

function saveTemp(value) {
    localStorage.setItem('colorTemp', String(value));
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
    // and screen points coincide. If the shell refuses, stay as we are.
    try {
        await appWindow.setSize(window.screen.width, window.screen.height);
        await appWindow.setPosition(0, 0);
    } catch {
        return;
    }

    updateRingSize();
    updateRingPosition();
    setupClickThrough();
    setupDrag();
    setupKeyboard();
    setupScroll();
    setupDimControl();
    setupTempControl();
    setupHelpButtons();
}

// ---- Pointer pass-through -----------------------------------------------

function requestIgnorePointerEvents(ignore) {
    appWindow.setIgnorePointerEvents(ignore).catch(() => {});
}

function setupClickThrough() {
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
    const outerRadius = ringSize / 2;
    const innerRadius = outerRadius - ringThickness;
    return distance <= outerRadius + glowPadding && distance >= innerRadius - glowPadding;
}

// ---- Input controls -----------------------------------------------------

function setupDrag() {
    let isDragging = false;
    let startMouseX = 0;
    let startMouseY = 0;
    let startRingX = 0;
    let startRingY = 0;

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
        ringX = startRingX + (event.clientX - startMouseX);
        ringY = startRingY + (event.clientY - startMouseY);
        updateRingPosition();
    });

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

function toggleHelp() {
    help.classList.toggle('hidden');
}

function quitApp() {
    // Nothing to save first: every change was stored when it was made.
    exitProcess(0).catch(() => {});
}
