// A stub of the shell's page channel whose answers a test steers while the page runs (installed before
// any page script): window.__answers[cmd] is a value, { reject: text }, or { hold: true }, which keeps
// the call pending in window.__held[cmd] until the test calls resolve or reject on it. Every call is
// recorded in window.__calls; window.__emit(event, payload) plays the core sending an event.
export function controlledBridge({ settings, label }) {
  const calls = [];
  const held = {};
  const listeners = new Map();
  let next = 1;
  const answers = {
    request_settings: settings, "shell:app.version": "0.3.0", "shell:window.current": label,
    "shell:window.all": ["Results", "Login", "Options", "Scanner", "Overlay"],
  };
  Object.defineProperty(window, "__calls", { value: calls });
  Object.defineProperty(window, "__answers", { value: answers });
  Object.defineProperty(window, "__held", { value: held });
  Object.defineProperty(window, "__emit", {
    value: (event, payload) => {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
  });
  Object.defineProperty(window, "__ULMAREN_IPC__", {
    value: Object.freeze({
      invoke: (cmd, args) => {
        calls.push({ cmd, args: args ?? {} });
        const answer = cmd in answers ? answers[cmd] : null;
        if (answer && answer.hold) {
          return new Promise((resolve, reject) => (held[cmd] ??= []).push({ resolve, reject }));
        }
        if (answer && typeof answer.reject === "string") return Promise.reject(answer.reject);
        return Promise.resolve(answer);
      },
      listen: async (event, handler) => {
        calls.push({ cmd: "shell:event.listen", args: { event } });
        listeners.set(next, { event, handler });
        return next++;
      },
      unlisten: async (id) => listeners.delete(id),
    }),
  });
}

/** The calls a page made to one command or shell operation, as argument objects. */
export async function callsTo(page, cmd) {
  return page.evaluate((name) => window.__calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);
}

/** Waits until the page has made `count` calls to `cmd`. */
export async function waitForCalls(page, cmd, count = 1) {
  await page.waitForFunction(
    ([name, n]) => window.__calls.filter((c) => c.cmd === name).length >= n, [cmd, count],
  );
  return callsTo(page, cmd);
}
