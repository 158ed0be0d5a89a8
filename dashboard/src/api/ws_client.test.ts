import { describe, expect, it, vi } from 'vitest';
import { WsClient, enqueue, reconnectDelay, websocketUrl, type SocketLike } from './ws_client';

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

function harness() {
  const sockets: FakeSocket[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const client = new WsClient({
    url: () => 'ws://test',
    createSocket: () => {
      const s = new FakeSocket();
      sockets.push(s);
      return s;
    },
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

describe('websocket address', () => {
  const loc = (protocol: string, hostname: string, port: string) => ({
    protocol,
    hostname,
    port,
    host: port ? `${hostname}:${port}` : hostname,
  });
  it.each([
    [loc('http:', 'localhost', '8765'), false, 'ws://localhost:8765/?task_history=changed'],
    [loc('http:', '127.0.0.1', '9123'), false, 'ws://127.0.0.1:9123/?task_history=changed'],
    [loc('https:', 'example.test', ''), false, 'wss://example.test/?task_history=changed'],
    [loc('ostrel:', 'localhost', ''), true, 'ws://localhost:8765/?task_history=changed'],
    [loc('http:', 'localhost', '9000'), true, 'ws://localhost:8765/?task_history=changed'],
    [loc('http:', '127.0.0.1', '5966'), false, 'ws://localhost:8765/?task_history=changed'],
  ])('%j in shell %s -> %s', (l, shell, url) => expect(websocketUrl(l, shell)).toBe(url));
});
