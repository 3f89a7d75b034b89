// The page's side of the bridge that the desktop program injects (framework/page/bridge.js): how
// it hands the program's events to listeners and tells the program when they are handled.
import { describe, expect, it, vi } from 'vitest';
import source from '../../../framework/page/bridge.js?raw';

interface Bridge {
  listen(event: string, handler: (event: { event: string; payload: unknown }) => unknown): () => void;
  emit(event: string, payloadJson: string, hold?: boolean, textKey?: string, text?: string): Promise<boolean> | undefined;
}

/** Runs the script against a window of its own, as the program injects it into each page. */
function injectBridge(): Bridge {
  const page = {
    webkit: { messageHandlers: { ipc: { postMessage: () => Promise.resolve('{"ok":true,"value":null}') } } },
    queueMicrotask: (task: () => void) => queueMicrotask(task),
  } as Record<string, unknown>;
  new Function('window', source)(page);
  return page['__native__'] as Bridge;
}

const settled = async (promise: Promise<unknown> | undefined) => {
  let done = false;
  void promise?.then(() => (done = true));
  await new Promise((resolve) => setTimeout(resolve, 0));
  return done;
};

describe('events the program waits on', () => {
  it('wait for the first listener and reach it in order, each answered once handled', async () => {
    const bridge = injectBridge();
    const early = [bridge.emit('p2p-message', '1', true), bridge.emit('p2p-message', '2', true)];
    expect(await settled(early[0])).toBe(false);

    const heard: unknown[] = [];
    bridge.listen('p2p-message', ({ payload }) => void heard.push(payload));
    // Not before the listener's caller has gone on with its own set-up.
    expect(heard).toEqual([]);
    const later = bridge.emit('p2p-message', '3', true);
    await expect(Promise.all([...early, later])).resolves.toEqual([true, true, true]);
    expect(heard).toEqual([1, 2, 3]);
  });

  it('count as handled only once the promises their handlers return have settled', async () => {
    const bridge = injectBridge();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    let finish = () => {};
    bridge.listen('p2p-message', () => new Promise<void>((resolve) => (finish = resolve)));
    bridge.listen('p2p-message', () => {
      throw new Error('one handler failing does not hold the others up');
    });
    const handled = bridge.emit('p2p-message', '{}', true);
    expect(await settled(handled)).toBe(false);
    finish();
    expect(await settled(handled)).toBe(true);
    expect(logged).toHaveBeenCalledOnce();
    logged.mockRestore();
  });

  it("get a peer's text that came beside the JSON back in its place, held or not", async () => {
    const bridge = injectBridge();
    const text = '{"t":"blob-data","bytes":"\\"quoted\\" é 😀"}';
    const early = bridge.emit('p2p-message', '{"conn_id":7}', true, 'message', text);
    const heard: unknown[] = [];
    bridge.listen('p2p-message', ({ payload }) => void heard.push(payload));
    bridge.listen('tick', ({ payload }) => void heard.push(payload));
    await expect(early).resolves.toBe(true);
    bridge.emit('tick', '{"type":"Text"}', false, 'data', '');
    bridge.emit('tick', '{"n":1}', false, '', 'ignored without a key');
    expect(heard).toEqual([{ conn_id: 7, message: text }, { type: 'Text', data: '' }, { n: 1 }]);
  });

  it('are not held for events that are not waited on', async () => {
    const bridge = injectBridge();
    expect(bridge.emit('tick', '1')).toBeUndefined();
    const heard: unknown[] = [];
    bridge.listen('tick', ({ payload }) => void heard.push(payload));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.emit('tick', '2')).toBeUndefined();
    expect(heard).toEqual([2]);
  });
});
