// The baseline's receiving end: a bare WebSocket server on loopback that takes every message and
// answers the closing `bye` with one short acknowledgement. It reads nothing else of the texts.
// Listens on loopback, or on the address given as its argument. Prints its port on the first line
// of stdout, then runs until it is ended.
import { createRequire } from 'node:module';

const WebSocket = createRequire(new URL('../../tests/package.json', import.meta.url))('ws');

const BYE = JSON.stringify({ t: 'bye' });
const server = new WebSocket.WebSocketServer({
  host: process.argv[2] ?? '127.0.0.1',
  port: 0,
  perMessageDeflate: false,
  maxPayload: 64 * 1024 * 1024,
});
server.on('listening', () => process.stdout.write(`${server.address().port}\n`));
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => {
    if (!isBinary && data.length === BYE.length && data.toString('utf8') === BYE) socket.send(BYE);
  });
  socket.on('error', () => {});
});
process.on('SIGTERM', () => process.exit(0));
