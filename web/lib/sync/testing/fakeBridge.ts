import type { NativeEvent } from '../../desktop/native';

type Answer = (args: Record<string, unknown> | undefined) => unknown;

/**
 * The desktop program's bridge as a page sees it: commands answered from a table, events that
 * the test emits, and a log of every command call in order.
 */
export function installFakeBridge(answers: Record<string, Answer>) {
  const calls: { command: string; args: Record<string, unknown> | undefined }[] = [];
  const handlers = new Map<string, Set<(event: NativeEvent<unknown>) => void>>();
  const native = {
    async invoke(command: string, args?: Record<string, unknown>) {
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw `Command ${command} not found`;
      return answer(args);
    },
    listen(event: string, handler: (event: NativeEvent<unknown>) => void) {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  Object.defineProperty(window, '__native__', { value: native, configurable: true });
  return {
    calls,
    emit(event: string, payload: unknown) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
    },
    /** The commands called so far with this name, with their arguments. */
    called: (command: string) => calls.filter((call) => call.command === command).map((call) => call.args),
    remove: () => Reflect.deleteProperty(window, '__native__'),
  };
}
