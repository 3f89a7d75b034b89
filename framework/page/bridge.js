// The page's side of the bridge to the native program, injected before any page script.
// It keeps private copies of what it uses, so page code cannot change how calls travel.
(() => {
  if (window.__native__) return;
  const channel = window.webkit.messageHandlers.ipc;
  const post = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const listeners = new Map();

  // A text argument this long travels beside the call's JSON, which would copy and escape it
  // once more on each side: the call names where it goes under "raw".
  const RAW_TEXT_MIN = 1 << 20;
  const { getPrototypeOf, keys, assign } = Object;
  const objectPrototype = Object.prototype;
  const isRecord = (value) =>
    value !== null && typeof value === "object" && getPrototypeOf(value) === objectPrototype;
  const isLong = (value) => typeof value === "string" && value.length >= RAW_TEXT_MIN;

  // The call without it, the path of keys to it and the text, or null; it may sit one level
  // down, as a WebSocket message's data does.
  function longText(args) {
    if (!isRecord(args)) return null;
    const outer = keys(args);
    for (let i = 0; i < outer.length; i++) {
      const key = outer[i];
      if (key === "__proto__") continue;
      const value = args[key];
      if (isLong(value)) {
        const rest = assign({}, args);
        delete rest[key];
        return { rest, path: [key], text: value };
      }
      if (!isRecord(value)) continue;
      const inner = keys(value);
      for (let j = 0; j < inner.length; j++) {
        if (inner[j] === "__proto__" || !isLong(value[inner[j]])) continue;
        const holder = assign({}, value);
        delete holder[inner[j]];
        return { rest: assign({}, args, { [key]: holder }), path: [key, inner[j]], text: value[inner[j]] };
      }
    }
    return null;
  }

  // Resolves with the command's JSON answer, rejects with its JSON rejection value.
  function invoke(cmd, args) {
    let posted;
    const long = longText(args);
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      posted = post(stringify({ cmd, bytes: Array.from(new Uint8Array(args)) }));
    } else if (long !== null) {
      posted = post([stringify({ cmd, args: long.rest, raw: long.path }), long.text]);
    } else {
      posted = post(stringify({ cmd, args: args === undefined ? {} : args }));
    }
    return posted.then((reply) => {
      const envelope = parse(reply);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  }

  // Events that the program waits on, per event name, while nobody listens for them: each with
  // the resolver of the promise the program waits on. They go to the first listener, in order.
  const held = new Map();
  const settleAll = Promise.allSettled.bind(Promise);
  const later = window.queueMicrotask.bind(window);

  // Returns the function that removes this listener.
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler({ event, payload });
    listeners.get(event).add(entry);
    // After the caller's own set-up, which may go on once this returns.
    if (held.has(event)) later(() => handOver(event));
    return () => listeners.get(event).delete(entry);
  }

  // The payload, and a peer's message text that came beside its JSON put back in its place.
  function payloadOf({ payloadJson, textKey, text }) {
    const payload = parse(payloadJson);
    if (textKey) payload[textKey] = text;
    return payload;
  }

  // Runs the handlers; the promise settles once each has run and the promises they returned
  // have settled, which is when the program counts the event as handled.
  function dispatch(handlers, sent) {
    const payload = payloadOf(sent);
    const pending = [];
    for (const handler of [...handlers]) {
      try {
        const result = handler(payload);
        if (result !== null && typeof result === "object" && typeof result.then === "function") {
          pending.push(result);
        }
      } catch (error) {
        console.error(error);
      }
    }
    return settleAll(pending).then(() => true);
  }

  function handOver(event) {
    const waiting = held.get(event);
    const handlers = listeners.get(event);
    while (waiting && waiting.length > 0 && handlers && handlers.size > 0) {
      const { sent, resolve } = waiting.shift();
      resolve(dispatch(handlers, sent));
    }
    if (waiting && waiting.length === 0) held.delete(event);
  }

  // `hold`: the program waits on this event, which then waits here until someone listens.
  // `textKey`: the payload's text under that key came as `text`, beside the JSON.
  function emit(event, payloadJson, hold, textKey, text) {
    const sent = { payloadJson, textKey, text };
    const handlers = listeners.get(event);
    const listened = handlers !== undefined && handlers.size > 0;
    if (!hold) {
      if (listened) void dispatch(handlers, sent);
      return undefined;
    }
    if (listened && !held.has(event)) return dispatch(handlers, sent);
    return new Promise((resolve) => {
      if (!held.has(event)) held.set(event, []);
      held.get(event).push({ sent, resolve });
    });
  }

  Object.defineProperty(window, "__native__", {
    value: Object.freeze({ invoke, listen, emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
