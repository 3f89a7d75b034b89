// The page bridge under load and abuse: what a page posts is answered, never fatal, and events
// sent to the page leave nothing behind in the program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { inPage } from './support/in-page.mjs';
import { statusKb } from './support/process-memory.mjs';
import { sessionPerTest } from './support/session-per-test.mjs';

let session;
let driver;

sessionPerTest((started) => {
  session = started;
  driver = started.driver;
});


test('messages posted straight to the handler are each answered, and the program goes on', async () => {
  const malformed = [
    '{"cmd":"p2p_info","bytes":["x"]}',
    '{"cmd":"p2p_info","bytes":[null,[1],256,-1,1.5]}',
    '{"cmd":"p2p_info","bytes":"AAEC"}',
    `{"cmd":"x","args":${'['.repeat(100000)}${']'.repeat(100000)}}`,
    '{"cmd":"x","args":1e400}',
    '{"cmd":"\\ud800"}',
    '{"cmd":42}',
    { cmd: 'p2p_info' },
    'not json',
    // A call with its long text beside it: an array of exactly two texts, and "raw" names a free
    // place in object arguments.
    [],
    ['{"cmd":"p2p_send","args":{"connId":9},"raw":["message"]}'],
    ['{"cmd":"p2p_send","args":{"connId":9},"raw":["message"]}', 5],
    ['{"cmd":"p2p_send","args":{"connId":9},"raw":["message"]}', 'a', 'b'],
    ['{"cmd":"p2p_send","args":{"connId":9,"message":"a"},"raw":["message"]}', 'b'],
    ['{"cmd":"p2p_send","args":{"connId":9}}', 'b'],
  ];
  const answers = await inPage(
    driver,
    `const post = (text) => window.webkit.messageHandlers.ipc.postMessage(text).then(JSON.parse);
     const answers = [];
     for (const text of args) answers.push(await post(text));
     answers.push(await post(JSON.stringify({ cmd: 'p2p_info', bytes: [1, 2] })));
     answers.push(await native.invoke('p2p_peers', {}));
     answers.push(await post(['{"cmd":"p2p_send","args":{"connId":9},"raw":["message"]}', 'b']));
     answers.push(await post(['{"cmd":"p2p_send","args":{"connId":9},"raw":["message"]}', 'a\ud800b']));
     return answers;`,
    malformed,
  );
  assert.equal(answers.length, malformed.length + 4);
  for (const [index, answer] of answers.slice(0, malformed.length).entries()) {
    assert.equal(answer.ok, false, JSON.stringify(malformed[index]).slice(0, 80));
    assert.match(answer.error, /^malformed command call: /);
  }
  // A well-formed bytes payload reaches the command, which needs no arguments.
  assert.equal(answers[malformed.length].ok, true);
  assert.deepEqual(answers[malformed.length + 1], []);
  // A well-formed call with its text beside it reaches the command: there is no connection 9.
  assert.deepEqual(answers[malformed.length + 2], { ok: true, value: false });
  // The engine hands a lone surrogate over as U+FFFD, so such a text is well-formed by then.
  assert.deepEqual(answers[malformed.length + 3], { ok: true, value: false });
});

// The least-squares slope of y over x for points [x, y].
function slope(points) {
  const n = points.length;
  const meanX = points.reduce((sum, [x]) => sum + x, 0) / n;
  const meanY = points.reduce((sum, [, y]) => sum + y, 0) / n;
  let covariance = 0;
  let variance = 0;
  for (const [x, y] of points) {
    covariance += (x - meanX) * (y - meanY);
    variance += (x - meanX) ** 2;
  }
  return covariance / variance;
}

test('events sent to the page leave no memory behind in the program', async () => {
  const rounds = 7;
  const perRound = 5000;
  const payloadBytes = 1024;
  // Each emit call makes one event; a few hundred are in flight at a time.
  await inPage(
    driver,
    `const text = 'x'.repeat(${payloadBytes});
     let heard = 0;
     let wanted = 0;
     let done = () => {};
     native.listen('bridge-load', () => {
       heard += 1;
       if (heard === wanted) done();
     });
     await native.invoke('plugin:event|listen', { event: 'bridge-load' });
     window.__burst = (count) => new Promise((resolve, reject) => {
       heard = 0;
       wanted = count;
       done = resolve;
       let sent = 0;
       const next = () => {
         if (sent === count) return;
         sent += 1;
         native.invoke('plugin:event|emit', { event: 'bridge-load', payload: text }).then(next, reject);
       };
       for (let i = 0; i < 256; i += 1) next();
     });`,
  );
  const pid = await session.programPid();
  const resident = [];
  for (let round = 0; round < rounds; round += 1) {
    await inPage(driver, `await window.__burst(${perRound});`);
    resident.push(await statusKb(pid, 'VmRSS'));
  }
  // The first round warms up the allocator and the view. After it, the resident size wanders
  // by a few MiB either way; its least-squares trend per event stays far below what keeping
  // even half of each payload would add.
  const settled = resident.slice(1).map((kb, round) => [round * perRound, kb * 1024]);
  const bytesPerEvent = slope(settled);
  const trend = `${Math.round(bytesPerEvent)} bytes per event`;
  console.log(`resident kB after rounds of ${perRound} events: ${resident.join(' ')}; trend ${trend}`);
  assert.ok(
    bytesPerEvent < payloadBytes / 2,
    `the program kept ${Math.round(bytesPerEvent)} bytes per event: ${resident.join(' ')} kB`,
  );
});
