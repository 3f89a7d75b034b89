// LAN sync through the real program: a peer on loopback, written apart from the web app, opens the
// program's peer link and syncs with the page's responder. Documents and blobs must end up on both
// sides, with large blobs crossing the link in fragments both ways.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { loro } from '../support/chromium.mjs';
import { createPeerStore, sha256Hex, syncWith, waitForResponder } from '../support/lan-peer.mjs';
import { firstBootStored, programStore, reloadApp, seedProgram, seededBytes } from './support/app-database.mjs';
import { inPage, peerPort } from './support/in-page.mjs';
import { startSession } from './support/session.mjs';
import { waitFor } from './support/wait.mjs';

const MiB = 1024 * 1024;
// Base64 inside JSON makes each of these a message of about 53 MiB: above the 16 MiB frame limit.
const LARGE = 40 * MiB;

let session;
let driver;
let url;

function makeDoc(peerId, edit) {
  const doc = new loro.LoroDoc();
  doc.setPeerId(peerId);
  edit(doc);
  doc.commit();
  return doc;
}

function forkWith(base, peerId, edit) {
  const doc = base.fork();
  doc.setPeerId(peerId);
  edit(doc);
  doc.commit();
  return doc;
}

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const text = (content) => new Uint8Array(Buffer.from(content, 'utf8'));

// The peer's own documents and blobs, and the ones seeded into the program.
const PROGRAM_SMALL = [
  { bytes: text('%PDF-1.4 kinetics notes'), mime: 'application/pdf' },
  { bytes: new Uint8Array(0), mime: 'application/octet-stream' },
];
const PEER_SMALL = [{ bytes: text('<svg xmlns="http://www.w3.org/2000/svg"/>'), mime: 'image/svg+xml' }];
const COMMON = { bytes: text('held on both sides'), mime: 'text/plain' };
const PROGRAM_LARGE = { size: LARGE, seed: 0x1234567, mime: 'application/pdf' };
const PEER_LARGE_SEED = 0x7654321;

// The common base of the document both sides edited, and the two edits.
const sharedBase = makeDoc('31', (doc) => {
  doc.getMap('annotations').set('a1', 'underline p. 3');
  doc.getText('note').insert(0, 'Rate laws');
});
const programShared = forkWith(sharedBase, '32', (doc) => doc.getMap('annotations').set('a2', 'from the program'));
const peerShared = forkWith(sharedBase, '33', (doc) => {
  doc.getMap('annotations').set('a3', 'from the peer');
  doc.getText('note').insert(0, 'Peer: ');
});

const programOnly = {
  workspace: makeDoc('11', (doc) => {
    doc.getMap('documents').set('doc-1', 'Kinetics notes');
    doc.getMap('courses').set('c1', 'Chemistry');
  }),
  'ann:doc-1': makeDoc('12', (doc) => doc.getMap('annotations').set('h1', 'highlight')),
};

const peer = createPeerStore();
peer.docs.set('attempts', makeDoc('21', (doc) => doc.getMap('attempts').set('t1', 'score 7/10')));
peer.docs.set('ann:doc-2', makeDoc('22', (doc) => doc.getText('note').insert(0, 'Peer only')));
peer.docs.set('ann:shared', peerShared);
const peerLarge = seededBytes(LARGE, PEER_LARGE_SEED);
const peerBlobs = [...PEER_SMALL, { bytes: peerLarge, mime: 'application/pdf' }, COMMON].map(({ bytes, mime }) =>
  peer.addBlob(bytes, mime),
);
const commonHash = peerBlobs.at(-1);

const programBlobs = [
  ...PROGRAM_SMALL.map(({ bytes, mime }) => ({ hash: sha256Hex(bytes), mime, bytes: b64(bytes) })),
  { hash: sha256Hex(COMMON.bytes), mime: COMMON.mime, bytes: b64(COMMON.bytes) },
  { hash: sha256Hex(seededBytes(PROGRAM_LARGE.size, PROGRAM_LARGE.seed)), ...PROGRAM_LARGE },
];
const programLargeHash = programBlobs.at(-1).hash;


