// A stand-in for the shell's injected channel (window.__ULMAREN_IPC__): records every call, answers
// commands from handlers, and delivers events to the page's listeners.

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  /** Every call in order: commands and shell operations ("shell:…"), with their arguments. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Answers for commands; a handler that throws rejects the call with the thrown text. */
  handlers: Map<string, CommandHandler>;
  /** Events the page may not listen to (the Overlay window). */
  refuseListen: boolean;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  commands(name: string): Record<string, unknown>[];
}

export function installFakeBridge(): FakeBridge {
  const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>();
  let nextId = 1;
  const fake: FakeBridge = {
    calls: [],
    handlers: new Map(),
    refuseListen: false,
    emit(event, payload) {
      for (const [id, l] of [...listeners]) if (l.event === event) l.handler({ event, id, payload });
    },
    listenerCount: (event) => [...listeners.values()].filter((l) => l.event === event).length,
    commands: (name) => fake.calls.filter((c) => c.cmd === name).map((c) => c.args),
  };
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    fake.calls.push({ cmd, args });
    const handler = fake.handlers.get(cmd);
    if (!handler) {
      if (cmd.startsWith("shell:")) return null;
      throw new Error(`Command ${cmd} not found`);
    }
    return handler(args);
  };
  const ipc = {
    invoke,
    async listen(event: string, handler: (e: unknown) => void) {
      fake.calls.push({ cmd: "shell:event.listen", args: { event } });
      if (fake.refuseListen) throw new Error("event.listen not allowed on window 'Overlay'");
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(id: number) {
      listeners.delete(id);
    },
  };
  Object.defineProperty(window, "__ULMAREN_IPC__", { value: ipc, configurable: true, writable: true });
  return fake;
}

/** Default answers of a running core. */
export const CORE_DEFAULTS = {
  target_language: "en",
  source_language: "general",
  continuous_mode: true,
  dual_window: false,
  scanner_locked: false,
  scanner_hidden: true,
  emit_image: true,
  translation_provider: "openai",
  translation_context: "",
  subtitle_mode: false,
};
