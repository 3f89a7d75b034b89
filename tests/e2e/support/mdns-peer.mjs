// A LAN sync peer in its own network namespace that advertises itself over mDNS, for the tests of
// the sync page: the program must find it on the link and open the session itself.
//   node mdns-peer.mjs ADDRESS LABEL [sync|silent|break-after-want|twice]
// Prints one JSON line when it is advertised ({ port }), then one per finished session with what
// the peer holds afterwards ({ session, docs, blobs }). A silent peer takes connections and never
// says a word: it prints { connected } and { closed } instead. A break-after-want peer closes the
// connection as soon as the other side's blob-want has come. A twice peer advertises itself under
// two instance names, both at its one address and port. It ends with its standard input.
import { once } from 'node:events';
import { Bonjour } from 'bonjour-service';
import { WebSocketServer } from 'ws';
import { loro } from '../../support/chromium.mjs';
import { createPeerStore, serveSync } from '../../support/lan-peer.mjs';

const [address, label, mode] = process.argv.slice(2);

const store = createPeerStore({ deviceId: '00000000-0000-4000-8000-0000000000b2' });
const attempts = new loro.LoroDoc();
attempts.setPeerId('41');
attempts.getMap('attempts').set('t1', 'score 9/10');
attempts.commit();
store.docs.set('attempts', attempts);
// A handout of its own for each peer, so that every peer has a blob to offer.
store.addBlob(new Uint8Array(Buffer.from(`%PDF-1.4 ${label} handout`, 'utf8')), 'application/pdf');

// Reported as each session ends, with the store as it then stands.
const report = (session) =>
  console.log(
    JSON.stringify({
      session,
      docs: Object.fromEntries([...store.docs].map(([docId, doc]) => [docId, doc.toJSON()])),
      blobs: [...store.blobs.keys()],
    }),
  );
const breakAfter = mode === 'break-after-want' ? 'blob-want' : null;
const server = mode === 'silent' ? await serveSilently(address) : await serveSync(store, { host: address, onSession: report, breakAfter });
const bonjour = new Bonjour({ interface: address });
// Names of its own for each peer, so that peers side by side do not stand for one another.
const slug = label.toLowerCase().replace(/[^a-z0-9]+/g, '-');
const names = mode === 'twice' ? [slug, `${slug}-again`] : [slug];
let up = 0;
for (const name of names) {
  const service = bonjour.publish({
    name,
    type: 'velmora-sync',
    port: server.port,
    host: `${slug}.local`,
    disableIPv6: true,
    txt: { label, kind: 'desktop' },
  });
  service.on('up', () => {
    if (++up === names.length) console.log(JSON.stringify({ port: server.port }));
  });
}

async function serveSilently(host) {
  const wss = new WebSocketServer({ host, port: 0 });
  await once(wss, 'listening');
  wss.on('connection', (socket) => {
    console.log(JSON.stringify({ connected: true }));
    socket.on('close', (code) => console.log(JSON.stringify({ closed: code })));
  });
  return { port: wss.address().port, close: () => new Promise((resolve) => wss.close(resolve)) };
}

process.stdin.resume();
process.stdin.on('end', () => {
  bonjour.unpublishAll(() => bonjour.destroy());
  void server.close().then(() => process.exit(0));
});
