// The peer connections against independent clients: the `ws` library and raw sockets, on
// loopback, with the test host standing in for the program.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { describe, it } from 'node:test';
import WebSocket from 'ws';
import { Host } from './support/host.mjs';
import {
  acceptFor,
  exchange,
  frame,
  handshake,
  KEY,
  open,
  upgradeRequest,
} from './support/raw-socket.mjs';
import { waitFor } from './support/wait.mjs';

const MiB = 1024 * 1024;

async function startHost(t) {
  const host = await Host.start('loopback');
  t.after(() => host.kill());
  return host;
}

async function connect(host, { localAddress } = {}) {
  const socket = new WebSocket(`ws://127.0.0.1:${host.port}/`, {
    perMessageDeflate: false,
    localAddress,
  });
  socket.texts = [];
  socket.on('message', (data, binary) => !binary && socket.texts.push(data.toString()));
  socket.closed = once(socket, 'close');
  await once(socket, 'open');
  return socket;
}

function messages(host, connId) {
  return host
    .eventsOf(connId)
    .filter((e) => e.name === 'p2p-message')
    .map((e) => e.payload.message);
}

describe('handshake', () => {
  const refused = [
    ['a plain HTTP request', 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'],
    ['bytes after the request', upgradeRequest() + 'x'],
    ['a frame right behind the request', upgradeRequest() + frame(1, 'hi').toString('latin1')],
    ['an Origin field', upgradeRequest({ fields: { Origin: 'http://127.0.0.1:8080' } })],
    ['an Origin field of null', upgradeRequest({ fields: { Origin: 'null' } })],
    ['version 8', upgradeRequest({ fields: { 'Sec-WebSocket-Version': '8' } })],
    ['no version', upgradeRequest({ fields: { 'Sec-WebSocket-Version': undefined } })],
    ['no key', upgradeRequest({ fields: { 'Sec-WebSocket-Key': undefined } })],
    [
      'a key longer than 24 characters',
      upgradeRequest({ fields: { 'Sec-WebSocket-Key': `${KEY}x` } }),
    ],
    ['no Upgrade token in Connection', upgradeRequest({ fields: { Connection: 'keep-alive' } })],
    ['another protocol in Upgrade', upgradeRequest({ fields: { Upgrade: 'h2c' } })],
    ['POST', upgradeRequest({ method: 'POST' })],
    ['HTTP/1.0', upgradeRequest({ version: 'HTTP/1.0' })],
    ['a body', upgradeRequest({ fields: { 'Content-Length': '2' } }) + 'hi'],
    ['a broken request line', 'GET\r\n\r\n'],
  ];

  it('writes nothing to a refused request, registers nothing, and still counts it', async (t) => {
    const host = await startHost(t);
    for (const [what, request] of refused) {
      const answer = await exchange(host.port, Buffer.from(request, 'latin1'));
      assert.equal(answer.length, 0, `${what}: ${answer}`);
    }
    // Ids are given at accept, so the first good connection comes after the refused ones.
    const socket = await connect(host);
    socket.send('first');
    const id = refused.length + 1;
    await waitFor(() => messages(host, id).length === 1, { what: 'the message' });
    socket.close();
    await host.closedEvent(id);
    assert.deepEqual(host.events().map((e) => e.name), ['p2p-message', 'p2p-closed']);
    await host.stop();
  });

  it('answers an upgrade with the standard 101 and no sub-protocol', async (t) => {
    const host = await startHost(t);
    const fields = {
      'Sec-WebSocket-Protocol': 'chat',
      Host: undefined,
      Connection: 'keep-alive, Upgrade',
    };
    const text = await handshake(host.port, upgradeRequest({ fields }));
    assert.match(text, /^HTTP\/1\.1 101 /);
    assert.ok(text.includes(`\r\nSec-WebSocket-Accept: ${acceptFor(KEY)}\r\n`), text);
    // Nothing else: no sub-protocol, no extension, and nothing that names the program.
    const lines = text.trim().split('\r\n').slice(1);
    const names = lines.map((line) => line.split(':')[0].toLowerCase());
    assert.deepEqual(names.sort(), ['connection', 'sec-websocket-accept', 'upgrade']);
    await host.closedEvent(1);
    await host.stop();
  });

  it('numbers in accept order; closing at once gives one p2p-closed', async (t) => {
    const host = await startHost(t);
    const first = await connect(host);
    first.close();
    await first.closed;
    await host.closedEvent(1);
    const second = await connect(host);
    second.send('x');
    await waitFor(() => messages(host, 2).length === 1, { what: 'the message on 2' });
    assert.deepEqual(host.eventsOf(1), [{ name: 'p2p-closed', payload: 1 }]);
    second.close();
    await host.closedEvent(2);
    await host.stop();
  });
});

describe('messages', () => {
  it('delivers empty, fragmented and escaped texts whole and in order', async (t) => {
    const host = await startHost(t);
    const socket = await connect(host);
    socket.send('');
    socket.send('frag', { fin: false });
    socket.send('men', { fin: false });
    socket.send('ted', { fin: true });
    const escaped = 'quote " backslash \\ line\nunit \u001f snow \u2603 face \u{1F600}';
    socket.send(escaped);
    await waitFor(() => messages(host, 1).length === 3, { what: 'three messages' });
    assert.deepEqual(messages(host, 1), ['', 'fragmented', escaped]);
    const raw = host.lines.find((line) => line.includes('quote'));
    const written =
      '"conn_id":1,"message":"quote \\" backslash \\\\ line\\nunit \\u001f snow \u2603';
    assert.ok(raw.includes(written), raw);
    socket.close();
    await host.closedEvent(1);
    await host.stop();
  });

  it('ignores binary messages and keeps the connection open', async (t) => {
    const host = await startHost(t);
    const socket = await connect(host);
    socket.send(Buffer.from([1, 2, 3]), { binary: true });
    socket.send(Buffer.alloc(100000), { binary: true, fin: false });
    socket.send(Buffer.alloc(100000), { binary: true, fin: true });
    socket.send('after');
    await waitFor(() => messages(host, 1).length === 1, { what: 'the text' });
    assert.deepEqual(messages(host, 1), ['after']);
    assert.equal(await host.send(1, 'reply'), true);
    await waitFor(() => socket.texts.length === 1, { what: 'the reply' });
    assert.deepEqual(socket.texts, ['reply']);
    socket.close();
    await host.closedEvent(1);
    await host.stop();
  });

  it('answers a ping with the same data and emits nothing for it', async (t) => {
    const host = await startHost(t);
    const socket = await connect(host);
    const pong = once(socket, 'pong');
    socket.ping(Buffer.from('are you there'));
    const [data] = await pong;
    assert.equal(data.toString(), 'are you there');
    socket.close();
    await host.closedEvent(1);
    assert.deepEqual(host.events().map((e) => e.name), ['p2p-closed']);
    await host.stop();
  });

  it('answers a close frame with one, then emits p2p-closed', async (t) => {
    const host = await startHost(t);
    const socket = await connect(host);
    socket.send('last');
    socket.close(1000, 'done');
    const [code] = await socket.closed;
    // 1005/1006 would mean the server never sent a close frame of its own.
    assert.equal(code, 1000);
    await host.closedEvent(1);
    assert.deepEqual(host.events().map((e) => e.name), ['p2p-message', 'p2p-closed']);
    assert.equal(await host.send(1, 'too late'), false);
    await host.stop();
  });

  it('sends queued texts in order, each as one text frame', async (t) => {
    const host = await startHost(t);
    const socket = await connect(host);
    // The page learns of a connection from its first message.
    socket.send('hello');
    await waitFor(() => messages(host, 1).length === 1, { what: 'the first message' });
    const texts = Array.from(
      { length: 200 },
      (_, i) => `reply ${i} \u00e9 "${'x'.repeat(50 * i)}"`,
    );
    for (const text of texts) assert.equal(await host.send(1, text), true);
    assert.equal(await host.send(1, ''), true);
    await waitFor(() => socket.texts.length === texts.length + 1, { what: 'every reply' });
    assert.deepEqual(socket.texts, [...texts, '']);
    assert.equal(await host.send(0, 'nobody'), false);
    socket.close();
    await host.closedEvent(1);
    await host.stop();
  });

  it('keeps two connections apart', async (t) => {
    const host = await startHost(t);
    const a = await connect(host);
    const b = await connect(host);
    a.send('from a');
    b.send('from b');
    await waitFor(() => messages(host, 1).length && messages(host, 2).length, { what: 'both' });
    const ids = Object.fromEntries(
      host.events().map((e) => [e.payload.message, e.payload.conn_id]),
    );
    assert.notEqual(ids['from a'], ids['from b']);
    const [idA, idB] = [ids['from a'], ids['from b']];
    await host.send(idA, 'to a');
    await host.send(idB, 'to b');
    await waitFor(() => a.texts.length && b.texts.length, { what: 'both replies' });
    assert.deepEqual([a.texts, b.texts], [['to a'], ['to b']]);
    a.close();
    await host.closedEvent(idA);
    b.send('b goes on');
    await waitFor(() => messages(host, idB).length === 2, { what: 'b again' });
    assert.equal(await host.send(idA, 'x'), false);
    assert.equal(await host.send(idB, 'still here'), true);
    await waitFor(() => b.texts.length === 2, { what: 'the second reply to b' });
    b.close();
    await host.closedEvent(idB);
    await host.stop();
  });
});

describe('limits and protocol errors', () => {
  async function endsWithoutMessage(t, send) {
    const host = await startHost(t);
    const socket = await connect(host);
    send(socket);
    await host.closedEvent(1);
    assert.deepEqual(messages(host, 1), []);
    await socket.closed;
    await host.stop();
  }

  it('delivers one frame of exactly 16 MiB', async (t) => {
    const host = await startHost(t);
    const socket = await connect(host);
    socket.send('a'.repeat(16 * MiB));
    await waitFor(() => messages(host, 1).length === 1, { what: 'the 16 MiB message' });
    assert.equal(messages(host, 1)[0].length, 16 * MiB);
    socket.close();
    await host.closedEvent(1);
    await host.stop();
  });

  it('ends the connection on one frame of 16 MiB + 1', (t) =>
    endsWithoutMessage(t, (socket) => socket.send('a'.repeat(16 * MiB + 1))));

  it('ends the connection on a continuation frame of 16 MiB + 1', (t) =>
    endsWithoutMessage(t, (socket) => {
      socket.send('a', { fin: false });
      socket.send('a'.repeat(16 * MiB + 1), { fin: true });
    }));

  // Texts cut into frames as our own senders cut them. All characters but the first and the last
  // take two bytes, so each cut falls inside one.
  const cuts = [
    ['exactly 64 MiB in four frames', [16 * MiB, 16 * MiB, 16 * MiB, 16 * MiB]],
    ['40 MiB in frames of 16, 16 and 8 MiB', [16 * MiB, 16 * MiB, 8 * MiB]],
  ];
  for (const [what, sizes] of cuts) {
    it(`delivers a message of ${what}`, async (t) => {
      const host = await startHost(t);
      const socket = await connect(host);
      const size = sizes.reduce((sum, frameSize) => sum + frameSize);
      const bytes = Buffer.alloc(size, 'a').fill('\u00e9', 1, size - 1);
      const text = bytes.toString();
      let at = 0;
      sizes.forEach((frameSize, i) => {
        const data = bytes.subarray(at, (at += frameSize));
        socket.send(data, { binary: false, fin: i === sizes.length - 1 });
      });
      await waitFor(() => messages(host, 1).length === 1, {
        what: `the message of ${what}`,
        timeoutMs: 60000,
      });
      // Not assert.equal: a diff of two such texts would bury the report.
      assert.ok(messages(host, 1)[0] === text, 'the delivered text differs from the sent one');
      socket.close();
      await host.closedEvent(1);
      await host.stop();
    });
  }

  it('ends the connection on a message of 64 MiB + 1', (t) =>
    endsWithoutMessage(t, (socket) => {
      for (let i = 0; i < 4; i++) socket.send('b'.repeat(16 * MiB), { fin: false });
      socket.send('b', { fin: true });
    }));

  it('ends the connection on a text that is not UTF-8', (t) =>
    endsWithoutMessage(t, (socket) =>
      socket.send(Buffer.from([0x61, 0xff, 0x62]), { binary: false }),
    ));

  it('ends the connection on an unmasked frame', async (t) => {
    const host = await startHost(t);
    const connection = await open(host.port);
    connection.socket.write(frame(1, 'masked'));
    await waitFor(() => messages(host, 1).length === 1, { what: 'the masked text' });
    connection.socket.write(frame(1, 'unmasked', { mask: false }));
    await host.closedEvent(1);
    await waitFor(() => connection.closed, { what: 'the socket to close' });
    assert.deepEqual(messages(host, 1), ['masked']);
    await host.stop();
  });

  it('ends the connection on UTF-8 cut between fragments and never joined', async (t) => {
    const host = await startHost(t);
    const connection = await open(host.port);
    connection.socket.write(frame(1, Buffer.from([0xe2, 0x98]), { fin: false }));
    connection.socket.write(frame(0, Buffer.from([0x41])));
    await host.closedEvent(1);
    assert.deepEqual(messages(host, 1), []);
    await host.stop();
  });
});

describe('bounds on what peers hold', () => {
  async function startLimited(t, limits) {
    const host = await Host.start('loopback', { limits });
    t.after(() => host.kill());
    return host;
  }

  it('ends with the socket closed while a peer that reads nothing holds up a write', async (t) => {
    const host = await startHost(t);
    const connection = await open(host.port);
    connection.socket.pause();
    connection.socket.write(frame(1, 'hello'));
    await waitFor(() => messages(host, 1).length === 1, { what: 'the first message' });
    const before = await host.sockets();
    // Far more than the socket buffers take: the writer stays in the middle of a write.
    for (let i = 0; i < 5; i++) assert.equal(await host.send(1, 'x'.repeat(4 * MiB)), true);
    connection.socket.end();
    await host.closedEvent(1);
    assert.equal(await host.sockets(), before - 1);
    connection.socket.destroy();
    await host.stop();
  });

  it('closes connections that do not finish the opening handshake in time', async (t) => {
    const host = await startLimited(t, { 'handshake-ms': 100 });
    const established = await connect(host);
    const slow = [
      ['nothing', ''],
      ['half a request', upgradeRequest().slice(0, 40)],
      ['a request without its end', upgradeRequest().slice(0, -2)],
    ];
    const answers = await Promise.all(
      slow.map(([, bytes]) => exchange(host.port, Buffer.from(bytes, 'latin1'))),
    );
    slow.forEach(([what], i) => assert.equal(answers[i].length, 0, what));
    // Longer than the limit, yet an open connection is never cut by it.
    established.send('still here');
    await waitFor(() => messages(host, 1).length === 1, { what: 'the message' });
    established.close();
    await host.closedEvent(1);
    await host.stop();
  });

  it('closes a connection whose peer sent a close frame and then went silent', async (t) => {
    const host = await startLimited(t, { 'handshake-ms': 100 });
    const connection = await open(host.port);
    connection.socket.pause();
    const before = await host.sockets();
    connection.socket.write(frame(8, Buffer.from([0x03, 0xe8])));
    await host.closedEvent(1);
    assert.equal(await host.sockets(), before - 1);
    connection.socket.destroy();
    await host.stop();
  });

  it('closes connections beyond the cap at once, and takes new ones after an end', async (t) => {
    const host = await startLimited(t, { 'max-connections': 2 });
    const a = await connect(host);
    const b = await connect(host);
    const refused = await exchange(host.port, Buffer.from(upgradeRequest(), 'latin1'));
    assert.equal(refused.length, 0);
    a.close();
    await host.closedEvent(1);
    const c = await connect(host);
    c.send('third');
    // The refused connection got no number.
    await waitFor(() => messages(host, 3).length === 1, { what: 'the message on 3' });
    b.send('second');
    await waitFor(() => messages(host, 2).length === 1, { what: 'the message on 2' });
    b.close();
    c.close();
    await host.closedEvent(2);
    await host.closedEvent(3);
    await host.stop();
  });

  // The address sanitizer's runtime opens and closes descriptors of its own now and then, so
  // under it the one descriptor left free here is not the host's alone.
  const sanitized = process.env.ASAN_OPTIONS !== undefined;
  it('accepts again once descriptors run out and come back', { skip: sanitized }, async (t) => {
    const host = await startLimited(t, { 'accept-retry-ms': 20 });
    const a = await connect(host);
    await host.limitFds(1);
    const b = await connect(host);
    // Its accept fails until `a` has ended and given its descriptor back.
    const c = connect(host);
    await new Promise((resolve) => setTimeout(resolve, 100));
    a.close();
    await host.closedEvent(1);
    const third = await c;
    third.send('third');
    await waitFor(() => messages(host, 3).length === 1, { what: 'the message on 3' });
    b.close();
    third.close();
    await host.closedEvent(2);
    await host.closedEvent(3);
    await host.stop();
  });

  it('stops reading while the page thread is behind, and loses nothing', async (t) => {
    const mark = MiB;
    const size = 256 * 1024;
    const host = await startLimited(t, { 'page-backlog': mark });
    const socket = await connect(host);
    socket.send('hello');
    await waitFor(() => messages(host, 1).length === 1, { what: 'the first message' });
    await host.holdPage(true);
    const texts = Array.from({ length: 40 }, (_, i) => `${i}`.padEnd(size, 'a'));
    for (const text of texts) socket.send(text);
    await waitFor(async () => (await host.pageBytes()).waiting >= mark, { what: 'the mark' });
    // Reading on would pile all 10 MiB up behind the held page within these polls.
    const bound = mark + size + 64;
    for (let i = 0; i < 10; i++) {
      assert.ok((await host.pageBytes()).peak <= bound, 'more than the mark and a message waited');
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    await host.holdPage(false);
    await waitFor(() => messages(host, 1).length === texts.length + 1, { what: 'every message' });
    assert.ok(messages(host, 1).slice(1).every((text, i) => text === texts[i]), 'out of order');
    assert.ok((await host.pageBytes()).peak <= bound);
    socket.close();
    await host.closedEvent(1);
    await host.stop();
  });

  it('holds a few connections per remote address, so that one device cannot take the port', async (t) => {
    const host = await startLimited(t, { 'max-connections': 4, 'per-address': 2 });
    const a = await connect(host);
    const b = await connect(host);
    const refused = await exchange(host.port, Buffer.from(upgradeRequest(), 'latin1'));
    assert.equal(refused.length, 0);
    // Another address still gets in, and the refused connection got no number.
    const other = await connect(host, { localAddress: '127.0.0.2' });
    other.send('from elsewhere');
    await waitFor(() => messages(host, 3).length === 1, { what: 'the message on 3' });
    a.close();
    await host.closedEvent(1);
    const c = await connect(host);
    c.send('back in');
    await waitFor(() => messages(host, 4).length === 1, { what: 'the message on 4' });
    for (const socket of [b, other, c]) socket.close();
    for (const id of [2, 3, 4]) await host.closedEvent(id);
    await host.stop();
  });

  it('closes a connection that exchanges no message for the idle limit, and only such', async (t) => {
    const host = await startLimited(t, { 'idle-ms': 500 });
    const silent = await connect(host);
    const chatty = await connect(host);
    const answered = await connect(host);
    // The peer may hear the handshake's answer before the connection is registered.
    await waitFor(() => host.send(3, 'registered'), { what: 'connection 3 to take texts' });
    // Messages either way keep a connection: one that sends, one that is written to.
    const started = Date.now();
    while (Date.now() - started < 1500) {
      chatty.send('still here');
      assert.equal(await host.send(3, 'to you'), true);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(!host.eventsOf(2).some((e) => e.name === 'p2p-closed'), 'a sending peer was cut');
    assert.ok(!host.eventsOf(3).some((e) => e.name === 'p2p-closed'), 'a read peer was cut');
    await host.closedEvent(1);
    await silent.closed;
    await host.closedEvent(2);
    await host.closedEvent(3);
    await chatty.closed;
    await answered.closed;
    await host.stop();
  });

  it('ends the connection when the page fails to take a message, instead of going on', async (t) => {
    const host = await startHost(t);
    const socket = await connect(host);
    socket.send('taken');
    await waitFor(() => messages(host, 1).length === 1, { what: 'the first message' });
    await host.command('refuse-next', 'refusing');
    socket.send('not taken');
    await host.closedEvent(1);
    await socket.closed;
    assert.deepEqual(messages(host, 1), ['taken']);
    assert.equal(await host.send(1, 'late'), false);
    await host.stop();
  });

  it('counts events as well as bytes while the page thread is behind', async (t) => {
    const host = await startLimited(t, { 'page-events': 4 });
    const socket = await connect(host);
    socket.send('hello');
    await waitFor(() => messages(host, 1).length === 1, { what: 'the first message' });
    await host.holdPage(true);
    const texts = Array.from({ length: 50 }, (_, i) => `${i}`.padEnd(100, 'a'));
    for (const text of texts) socket.send(text);
    // What an event counts: its JSON and the text that travels beside it.
    const event = JSON.stringify({ conn_id: 1 }).length + texts[0].length;
    await waitFor(async () => (await host.pageBytes()).waiting >= 4 * event, { what: 'four events' });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.ok((await host.pageBytes()).peak <= 4 * event, 'more than four events waited');
    await host.holdPage(false);
    await waitFor(() => messages(host, 1).length === texts.length + 1, { what: 'every message' });
    assert.deepEqual(messages(host, 1).slice(1), texts);
    socket.close();
    await host.closedEvent(1);
    await host.stop();
  });

  it('refuses texts past the outgoing bound while a peer does not read, and takes them once it has', async (t) => {
    const host = await startLimited(t, { outgoing: MiB });
    const connection = await open(host.port);
    connection.socket.pause();
    connection.socket.write(frame(1, 'hello'));
    await waitFor(() => messages(host, 1).length === 1, { what: 'the first message' });
    // One text of any size is taken while nothing waits; more than the socket buffers hold.
    const big = 'x'.repeat(16 * MiB);
    assert.equal(await host.send(1, big), true);
    assert.equal(await host.send(1, 'more'), false);
    connection.socket.resume();
    await waitFor(() => connection.received.length >= big.length, { what: 'the big text' });
    await waitFor(async () => host.send(1, 'more'), { what: 'room again' });
    connection.socket.end();
    await host.closedEvent(1);
    await host.stop();
  });
});
