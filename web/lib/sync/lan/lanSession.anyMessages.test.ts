import fc from 'fast-check';
import { LoroDoc } from 'loro-crdt';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { sha256Hex } from '../../data/blobs';
import { parseLanMessage, type LanMessage, type ReceivedLanMessage } from './lanMessage';
import type { LanSessionRole } from './lanSession';
import { anyLanMessageParts, lanMessages, type LanMessageParts } from './testing/lanArbitraries';
import { lanDevice } from './testing/lanDevice';
import { applyEdits, docOf } from './testing/randomDocs';

// Nothing renders here, and the reactive counter would cost most of the time of every device.
vi.mock('../../data/changeCounter.svelte', () => import('../../data/testing/plainChangeCounter'));

type Device = Awaited<ReturnType<typeof lanDevice>>;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits, bounded, for something the session does in the background. */
async function until(condition: () => boolean, ms = 2000): Promise<boolean> {
  for (let waited = 0; !condition() && waited < ms; waited += 5) await sleep(5);
  return condition();
}

/** What a session's store holds and what a peer may send it that can never fail the session. */
interface Fixture {
  readonly safe: LanMessageParts;
  seed(device: Device): Promise<void>;
}

let fixture: Fixture;

beforeAll(async () => {
  const first = docOf(101, [
    { kind: 'map', key: 'a', value: 1 },
    { kind: 'text', at: 0, insert: 'hello', remove: 0 },
  ]);
  const firstMid = first.oplogVersion();
  applyEdits(first, [{ kind: 'map', key: 'b', value: 'x' }]);
  const second = docOf(102, [{ kind: 'text', at: 0, insert: 'abc', remove: 1 }]);
  const secondEarly = second.export({ mode: 'snapshot' });
  applyEdits(second, [{ kind: 'map', key: 'a', value: 2 }]);
  const third = docOf(103, [{ kind: 'map', key: 'c', value: 3 }], second);

  const blob = async (text: string) => {
    const bytes = new TextEncoder().encode(text);
    return { hash: await sha256Hex(bytes), bytes };
  };
  const held = [await blob('slides'), await blob('notes')];
  const foreign = [await blob('lecture'), await blob('')];
  const allHashes = [...held, ...foreign].map((b) => b.hash);

  fixture = {
    // Every operation comes from one of the documents above, each with its own peer id, so any
    // of these imports into any document without a clash.
    safe: {
      docIds: fc.oneof(fc.constantFrom('workspace', 'ann:d1', 'ann:d2'), anyLanMessageParts.docIds),
      versions: fc.constantFrom(
        new LoroDoc().oplogVersion().encode(),
        firstMid.encode(),
        first.oplogVersion().encode(),
        second.oplogVersion().encode(),
        third.oplogVersion().encode(),
      ),
      payloads: fc.constantFrom(
        first.export({ mode: 'snapshot' }),
        first.export({ mode: 'update', from: firstMid }),
        secondEarly,
        third.export({ mode: 'update', from: second.oplogVersion() }),
        third.export({ mode: 'snapshot' }),
      ),
      hashes: fc.oneof(fc.constantFrom(...allHashes), anyLanMessageParts.hashes),
      blobs: fc.oneof(fc.constantFrom(...held, ...foreign), anyLanMessageParts.blobs),
      mimes: anyLanMessageParts.mimes,
    },
    async seed(device) {
      await device.importUpdates('workspace', [first.export({ mode: 'snapshot' })]);
      await device.importUpdates('ann:d1', [secondEarly]);
      for (const b of held) expect(await device.blobs.putVerified(b.hash, b.bytes, 'text/plain')).toBe(true);
    },
  };
});

/** Types and field names a session might trip over, with any other fields. */
const oddTypes = fc.constantFrom('__proto__', 'constructor', 'toString', 'hasOwnProperty', 'valueOf', 'HELLO', '', 'doc-request');
const handledTypes = fc.constantFrom('hello', 'doc-update', 'blob-have', 'blob-want', 'blob-data', 'bye');
const withAnyFields = (types: fc.Arbitrary<string>) =>
  fc.tuple(types, fc.dictionary(fc.constantFrom('docs', 'doc_id', 'payload', 'hashes', 'hash', 'mime', 'bytes', 'vv', 'x'), fc.jsonValue({ maxDepth: 2 }), { maxKeys: 3 })).map(
    ([t, fields]): ReceivedLanMessage => ({ ...fields, t }),
  );

