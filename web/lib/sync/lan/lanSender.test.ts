import { describe, expect, it } from 'vitest';
import type { LanMessage } from './lanMessage';
import { createLanSender } from './lanSender';

/** A delivery that records each text and settles only when told to. */
function heldDelivery() {
  const texts: string[] = [];
  const settle: ((ok: boolean) => void)[] = [];
  const deliver = (text: string) =>
    new Promise<void>((resolve, reject) => {
      texts.push(text);
      settle.push((ok) => (ok ? resolve() : reject(new Error('gone'))));
    });
  const settleAt = (index: number, ok: boolean) => {
    const settleOne = settle[index];
    if (settleOne === undefined) throw new Error(`message ${index} was never handed over`);
    settleOne(ok);
  };
  return { texts, settleAt, deliver };
}

const blob = (n: number, size: number): LanMessage => ({ t: 'blob-data', hash: String(n), mime: 'x', bytes: 'A'.repeat(size) });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('createLanSender', () => {
  it('keeps at most the window on its way, in order, and one message above the window still goes', async () => {
    const { texts, settleAt, deliver } = heldDelivery();
    const sender = createLanSender(deliver, 320);
    [blob(1, 100), blob(2, 100), blob(3, 400), blob(4, 10)].forEach((m) => sender.send(m));
    expect(texts.map((t) => JSON.parse(t).hash)).toEqual(['1', '2']);

    settleAt(0, true);
    await flush();
    expect(texts).toHaveLength(2); // 3 waits until 2 is on its way no more
    settleAt(1, false); // a failed delivery frees its room too
    await flush();
    expect(texts.map((t) => JSON.parse(t).hash)).toEqual(['1', '2', '3']);
    settleAt(2, true);
    await flush();
    expect(texts.map((t) => JSON.parse(t).hash)).toEqual(['1', '2', '3', '4']);
  });

  it('is drained once every queued message has been handed over', async () => {
    const { settleAt, deliver } = heldDelivery();
    const sender = createLanSender(deliver, 150);
    await sender.drained(); // nothing queued
    sender.send(blob(1, 100));
    sender.send({ t: 'bye' });
    let drained = false;
    void sender.drained().then(() => (drained = true));
    settleAt(0, true);
    await flush();
    expect(drained).toBe(false);
    settleAt(1, true);
    await flush();
    expect(drained).toBe(true);
  });

  it('has room once no queued message waits for the window, not before', async () => {
    const { texts, settleAt, deliver } = heldDelivery();
    const sender = createLanSender(deliver, 300);
    let rooms = 0;
    const countRoom = () => void sender.room().then(() => (rooms += 1));
    countRoom();
    await flush();
    expect(rooms).toBe(1); // nothing queued

    [blob(1, 100), blob(2, 100), blob(3, 100)].forEach((m) => sender.send(m));
    countRoom();
    await flush();
    expect(texts).toHaveLength(2);
    expect(rooms).toBe(1); // 3 waits for the window
    settleAt(0, true);
    await flush();
    expect(texts).toHaveLength(3);
    expect(rooms).toBe(2);
  });

  it.each([
    ['fails', (deliver: (text: string) => Promise<unknown>) => (text: string) => deliver(text).then(() => Promise.reject(new Error('gone')))],
    ['answers false', (deliver: (text: string) => Promise<unknown>) => (text: string) => deliver(text).then(() => false)],
  ])('tells once that a message was lost when its delivery %s, and still drains', async (_, losing) => {
    const { settleAt, deliver } = heldDelivery();
    let lost = 0;
    const sender = createLanSender(losing(deliver), 300, () => (lost += 1));
    [blob(1, 10), blob(2, 10), { t: 'bye' } as const].forEach((m) => sender.send(m));
    settleAt(0, true);
    settleAt(1, true);
    await flush();
    expect(lost).toBe(1);
    settleAt(2, true);
    await sender.drained();
    expect(lost).toBe(1);
  });

  it('tells nothing while deliveries succeed', async () => {
    let lost = 0;
    const sender = createLanSender(async () => true, 300, () => (lost += 1));
    [blob(1, 10), { t: 'bye' } as const].forEach((m) => sender.send(m));
    await sender.drained();
    expect(lost).toBe(0);
  });
});
