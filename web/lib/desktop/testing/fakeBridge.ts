import type { NativeEvent } from '../native';

type Answer = (args: Record<string, unknown> | undefined) => unknown;

/**
 * The desktop program's bridge as a page sees it: commands answered from a table (an unknown one
 * rejects as the program rejects it), events that the test emits, and a log of what reached the
 * bridge, in order.
 */
export function installFakeBridge(answers: Record<string, Answer>) {
  const log: string[] = [];
  const calls: [command: string, args: Record<string, unknown> | undefined][] = [];
  const handlers = new Map<string, Set<(event: NativeEvent<unknown>) => unknown>>();
  const native = {
    async invoke(command: string, args?: Record<string, unknown>) {
      log.push(`invoke ${command} ${JSON.stringify(args)}`);
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) throw `Command ${command} not found`;
      return answer(args);
    },
    listen(event: string, handler: (event: NativeEvent<unknown>) => unknown) {
      log.push(`listen ${event}`);
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  Object.defineProperty(window, '__native__', { value: native, configurable: true });
  return {
    log,
    /** Every command call so far, with its arguments. */
    calls,
    /** Gives what each handler returned: a promise holds the program's count of the event. */
    emit(event: string, payload: unknown): unknown[] {
      return [...(handlers.get(event) ?? [])].map((handler) => handler({ event, payload }));
    },
    /** The arguments of every call of this command so far. */
    called: (command: string) => calls.filter(([name]) => name === command).map(([, args]) => args),
  };
}
