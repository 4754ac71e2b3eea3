// Types of the shell's page bridge (app-config/bridge/ulmaren-bridge.js), bundled under the alias "@bridge".
declare module "@bridge" {
  export interface BridgeEvent<T = unknown> {
    event: string;
    id: number;
    payload: T;
  }
  export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  export function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<() => Promise<void>>;
  export function emit(event: string, payload?: unknown): Promise<unknown>;
  export function emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
  export class ShellWindow {
    constructor(label: string);
    readonly label: string;
    static getByLabel(label: string): Promise<ShellWindow | null>;
    static getAll(): Promise<ShellWindow[]>;
    show(): Promise<unknown>;
    hide(): Promise<unknown>;
    close(): Promise<unknown>;
  }
  export function getCurrentWindow(): Promise<ShellWindow>;
  export function openUrl(url: string): Promise<unknown>;
  export function relaunch(): Promise<unknown>;
  export function getVersion(): Promise<string>;
}