before(async () => {
  session = await startSession();
  driver = session.driver;
  // The first boot makes the database and writes its device entry; seeding after it keeps
  // both, and the reload makes the app read everything fresh.
  await firstBootStored(driver);
  const sharedUpdate = programShared.export({ mode: 'update', from: sharedBase.oplogVersion() });
  await seedProgram(driver, {
    snapshots: [
      ...Object.entries(programOnly).map(([docId, doc]) => ({ docId, snapshot: b64(doc.export({ mode: 'snapshot' })) })),
      { docId: 'ann:shared', snapshot: b64(sharedBase.export({ mode: 'snapshot' })) },
    ],
    // One document as a snapshot plus an appended update, the way the app stores recent edits.
    updates: [{ docId: 'ann:shared', bytes: b64(sharedUpdate) }],
    blobs: programBlobs,
  });
  await reloadApp(driver);
  url = `ws://127.0.0.1:${await peerPort(driver)}/`;
});

after(async () => {
  await session?.quit();
});


test('a peer and the program bring each other every document and blob, 40 MiB blobs included', async () => {
  const hello = await waitForResponder(url);
  assert.equal(hello.t, 'hello');
  assert.equal(hello.protocol, 1);
  assert.match(hello.device_id, /^[0-9a-f-]{36}$/);
  const announced = hello.docs.map((entry) => entry.doc_id);
  for (const docId of [...Object.keys(programOnly), 'ann:shared']) assert.ok(announced.includes(docId), docId);

  const seeded = await programStore(driver);
  assert.deepEqual(seeded.docs.get('ann:shared').toJSON(), programShared.toJSON());
  const programDocIds = [...seeded.docs.keys()];
  assert.deepEqual(programDocIds.toSorted(), announced.toSorted());
  const programHashes = [...seeded.blobs.keys()];
  const peerDocIds = [...peer.docs.keys()];
  const peerHashes = [...peer.blobs.keys()];

  const result = await syncWith(url, peer, { timeoutMs: 240000 });

  assert.equal(result.finished, true, 'both sides said bye');
  assert.deepEqual(result.refused, []);
  // Every program document is new to the peer or ahead of it; the same holds the other way.
  assert.deepEqual(
    { docsReceived: result.docsReceived, blobsReceived: result.blobsReceived, docsSent: result.docsSent, blobsSent: result.blobsSent },
    {
      docsReceived: programDocIds.length,
      blobsReceived: programHashes.length - 1,
      docsSent: peerDocIds.length,
      blobsSent: peerHashes.length - 1,
    },
  );
  const modes = Object.fromEntries(result.log.filter((m) => m.t === 'doc-update').map((m) => [m.doc_id, m.mode]));
  assert.deepEqual(modes, Object.fromEntries(programDocIds.map((id) => [id, id === 'ann:shared' ? 'update' : 'snapshot'])));
  assert.ok(!result.log.some((m) => m.t === 'blob-data' && m.hash === commonHash), 'a blob both hold is not sent');
  // The program's 53 MiB message came in frames within the limit (the peer ends the connection
  // on a larger one, as the program does).
  assert.ok(result.log.find((m) => m.hash === programLargeHash).size > 16 * MiB);
  assert.ok(result.frames > result.log.length, 'the largest messages came in several frames');
  assert.ok(result.largestFrame <= 16 * MiB);

  const afterSync = await programStore(driver);
  // Both sides now hold the same documents with the same content, and the edits of both sides.
  assert.deepEqual([...afterSync.docs.keys()].toSorted(), [...new Set([...programDocIds, ...peerDocIds])].toSorted());
  assert.deepEqual([...peer.docs.keys()].toSorted(), [...afterSync.docs.keys()].toSorted());
  for (const [docId, doc] of afterSync.docs) {
    assert.deepEqual(peer.docs.get(docId).toJSON(), doc.toJSON(), docId);
    assert.deepEqual(peer.docs.get(docId).oplogVersion().toJSON(), doc.oplogVersion().toJSON(), docId);
  }
  assert.deepEqual(afterSync.docs.get('ann:shared').toJSON(), {
    annotations: { a1: 'underline p. 3', a2: 'from the program', a3: 'from the peer' },
    note: 'Peer: Rate laws',
  });
  assert.equal(afterSync.docs.get('ann:doc-2').getText('note').toString(), 'Peer only');
  assert.deepEqual(peer.docs.get('ann:doc-1').toJSON(), programOnly['ann:doc-1'].toJSON());

  // Blobs: every one on both sides, under the hash of its bytes, with its MIME type.
  assert.deepEqual([...afterSync.blobs.keys()].toSorted(), [...new Set([...programHashes, ...peerHashes])].toSorted());
  assert.deepEqual([...peer.blobs.keys()].toSorted(), [...afterSync.blobs.keys()].toSorted());
  for (const [hash, stored] of afterSync.blobs) {
    const held = peer.blobs.get(hash);
    assert.equal(stored.digest, hash, `the program's bytes of ${hash}`);
    assert.equal(sha256Hex(held.bytes), hash, `the peer's bytes of ${hash}`);
    assert.equal(stored.length, held.bytes.length);
    assert.equal(stored.size, held.bytes.length);
    assert.equal(stored.mime, held.mime);
    if (stored.bytes !== undefined) assert.deepEqual(Buffer.from(stored.bytes, 'base64'), Buffer.from(held.bytes));
  }
  assert.equal(afterSync.blobs.get(sha256Hex(peerLarge)).length, LARGE);
  assert.equal(peer.blobs.get(programLargeHash).bytes.length, LARGE);
});

