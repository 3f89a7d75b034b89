// WebDriver round trips are slow: conditions are polled every 100 ms.
import { waitFor as poll } from '../../support/wait.mjs';

export const waitFor = (condition, options) => poll(condition, { intervalMs: 100, ...options });
