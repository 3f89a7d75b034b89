// The test host answers at once: conditions are polled every 20 ms.
import { waitFor as poll } from '../../support/wait.mjs';

export const waitFor = (condition, options) => poll(condition, { intervalMs: 20, ...options });
