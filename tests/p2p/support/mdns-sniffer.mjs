// Listens to IPv4 mDNS on one interface address and prints one JSON line per packet:
// { from, response, records: [{ section, type, ttl }] }. Run it inside a test namespace:
//   node mdns-sniffer.mjs LOCAL_ADDRESS
// It ends with its stdin.
import dgram from 'node:dgram';

const [address] = process.argv.slice(2);
const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });

function skipName(packet, offset) {
  for (;;) {
    const length = packet[offset];
    if (length === 0) return offset + 1;
    if ((length & 0xc0) === 0xc0) return offset + 2;
    offset += 1 + length;
  }
}

function parse(packet) {
  const response = (packet.readUInt16BE(2) & 0x8000) !== 0;
  const counts = [6, 8, 10].map((at) => packet.readUInt16BE(at));
  let offset = 12;
  for (let i = 0; i < packet.readUInt16BE(4); i++) offset = skipName(packet, offset) + 4;
  const records = [];
  ['answer', 'authority', 'additional'].forEach((section, s) => {
    for (let i = 0; i < counts[s]; i++) {
      offset = skipName(packet, offset);
      const type = packet.readUInt16BE(offset);
      records.push({ section, type, ttl: packet.readUInt32BE(offset + 4) });
      offset += 10 + packet.readUInt16BE(offset + 8);
    }
  });
  return { response, records };
}

socket.on('message', (packet, from) => {
  try {
    console.log(JSON.stringify({ from: from.address, ...parse(packet) }));
  } catch {
    console.log(JSON.stringify({ from: from.address, malformed: true }));
  }
});
socket.bind(5353, () => {
  socket.addMembership('224.0.0.251', address);
  console.log('listening');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
