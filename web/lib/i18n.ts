import {
  baseLocale,
  locales,
  localStorageKey,
  overwriteGetLocale,
  setLocale,
  toLocale,
  type Locale,
} from '../src/paraglide/runtime.js';
import { readSetting } from './settings/storage';

export { locales, setLocale, type Locale };

/** Each language named in itself, as a language menu shows it. */
export const languageNames: Record<Locale, string> = {
  en: 'English',
  fr: 'Français',
  'pt-BR': 'Português (Brasil)',
};

/** The stored language when it names one of ours (in any case), else English; never the browser's. */
export function getLocale(): Locale {
  return toLocale(readSetting(localStorageKey)) ?? baseLocale;
}

// Paraglide's own reader writes what it resolved back into storage on its first call, which
// would turn "nothing chosen" into a stored choice. The compiled messages ask this one instead.
overwriteGetLocale(getLocale);
