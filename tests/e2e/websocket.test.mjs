// A WebSocket connection from the real page, through the program, to a server on loopback.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { afterEach, beforeEach, test } from 'node:test';
import { WebSocketServer } from 'ws';
import { inPage } from './support/in-page.mjs';
import { sessionPerTest } from './support/session-per-test.mjs';
import { waitFor } from './support/wait.mjs';

let session;
let driver;
let server;
let handshakes; // the request headers of every connection the server accepted
let closes; // how every connection ended, as the server saw it

beforeEach(async () => {
  handshakes = [];
  closes = [];
  server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  server.on('connection', (socket, request) => {
    handshakes.push(request.headers);
    socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
    socket.on('close', (code, reason) => closes.push({ code, reason: reason.toString() }));
  });
  await once(server, 'listening');
});

sessionPerTest((started) => {
  session = started;
  driver = started.driver;
});

afterEach(async () => {
  for (const client of server.clients) client.terminate();
  server.close();
  await once(server, 'close');
});

function received() {
  return driver.executeScript('return window.__received');
}

test('the page talks to a server and closes with code 1000, without an Origin header', async () => {
  const url = `ws://127.0.0.1:${server.address().port}/`;
  // Texts come back beside their event's JSON, or inside it when they hold a NUL; the long one
  // also leaves beside its call's JSON.
  const texts = ['hello', 'nul \u0000 inside', '"é\\✓\n'.repeat(400_000)];
  const id = await inPage(
    driver,
    `const id = await native.invoke('plugin:websocket|connect', { url: args.url });
     const event = 'websocket://' + id;
     await native.invoke('plugin:event|listen', { event });
     window.__received = [];
     native.listen(event, ({ payload }) => window.__received.push(payload));
     for (const data of args.texts) {
       await native.invoke('plugin:websocket|send', { id, message: { type: 'Text', data } });
     }
     return id;`,
    { url, texts },
  );
  assert.equal(typeof id, 'number');

  await waitFor(async () => (await received()).length === texts.length, { what: 'the echoes to reach the page' });
  assert.deepEqual(await received(), texts.map((data) => ({ type: 'Text', data })));

  await inPage(
    driver,
    `await native.invoke('plugin:websocket|send', {
       id: args.id, message: { type: 'Close', data: { code: 1000, reason: '' } } });`,
    { id },
  );
  await waitFor(() => closes.length > 0, { what: 'the server to see the close' });
  assert.deepEqual(closes, [{ code: 1000, reason: '' }]);
  assert.equal(handshakes.length, 1);
  assert.equal(handshakes[0].origin, undefined);

  // The page hears the end too, and the connection is gone.
  await waitFor(async () => (await received()).length > texts.length, { what: 'the Close event' });
  assert.deepEqual((await received())[texts.length], { type: 'Close', data: { code: 1000, reason: '' } });
  const late = await driver.executeAsyncScript(
    `const [id, done] = arguments;
     window.__native__.invoke('plugin:websocket|send', { id, message: { type: 'Text', data: 'x' } })
       .then(() => done('sent'), (error) => done(error));`,
    id,
  );
  assert.equal(late, 'connection not found');
});
