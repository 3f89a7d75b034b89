// Runs `body` (an async function's text, given `native` and `args`) in the page; its value, or
// a failed assertion with the page's error.
import assert from 'node:assert/strict';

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
