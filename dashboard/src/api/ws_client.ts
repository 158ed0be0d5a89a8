// The one WebSocket connection of the page: reconnects with back-off and queues messages sent
// while it is down.
import { reactive } from 'vue';
import type { Reply, ReplyOf, ReplyType, Request } from './messages';
import '../browser/shell';

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'reconnecting';

export const QUEUE_LIMIT = 50;
export const MAX_RECONNECT_DELAY_MS = 30000;

export function reconnectDelay(attempts: number): number {
  return Math.min(1000 * 2 ** Math.max(0, attempts - 1), MAX_RECONNECT_DELAY_MS);
}

// Adds to the queue, dropping the oldest entries beyond the limit.
export function enqueue<T>(queue: T[], item: T, limit = QUEUE_LIMIT): void {
  queue.push(item);
  while (queue.length > limit) queue.shift();
}

export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
}

const OPEN = 1;
const CONNECTING = 0;

// A socket opened before the app started (public/early-socket.js), with the messages it has
// received so far.
export interface EarlySocket {
  url: string;
  socket: SocketLike;
  messages: unknown[];
}

export interface ClientOptions {
  url: () => string;
  createSocket?: (url: string) => SocketLike;
  // Hands over the early socket once; null when there is none.
  takeEarly?: () => EarlySocket | null;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  now?: () => number;
}

export type Handler<K extends ReplyType> = (msg: ReplyOf<K>) => void;

export class WsClient {
  readonly connection = reactive({
    state: 'disconnected' as ConnectionState,
    reconnectAttempts: 0,
    lastMessageTime: null as number | null,
  });

  private socket: SocketLike | null = null;
  private queue: string[] = [];
  private handlers = new Map<string, ((msg: Reply) => void)[]>();
  private timer: unknown = null;
  private opts: Required<ClientOptions>;

  constructor(options: ClientOptions) {
    this.opts = {
      createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      takeEarly: () => null,
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
      ...options,
    };
  }

  connect(): void {
    if (this.socket && (this.socket.readyState === OPEN || this.socket.readyState === CONNECTING)) return;
    this.connection.state = 'connecting';
    const url = this.opts.url();
    const early = this.adoptEarly(url);
    let socket: SocketLike;
    try {
      socket = early ? early.socket : this.opts.createSocket(url);
    } catch (err) {
      console.error('WebSocket could not be created:', err);
      this.socket = null;
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    const opened = () => {
      if (this.socket !== socket) return;
      this.connection.state = 'connected';
      this.connection.reconnectAttempts = 0;
      const pending = this.queue;
      this.queue = [];
      for (const text of pending) socket.send(text);
    };
    socket.onopen = opened;
    const received = (data: unknown) => {
      if (this.socket !== socket) return;
      this.connection.lastMessageTime = this.opts.now();
      this.dispatch(data);
    };
    socket.onmessage = (ev) => received(ev.data);
    socket.onerror = () => {
      if (this.socket !== socket) return;
      this.connection.state = 'disconnected';
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.connection.state = 'disconnected';
      this.socket = null;
      this.scheduleReconnect();
    };
    if (!early) return;
    if (socket.readyState === OPEN) opened();
    // After the change of state has been seen, as when the messages arrive on their own.
    if (early.messages.length > 0)
      queueMicrotask(() => {
        for (const data of early.messages) received(data);
      });
  }

  // The early socket, when it still lives and goes where this client would connect; one that does
  // not is closed.
  private adoptEarly(url: string): EarlySocket | null {
    const early = this.opts.takeEarly();
    if (!early) return null;
    const state = early.socket.readyState;
    if (early.url === url && (state === OPEN || state === CONNECTING)) return early;
    try {
      early.socket.close();
    } catch {
      /* already closed */
    }
    return null;
  }

  disconnect(): void {
    if (this.timer !== null) this.opts.clearTimer(this.timer);
    this.timer = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onclose = null;
      try {
        socket.close();
      } catch {
        /* already closed */
      }
    }
    this.connection.state = 'disconnected';
  }

  send(message: Request): boolean {
    const text = JSON.stringify(message);
    if (this.socket && this.socket.readyState === OPEN) {
      try {
        this.socket.send(text);
        return true;
      } catch {
        /* fall through to the queue; the close will follow */
      }
    }
    enqueue(this.queue, text);
    return true;
  }

  on<K extends ReplyType>(type: K, handler: Handler<K>): () => void {
    const entry = handler as (msg: Reply) => void;
    const list = this.handlers.get(type) ?? [];
    list.push(entry);
    this.handlers.set(type, list);
    return () => {
      const current = this.handlers.get(type);
      if (!current) return;
      const i = current.indexOf(entry);
      if (i >= 0) current.splice(i, 1);
    };
  }

  getReadyState(): number {
    return this.socket ? this.socket.readyState : 3;
  }

  queuedCount(): number {
    return this.queue.length;
  }

  private scheduleReconnect(): void {
    this.connection.reconnectAttempts += 1;
    this.connection.state = 'reconnecting';
    if (this.timer !== null) this.opts.clearTimer(this.timer);
    this.timer = this.opts.setTimer(() => {
      this.timer = null;
      this.connect();
    }, reconnectDelay(this.connection.reconnectAttempts));
  }

  private dispatch(data: unknown): void {
    let msg: unknown;
    try {
      msg = JSON.parse(String(data));
    } catch (err) {
      console.error('Failed to parse WebSocket message:', err);
      return;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    // Trusted to match its row in messages.ts; handlers still read fields defensively.
    const type = (msg as { type?: unknown }).type;
    const list = typeof type === 'string' ? this.handlers.get(type) : undefined;
    if (!list) return;
    for (const handler of [...list]) {
      try {
        handler(msg as Reply);
      } catch (err) {
        console.error(`Handler for ${type} failed:`, err);
      }
    }
  }
}

export interface Location {
  protocol: string;
  hostname: string;
  host: string;
  port: string;
}

// Inside the desktop app the page is not served by the watcher, so the fixed address applies;
// served over HTTP, the page talks to the host and port it came from.
// The page keeps each repository's task_history and asks for it only when it changed.
export function websocketUrl(loc: Location, inDesktopShell: boolean): string {
  const ask = '/?task_history=changed';
  if (inDesktopShell || !/^https?:$/.test(loc.protocol)) return `ws://localhost:8765${ask}`;
  if (loc.port === '5966') return `ws://localhost:8765${ask}`; // development server
  return `${loc.protocol === 'https:' ? 'wss:' : 'ws:'}//${loc.host}${ask}`;
}

// The page's client: the address the build names, else the one the page's own address gives.
export function createWsClient(): WsClient {
  return new WsClient({
    url: () =>
      (import.meta.env.VITE_OSTREL_WS_URL as string | undefined) ||
      websocketUrl(window.location, typeof window.__OSTREL__ !== 'undefined'),
    takeEarly: takeEarlySocket,
  });
}

declare global {
  interface Window {
    __ostrelEarlySocket?: EarlySocket;
  }
}

export function takeEarlySocket(): EarlySocket | null {
  const early = window.__ostrelEarlySocket ?? null;
  delete window.__ostrelEarlySocket;
  return early;
}

// The connection state as the footer and the developer panel word it.
export function connectionLabel(c: { state: ConnectionState; reconnectAttempts: number }): string {
  switch (c.state) {
    case 'connected':
      return 'Connected';
    case 'connecting':
      return 'Connecting...';
    case 'reconnecting':
      return `Reconnecting (${c.reconnectAttempts})...`;
    default:
      return 'Disconnected';
  }
}
