// A LAN sync peer in its own network namespace that advertises itself over mDNS, for the tests of
// the sync page: the program must find it on the link and open the session itself.
//   node mdns-peer.mjs ADDRESS LABEL [sync|silent|break-after-want|twice|flood]
// Prints one JSON line when it is advertised ({ port }), then one per finished session with what
// the peer holds afterwards ({ session, docs, blobs }). A silent peer takes connections and never
// says a word: it prints { connected } and { closed } instead. A break-after-want peer closes the
// connection as soon as the other side's blob-want has come. A twice peer advertises itself under
// two instance names, both at its one address and port. A flood peer answers the other side's
// hello with its own and then sends as fast as the connection takes them: 1 MiB blob-data texts
// under names they do not hash to for FLOOD_TEXTS_MS, pings after that, and never `bye`; it
// prints { connected }, { pings } (with what it sent so far) when it turns to pings, and
// { closed, texts, textBytes, pings } at the close. It ends with its standard input.
import { once } from 'node:events';
import { Bonjour } from 'bonjour-service';
import { WebSocketServer } from 'ws';
import { loro } from '../../support/chromium.mjs';
import { createPeerStore, serveSync } from '../../support/lan-peer.mjs';

const [address, label, mode] = process.argv.slice(2);
const FLOOD_TEXTS_MS = 30_000;
const MiB = 1024 * 1024;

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
const serve = { silent: serveSilently, flood: serveFlood }[mode];
const server = serve ? await serve(address) : await serveSync(store, { host: address, onSession: report, breakAfter });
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

async function serveFlood(host) {
  const wss = new WebSocketServer({ host, port: 0, maxPayload: 64 * MiB });
  await once(wss, 'listening');
  wss.on('connection', (socket) => {
    console.log(JSON.stringify({ connected: true }));
    const sent = { texts: 0, textBytes: 0, pings: 0 };
    let open = true;
    socket.on('close', (code) => {
      open = false;
      console.log(JSON.stringify({ closed: code, ...sent }));
    });
    socket.once('message', async () => {
      socket.send(JSON.stringify({ t: 'hello', protocol: 1, device_id: store.deviceId, docs: [] }));
      const bytes = Buffer.alloc(MiB, 0x5a).toString('base64');
      const started = Date.now();
      let pinging = false;
      // Bounded by the connection's end, or two minutes, whichever comes first.
      while (open && Date.now() - started < 120_000) {
        const texts = Date.now() - started < FLOOD_TEXTS_MS;
        if (!texts && !pinging) {
          pinging = true;
          console.log(JSON.stringify({ pings: true, ...sent }));
        }
        // As fast as the connection takes them: only the socket's own buffer waits here. A few
        // at a time, so that the close is heard even while the system takes every byte at once.
        for (let burst = 0; burst < 1000 && open && socket.bufferedAmount < MiB; burst++) {
          if (texts) {
            const text = JSON.stringify({ t: 'blob-data', hash: sent.texts.toString(16).padStart(64, '0'), mime: 'application/pdf', bytes });
            socket.send(text);
            sent.texts += 1;
            sent.textBytes += text.length;
          } else {
            socket.ping();
            sent.pings += 1;
          }
        }
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
    });
  });
  return { port: wss.address().port, close: () => new Promise((resolve) => wss.close(resolve)) };
}

process.stdin.resume();
process.stdin.on('end', () => {
  bonjour.unpublishAll(() => bonjour.destroy());
  void server.close().then(() => process.exit(0));
});
