// A small stand-in for the adb server on a loopback port: it answers "host:version",
// "host:devices", "host:track-devices" and "host:mdns:services", and pushes a new device list to
// every tracking connection when the test changes it. The test may hold the answers to
// "host:mdns:services" (the queries wait, unanswered) until it releases them.
import net from 'node:net';

const frame = (text) => {
  const body = Buffer.from(text, 'utf8');
  return Buffer.concat([Buffer.from(body.length.toString(16).padStart(4, '0'), 'ascii'), body]);
};

export class FakeAdbServer {
  static async start() {
    const s = new FakeAdbServer();
    s.devices = [];
    s.trackers = new Set();
    s.sockets = new Set();
    s.mdnsText = '';
    s.mdnsHeld = null; // the connections waiting for their mDNS answer while held, else null
    s.requests = [];
    s.server = net.createServer((sock) => s.serve(sock));
    await new Promise((resolve) => s.server.listen(0, '127.0.0.1', resolve));
    s.port = s.server.address().port;
    return s;
  }

  get socketSpec() {
    return `tcp:127.0.0.1:${this.port}`;
  }

  listText() {
    return this.devices.map(([serial, state]) => `${serial}\t${state}\n`).join('');
  }

  // Replaces the device list ([serial, state] pairs) and pushes it to every tracker.
  setDevices(devices) {
    this.devices = devices;
    for (const sock of this.trackers) sock.write(frame(this.listText()));
  }

  // From now on "host:mdns:services" queries wait for `releaseMdns()`.
  holdMdns() {
    this.mdnsHeld ??= new Set();
  }

  // The mDNS queries waiting now, still connected.
  get heldMdns() {
    return this.mdnsHeld ? [...this.mdnsHeld].filter((sock) => !sock.destroyed).length : 0;
  }

  // Answers every waiting mDNS query, and the later ones at once.
  releaseMdns() {
    const held = this.mdnsHeld ?? new Set();
    this.mdnsHeld = null;
    for (const sock of held) if (!sock.destroyed) this.answerMdns(sock);
  }

  answerMdns(sock) {
    sock.end(Buffer.concat([Buffer.from('OKAY'), frame(this.mdnsText)]));
  }

  serve(sock) {
    let buf = Buffer.alloc(0);
    this.sockets.add(sock);
    sock.on('error', () => {});
    sock.on('close', () => {
      this.trackers.delete(sock);
      this.sockets.delete(sock);
      this.mdnsHeld?.delete(sock);
    });
    sock.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      while (buf.length >= 4) {
        const len = parseInt(buf.subarray(0, 4).toString('ascii'), 16);
        if (Number.isNaN(len)) return sock.destroy();
        if (buf.length < 4 + len) return;
        const request = buf.subarray(4, 4 + len).toString('utf8');
        buf = buf.subarray(4 + len);
        this.requests.push(request);
        if (request === 'host:version') {
          sock.end(Buffer.concat([Buffer.from('OKAY'), frame('0029')]));
        } else if (request === 'host:devices') {
          sock.end(Buffer.concat([Buffer.from('OKAY'), frame(this.listText())]));
        } else if (request === 'host:mdns:services') {
          if (this.mdnsHeld) this.mdnsHeld.add(sock);
          else this.answerMdns(sock);
        } else if (request === 'host:track-devices') {
          this.trackers.add(sock);
          sock.write(Buffer.concat([Buffer.from('OKAY'), frame(this.listText())]));
        } else {
          sock.end(Buffer.concat([Buffer.from('FAIL'), frame(`unknown request ${request}`)]));
        }
      }
    });
  }

  // Closes the listener and every connection still open, so nothing of it outlives the test.
  async stop() {
    const closed = new Promise((resolve) => this.server.close(resolve));
    for (const sock of this.sockets) sock.destroy();
    await closed;
  }
}