test('a second sync moves nothing but a blob, and blob bytes under a false hash are not stored', async () => {
  const extra = text('a late scan');
  const extraHash = peer.addBlob(extra, 'image/png');
  const result = await syncWith(url, peer, { timeoutMs: 60000, corrupt: new Set([extraHash]) });

  assert.equal(result.finished, true, 'the program still says bye after refusing the bytes');
  assert.deepEqual(
    { docsReceived: result.docsReceived, blobsReceived: result.blobsReceived, docsSent: result.docsSent, blobsSent: result.blobsSent },
    { docsReceived: 0, blobsReceived: 0, docsSent: 0, blobsSent: 1 },
  );
  const stored = await programStore(driver);
  assert.equal(stored.blobs.has(extraHash), false);
  assert.equal(stored.blobs.size, peer.blobs.size - 1);
});

test('a new device gets every blob the program holds, those it stored from a peer as well as its own', async () => {
  const held = await programStore(driver);
  const newcomer = createPeerStore();
  const result = await syncWith(url, newcomer, { timeoutMs: 240000 });

  assert.equal(result.finished, true, 'both sides said bye');
  assert.equal(result.blobsReceived, held.blobs.size);
  assert.deepEqual([...newcomer.blobs.keys()].toSorted(), [...held.blobs.keys()].toSorted());
  for (const [hash, blob] of newcomer.blobs) {
    assert.equal(sha256Hex(blob.bytes), hash);
    assert.equal(blob.mime, held.blobs.get(hash).mime);
  }
  assert.equal(newcomer.blobs.get(sha256Hex(peerLarge)).bytes.length, LARGE);
});

test('the settings page shows the tools the program finds', async () => {
  const cases = [
    ['with no paths set', {}],
    // A set path that holds no file leaves the search to the program.
    ['with a pandoc path that holds no file', { 'velmora.convert.pandoc': '/nowhere/pandoc' }],
    ['with a PDF engine path set', { 'velmora.convert.pdfEngine': '/bin/true' }],
  ];
  const answers = [];
  for (const [what, stored] of cases) {
    await driver.executeScript(
      `for (const key of ['velmora.convert.soffice', 'velmora.convert.pandoc', 'velmora.convert.pdfEngine']) localStorage.removeItem(key);
       for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);`,
      stored,
    );
    await driver.get('velmora://localhost/settings');
    const status = await inPage(
      driver,
      `return native.invoke('converter_status', {
         sofficePath: localStorage.getItem('velmora.convert.soffice'),
         pandocPath: localStorage.getItem('velmora.convert.pandoc'),
         pdfEnginePath: localStorage.getItem('velmora.convert.pdfEngine'),
       });`,
    );
    answers.push(status);
    const expected = [status.soffice, status.pandoc, status.pdf_engine].map((path) => path ?? 'Not found');
    const shown = await waitFor(
      () =>
        driver.executeScript(`
          const rows = [...document.querySelectorAll('.converter-status dd')].map((dd) => dd.textContent.trim());
          return rows.length === 3 ? rows : null;`),
      { what: `the tools in use ${what}` },
    );
    assert.deepEqual(shown, expected, what);
    assert.deepEqual(
      await driver.executeScript(`return [...document.querySelectorAll('.converter-status dt')].map((dt) => dt.textContent.trim())`),
      ['LibreOffice', 'pandoc', 'PDF engine'],
    );
  }
  assert.deepEqual(await inPage(driver, `return native.invoke('converter_status', {});`), answers[0]);
  assert.deepEqual(answers[1], answers[0]);
  assert.deepEqual(answers[2], { ...answers[0], pdf_engine: '/bin/true' });
});
