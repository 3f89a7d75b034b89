// Running scripts in the page through the driver.
import assert from 'node:assert/strict';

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
