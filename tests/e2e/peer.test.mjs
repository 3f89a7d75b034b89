// A peer on loopback talking to the real page through the program's peer link.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { test } from 'node:test';
import WebSocket from 'ws';
import { inPage, peerPort } from './support/in-page.mjs';
import { sessionPerTest } from './support/session-per-test.mjs';
import { waitFor } from './support/wait.mjs';

let session;
let driver;

sessionPerTest((started) => {
  session = started;
  driver = started.driver;
});

// The page answers every peer text with the text in capitals and notes who left.
const ANSWERING_PAGE = `
  window.__peer = { messages: [], closed: [] };
  for (const event of ['p2p-message', 'p2p-closed']) {
    await native.invoke('plugin:event|listen', { event });
  }
  native.listen('p2p-message', ({ payload }) => {
    window.__peer.messages.push(payload);
    native.invoke('p2p_send', { connId: payload.conn_id, message: payload.message.toUpperCase() });
  });
  native.listen('p2p-closed', ({ payload }) => window.__peer.closed.push(payload));`;

test("a peer's texts reach the page, its answers reach the peer, and its leaving is announced", async () => {
  await inPage(driver, ANSWERING_PAGE);
  const port = await peerPort(driver);
  const peer = new WebSocket(`ws://127.0.0.1:${port}/`);
  const answers = [];
  // The app's own LAN sync responder greets a new connection with its hello when it already
  // listens (it may not yet, this early after the start); the rest are the test page's answers.
  peer.on('message', (data, isBinary) => {
    const text = data.toString();
    if (!text.startsWith('{"t":"hello"')) answers.push({ text, isBinary });
  });
  await once(peer, 'open');

  // Each reaches the page beside its event's JSON, or inside it when it holds a NUL; the long
  // ones go back beside their command's JSON.
  const texts = ['hello "peer"\n', '', 'x'.repeat(256 * 1024), 'é ✓', '"é\\✓\n'.repeat(300_000), 'a\u0000b', 'z\u0000'.repeat(600_000)];
  for (const text of texts) peer.send(text);
  await waitFor(() => answers.length === texts.length, { what: 'an answer to every text' });
  assert.deepEqual(answers, texts.map((text) => ({ text: text.toUpperCase(), isBinary: false })));
  const messages = await driver.executeScript('return window.__peer.messages');
  assert.deepEqual(messages, texts.map((message) => ({ conn_id: 1, message })));

  peer.close();
  await once(peer, 'close');
  await waitFor(() => driver.executeScript('return window.__peer.closed.length > 0'), {
    what: 'the page to hear that the peer left',
  });
  assert.deepEqual(await driver.executeScript('return window.__peer.closed'), [1]);
  const late = await inPage(driver, `return native.invoke('p2p_send', { connId: 1, message: 'late' });`);
  assert.equal(late, false);
});
