// Running scripts in the page through the driver.
import assert from 'node:assert/strict';
import { waitFor } from './wait.mjs';

// Runs `body` (an async function's text, given `native` and `args`) in the page; its value, or
// a failed assertion with the page's error.
export async function inPage(driver, body, args) {
  const outcome = await driver.executeAsyncScript(
    `const [args, done] = arguments;
     const native = window.__native__;
     (async () => { ${body} })().then((value) => done({ value }), (error) => done({ error: String(error) }));`,
    args,
  );
  assert.equal(outcome.error, undefined, outcome.error);
  return outcome.value;
}

// Calls a command through the page's bridge: { value } when it resolves, { error } when not.
export function invokeIn(driver, command, args) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__native__.invoke(command, args).then((value) => done({ value }), (error) => done({ error }));`,
    command,
    args,
  );
}

// The port of the program's peer link, once its listener has bound.
export function peerPort(driver) {
  return waitFor(
    async () => {
      const [, port] = await inPage(driver, `return native.invoke('p2p_info', {});`);
      return port;
    },
    { what: 'the peer listener to bind' },
  );
}
