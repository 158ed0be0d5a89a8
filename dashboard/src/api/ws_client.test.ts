import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';
import { describe, expect, it, vi } from 'vitest';
import { WsClient, enqueue, reconnectDelay, websocketUrl, type EarlySocket, type SocketLike } from './ws_client';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  onclose: SocketLike['onclose'] = null;
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
}

// `early`: the socket opened before the app started, handed over once.
function harness(early: EarlySocket | null = null) {
  const sockets: FakeSocket[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const client = new WsClient({
    url: () => 'ws://test',
    createSocket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
    takeEarly: () => early,
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => {},
  });
  return { client, sockets, timers };
}

describe('reconnect back-off', () => {
  it.each([
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [5, 16000],
    [6, 30000],
    [12, 30000],
  ])('attempt %i waits %i ms', (attempt, ms) => expect(reconnectDelay(attempt)).toBe(ms));

  it('counts attempts while the watcher is down and resets them on open', () => {
    const { client, sockets, timers } = harness();
    client.connect();
    for (let i = 0; i < 6; i++) {
      sockets[sockets.length - 1].drop();
      expect(client.connection.state).toBe('reconnecting');
      timers.shift()!.fn();
    }
    expect(client.connection.reconnectAttempts).toBe(6);
    sockets[sockets.length - 1].open();
    expect(client.connection).toMatchObject({ state: 'connected', reconnectAttempts: 0 });
  });

  it('schedules delays 1, 2, 4, 8, 16, 30, 30 seconds', () => {
    const { client, sockets, timers } = harness();
    client.connect();
    const delays: number[] = [];
    for (let i = 0; i < 7; i++) {
      sockets[sockets.length - 1].drop();
      const t = timers.shift()!;
      delays.push(t.ms);
      t.fn();
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it('disconnect cancels the pending reconnect', () => {
    const cleared: unknown[] = [];
    const socket = new FakeSocket();
    const client = new WsClient({
      url: () => 'ws://x',
      createSocket: () => socket,
      setTimer: () => 'handle',
      clearTimer: (h) => cleared.push(h),
    });
    client.connect();
    socket.drop();
    client.disconnect();
    expect(cleared).toEqual(['handle']);
    expect(client.connection.state).toBe('disconnected');
  });
});

describe('send queue', () => {
  it('keeps the last 50 of 60 messages sent while down and sends them in order on open', () => {
    const { client, sockets } = harness();
    client.connect();
    for (let i = 0; i < 60; i++) expect(client.send({ type: 'open_path', path: String(i) })).toBe(true);
    sockets[0].open();
    const sent = sockets[0].sent.map((t) => Number(JSON.parse(t).path));
    expect(sent).toEqual(Array.from({ length: 50 }, (_, k) => k + 10));
    client.send({ type: 'get_project_tasks', project_path: '/live' });
    expect(sockets[0].sent).toHaveLength(51);
  });

  it.each([
    [[], 'a', ['a']],
    [['a', 'b'], 'c', ['b', 'c']],
  ])('enqueue with limit 2: %j + %s', (start, item, end) => {
    const q = [...start];
    enqueue(q, item, 2);
    expect(q).toEqual(end);
  });
});

describe('dispatch', () => {
  it('calls handlers of the type in registration order and drops unparsable text', () => {
    const { client, sockets } = harness();
    const calls: string[] = [];
    client.on('update', () => calls.push('first'));
    const off = client.on('update', () => calls.push('second'));
    client.on('timeline', () => calls.push('other'));
    client.connect();
    sockets[0].open();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    sockets[0].onmessage?.({ data: 'not json' });
    expect(err.mock.calls[0][0]).toBe('Failed to parse WebSocket message:');
    err.mockRestore();
    sockets[0].onmessage?.({ data: JSON.stringify({ type: 'update' }) });
    off();
    sockets[0].onmessage?.({ data: JSON.stringify({ type: 'update' }) });
    sockets[0].onmessage?.({ data: JSON.stringify({ type: 'unknown' }) });
    expect(calls).toEqual(['first', 'second', 'first']);
    expect(client.connection.lastMessageTime).not.toBeNull();
  });
});

describe('the socket opened before the app started', () => {
  const early = (url: string, readyState: number, messages: unknown[] = []) => {
    const socket = new FakeSocket();
    socket.readyState = readyState;
    return { url, socket, messages };
  };

  it('is taken over when open: what it received is handled after the state is seen, in order, and queued requests go out on it', async () => {
    const e = early('ws://test', 1, [JSON.stringify({ type: 'initial', n: 1 }), JSON.stringify({ type: 'update', n: 2 })]);
    const { client, sockets: created } = harness(e);
    const seen: string[] = [];
    client.on('initial', (m) => seen.push(`initial ${(m as { n?: number }).n} ${client.connection.state}`));
    client.on('update', (m) => seen.push(`update ${(m as { n?: number }).n}`));
    client.send({ type: 'open_path', path: '/a' });
    client.connect();
    expect(client.connection.state).toBe('connected');
    expect(e.socket.sent).toEqual([JSON.stringify({ type: 'open_path', path: '/a' })]);
    expect(seen).toEqual([]);
    await Promise.resolve();
    expect(seen).toEqual(['initial 1 connected', 'update 2']);
    e.socket.onmessage?.({ data: JSON.stringify({ type: 'update', n: 3 }) });
    expect(seen).toEqual(['initial 1 connected', 'update 2', 'update 3']);
    expect(created).toEqual([]);
  });

  it('is taken over while still connecting, and reconnects like any socket when it drops', () => {
    const e = early('ws://test', 0);
    const { client, sockets: created } = harness(e);
    client.connect();
    expect(client.connection.state).toBe('connecting');
    e.socket.open();
    expect(client.connection.state).toBe('connected');
    e.socket.drop();
    expect(client.connection.state).toBe('reconnecting');
    expect(created).toEqual([]);
  });

  it.each([
    ['closed', early('ws://test', 3, [JSON.stringify({ type: 'initial' })])],
    ['going elsewhere', early('ws://other', 1, [JSON.stringify({ type: 'initial' })])],
  ])('is closed and left alone when %s', async (_, e) => {
    const { client, sockets: created } = harness(e);
    const seen: unknown[] = [];
    client.on('initial', (m) => seen.push(m));
    client.connect();
    await Promise.resolve();
    expect(e.socket.readyState).toBe(3);
    expect(created).toHaveLength(1);
    expect(seen).toEqual([]);
  });

  it('dispatches nothing more once the client has disconnected', async () => {
    const e = early('ws://test', 1, [JSON.stringify({ type: 'initial' })]);
    const { client } = harness(e);
    const seen: unknown[] = [];
    client.on('initial', (m) => seen.push(m));
    client.connect();
    client.disconnect();
    await Promise.resolve();
    expect(seen).toEqual([]);
  });
});

describe('websocket address', () => {
  const loc = (protocol: string, hostname: string, port: string) => ({
    protocol,
    hostname,
    port,
    host: port ? `${hostname}:${port}` : hostname,
  });
  // public/early-socket.js runs before the app and must connect where the app would.
  function earlyScriptUrl(l: ReturnType<typeof loc>, shell: boolean): string | undefined {
    const opened: string[] = [];
    const window: Record<string, unknown> = { location: l, ...(shell ? { __OSTREL__: {} } : {}) };
    const WebSocket = function (url: string) {
      opened.push(url);
    };
    runInNewContext(readFileSync(new URL('../../public/early-socket.js', import.meta.url), 'utf8'), { window, WebSocket });
    expect((window.__ostrelEarlySocket as EarlySocket | undefined)?.url).toBe(opened[0]);
    return opened[0];
  }
  it.each([
    [loc('http:', 'localhost', '8765'), false, 'ws://localhost:8765/?task_history=changed'],
    [loc('http:', '127.0.0.1', '9123'), false, 'ws://127.0.0.1:9123/?task_history=changed'],
    [loc('https:', 'example.test', ''), false, 'wss://example.test/?task_history=changed'],
    [loc('ostrel:', 'localhost', ''), true, 'ws://localhost:8765/?task_history=changed'],
    [loc('http:', 'localhost', '9000'), true, 'ws://localhost:8765/?task_history=changed'],
    [loc('http:', '127.0.0.1', '5966'), false, 'ws://localhost:8765/?task_history=changed'],
  ])('%j in shell %s -> %s, from the app and from the early script', (l, shell, url) => {
    expect(websocketUrl(l, shell)).toBe(url);
    expect(earlyScriptUrl(l, shell)).toBe(url);
  });
});
