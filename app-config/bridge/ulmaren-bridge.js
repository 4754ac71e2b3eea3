// The pages' side of the shell: commands, events, windows, opener, process and app information.
// Builds on window.__ULMAREN_IPC__, which the shell injects into every page before its scripts run.
// Shell operations are checked by the shell against the calling window's permissions; a refused call
// rejects its promise with the shell's access-control error.

const ipc = () => {
  const channel = window.__ULMAREN_IPC__;
  if (!channel) throw new Error("the shell bridge is not available");
  return channel;
};

const shell = (operation, args) => ipc().invoke(`shell:${operation}`, args);

/**
 * The attribute that makes an element a drag region of its window: a primary-button press on it (but
 * not on a select, button, input, textarea, link or editable element) moves the window. The shell
 * does the moving; pages only mark the region. Set it to "false" to leave a part of a region out.
 */
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";

/** Calls an application command by name with an object of named arguments. */
export function invoke(command, args = {}) {
  return ipc().invoke(command, args);
}

/** Listens to a named event; resolves to a function that stops listening. */
export async function listen(event, handler) {
  const id = await ipc().listen(event, handler);
  return () => ipc().unlisten(id);
}

/** Listens to the next occurrence of an event only. */
export async function once(event, handler) {
  let stop = null;
  stop = await listen(event, (e) => {
    if (stop) stop();
    handler(e);
  });
  return stop;
}

/** Sends a named event to every window. */
export function emit(event, payload = null) {
  return shell("event.emit", { event, payload });
}

/** Sends a named event to the window with the given label. */
export function emitTo(target, event, payload = null) {
  return shell("event.emit_to", { target, event, payload });
}

export class ShellWindow {
  constructor(label) {
    this.label = label;
  }
  static async getByLabel(label) {
    const labels = await shell("window.all");
    return labels.includes(label) ? new ShellWindow(label) : null;
  }
  static async getAll() {
    return (await shell("window.all")).map((label) => new ShellWindow(label));
  }
  show() { return shell("window.show", { label: this.label }); }
  hide() { return shell("window.hide", { label: this.label }); }
  close() { return shell("window.close", { label: this.label }); }
  setFocus() { return shell("window.set_focus", { label: this.label }); }
  innerSize() { return shell("window.inner_size", { label: this.label }); }
  outerSize() { return shell("window.outer_size", { label: this.label }); }
  innerPosition() { return shell("window.inner_position", { label: this.label }); }
  outerPosition() { return shell("window.outer_position", { label: this.label }); }
  scaleFactor() { return shell("window.scale_factor", { label: this.label }); }
  isVisible() { return shell("window.is_visible", { label: this.label }); }
  isFullscreen() { return shell("window.is_fullscreen", { label: this.label }); }
  title() { return shell("window.title", { label: this.label }); }
}

let current = null;
/** The window this page runs in (its label comes from the shell, not from the page). */
export async function getCurrentWindow() {
  if (!current) current = new ShellWindow(await shell("window.current"));
  return current;
}

export const cursorPosition = () => shell("window.cursor_position");
export const availableMonitors = () => shell("window.monitors");

/** Opens a web, mail or telephone link in the system browser. */
export function openUrl(url) {
  return shell("opener.open_url", { url });
}

/** Restarts the program. */
export function relaunch() {
  return shell("process.restart");
}

/** Ends the program (refused to every page by the default permissions). */
export function exit(code = 0) {
  return shell("process.exit", { code });
}

export const getName = () => shell("app.name");
export const getVersion = () => shell("app.version");
export const getIdentifier = () => shell("app.identifier");
