// The page's side of the bridge to the native program, injected before any page script.
// It keeps private copies of what it uses, so page code cannot change how calls travel.
(() => {
  if (window.__native__) return;
  const channel = window.webkit.messageHandlers.ipc;
  const post = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const listeners = new Map();

  // Resolves with the command's JSON answer, rejects with its JSON rejection value.
  function invoke(cmd, args) {
    const message =
      args instanceof Uint8Array || args instanceof ArrayBuffer
        ? { cmd, bytes: Array.from(new Uint8Array(args)) }
        : { cmd, args: args === undefined ? {} : args };
    return post(stringify(message)).then((reply) => {
      const envelope = parse(reply);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  }

  // Returns the function that removes this listener.
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler({ event, payload });
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  }

  function emit(event, payloadJson) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = parse(payloadJson);
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__native__", {
    value: Object.freeze({ invoke, listen, emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
