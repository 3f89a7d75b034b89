// WebSocket by hand over a plain TCP socket: requests and frames that a correct client would
// never send.
import crypto from 'node:crypto';
import net from 'node:net';

export const KEY = 'dGhlIHNhbXBsZSBub25jZQ==';

export function upgradeRequest({ method = 'GET', version = 'HTTP/1.1', fields = {} } = {}) {
  const all = {
    Host: '127.0.0.1',
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': KEY,
    ...fields,
  };
  const lines = Object.entries(all)
    .filter(([, value]) => value !== undefined)
    .map(([name, value]) => `${name}: ${value}\r\n`);
  return `${method} /sync ${version}\r\n${lines.join('')}\r\n`;
}

// Connects, writes `bytes` in one write and gathers what the server sends until it closes.
// Bounded: a server that neither answers nor closes within 10 s fails the exchange.
export function exchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
    const received = [];
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no close within 10 s; got ${Buffer.concat(received)}`));
    }, 10000);
    socket.on('data', (chunk) => received.push(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(Buffer.concat(received));
    });
  });
}

// Connects, writes `bytes` and gives the server's answer up to the end of its header.
export function handshake(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(bytes));
    let received = '';
    socket.on('error', reject);
    socket.on('data', (chunk) => {
      received += chunk.toString('latin1');
      if (received.includes('\r\n\r\n')) {
        socket.destroy();
        resolve(received);
      }
    });
    socket.on('close', () => reject(new Error(`closed after ${JSON.stringify(received)}`)));
  });
}

export function frame(opcode, payload, { fin = true, mask = true } = {}) {
  const data = Buffer.from(payload);
  if (data.length >= 65536) throw new Error('frames here stay below 64 KiB');
  const length = data.length < 126 ? [data.length] : [126, data.length >> 8, data.length & 255];
  const first = (fin ? 0x80 : 0) | opcode;
  const head = Buffer.from([first, (mask ? 0x80 : 0) | length[0], ...length.slice(1)]);
  if (!mask) return Buffer.concat([head, data]);
  const key = crypto.randomBytes(4);
  const masked = Buffer.from(data.map((byte, i) => byte ^ key[i % 4]));
  return Buffer.concat([head, key, masked]);
}

// An open connection after a handshake by hand; `received` gathers every later byte.
export function open(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(upgradeRequest()));
    let buffer = Buffer.alloc(0);
    const connection = { socket, received: Buffer.alloc(0), closed: false };
    socket.on('error', () => {});
    socket.on('close', () => (connection.closed = true));
    socket.on('data', (chunk) => {
      if (connection.response) {
        connection.received = Buffer.concat([connection.received, chunk]);
        return;
      }
      buffer = Buffer.concat([buffer, chunk]);
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      connection.response = buffer.subarray(0, end).toString();
      connection.received = buffer.subarray(end + 4);
      if (!connection.response.startsWith('HTTP/1.1 101')) reject(new Error(connection.response));
      resolve(connection);
    });
  });
}

export function acceptFor(key) {
  const guid = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
  return crypto.createHash('sha1').update(`${key}${guid}`).digest('base64');
}