type Step =
  | { kind: 'message'; message: ReceivedLanMessage; safe: boolean }
  | { kind: 'truncated'; text: string }
  | { kind: 'close' }
  | { kind: 'pause' };

function stepsArb(): fc.Arbitrary<Step[]> {
  const safe = fc.oneof(
    { arbitrary: lanMessages(fixture.safe), weight: 6 },
    // Only `bye` and `doc-request` are complete without fields; any others are not read.
    { arbitrary: withAnyFields(fc.oneof(oddTypes, fc.constantFrom('bye'), fc.string({ unit: 'binary', maxLength: 6 }))), weight: 1 },
  );
  const unsafe = fc.oneof(lanMessages(anyLanMessageParts), withAnyFields(handledTypes));
  const step: fc.Arbitrary<Step> = fc.oneof(
    { arbitrary: safe.map((message): Step => ({ kind: 'message', message, safe: true })), weight: 8 },
    { arbitrary: unsafe.map((message): Step => ({ kind: 'message', message, safe: false })), weight: 2 },
    {
      arbitrary: fc.tuple(lanMessages(fixture.safe), fc.nat()).map(([message, cut]): Step => {
        const text = JSON.stringify(message);
        return { kind: 'truncated', text: text.slice(0, cut % text.length) };
      }),
      weight: 1,
    },
    { arbitrary: fc.constant<Step>({ kind: 'close' }), weight: 1 },
    { arbitrary: fc.constant<Step>({ kind: 'pause' }), weight: 1 },
  );
  return fc.array(step, { maxLength: 20 });
}

describe('one session fed any sequence of messages', () => {
  it('never throws, keeps handling, and settles once: after a close at the latest; the answering side fulfilled unless a message before it failed, the opening side only once bye went both ways', async () => {
    await fc.assert(
      fc.asyncProperty(
        stepsArb(),
        fc.constantFrom<LanSessionRole>('initiator', 'responder'),
        async (steps, role) => {
          const device = await lanDevice('a');
          await fixture.seed(device);
          const sent: LanMessage[] = [];
          const session = device.createLanSession({ send: (message) => sent.push(message), close: () => {} }, device.store, role);
          const outcomes: ('fulfilled' | 'rejected')[] = [];
          let failure: unknown;
          session.done.then(
            () => outcomes.push('fulfilled'),
            (error: unknown) => {
              failure = error;
              outcomes.push('rejected');
            },
          );

          let closed = false;
          let failableBeforeClose = false;
          let byeBeforeClose = false;
          for (const step of steps) {
            if (step.kind === 'message') {
              if (!closed && !step.safe) failableBeforeClose = true;
              if (!closed && step.message.t === 'bye') byeBeforeClose = true;
              expect(() => session.onMessage(step.message)).not.toThrow();
            } else if (step.kind === 'truncated') {
              // A frame cut short is no JSON object, so the driver drops it before the session.
              expect(parseLanMessage(step.text)).toBeNull();
            } else if (step.kind === 'close') {
              closed = true;
              expect(() => session.onClose()).not.toThrow();
            } else {
              await sleep(1);
            }
          }

          // Whatever came before, the session still answers a hello in turn.
          const answered = sent.filter((message) => message.t === 'blob-have').length;
          session.onMessage({ t: 'hello', docs: [] });
          expect(await until(() => sent.filter((message) => message.t === 'blob-have').length > answered)).toBe(true);

          if (closed) {
            expect(await until(() => outcomes.length > 0)).toBe(true);
            if (role === 'responder') {
              if (!failableBeforeClose) expect(outcomes).toEqual(['fulfilled']);
            } else if (outcomes[0] === 'fulfilled') {
              // Fulfilled before the close, by this side's bye and the peer's.
              expect(byeBeforeClose).toBe(true);
              expect(sent.some((message) => message.t === 'bye')).toBe(true);
            } else if (!failableBeforeClose) {
              expect(failure).toEqual(new Error('LAN sync interrupted'));
            }
          } else if (!steps.some((step) => step.kind === 'message' && !step.safe)) {
            expect(outcomes).not.toContain('rejected');
          }
          expect(outcomes.length).toBeLessThanOrEqual(1);
        },
      ),
      { numRuns: 100, timeout: 5000 },
    );
  });
});
